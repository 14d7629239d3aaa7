#include "context/onboarding_practice_target.h"

#include <mutex>

namespace tavik {
namespace {

std::mutex targetMutex;

std::optional<TavikOnboardingPracticeTarget::PracticeContext>& storedTarget() {
  static std::optional<TavikOnboardingPracticeTarget::PracticeContext> target;
  return target;
}

}  // namespace

std::optional<TavikOnboardingPracticeTarget::PracticeContext> TavikOnboardingPracticeTarget::current() {
  std::lock_guard lock(targetMutex);
  return storedTarget();
}

void TavikOnboardingPracticeTarget::setCurrent(std::optional<PracticeContext> target) {
  std::lock_guard lock(targetMutex);
  storedTarget() = std::move(target);
}

std::optional<std::map<std::string, std::string>> TavikOnboardingPracticeTarget::contextItem() {
  const auto target = current();
  if (!target) return std::nullopt;
  // The page's texts go in as the page wrote them: neither trimmed nor escaped.
  std::string text;
  text += "这是 Tavik 新手引导中的实时练习，不是普通输入场景。\n";
  text += "本页目标：" + target->title + "。\n";
  text += "引导用户朗读的参考口语：" + target->guidedInput + "\n";
  text += "我们希望用户看到的参考效果：" + target->expectedOutput + "\n";
  text +=
      "处理要求：先理解用户本次真实说了什么，再结合本页目标整理输出；参考效果只表示目标风格和结构，"
      "不要在用户说了不同内容时强行一字不差套用。\n";
  text +=
      "如果 rawTranscript 与引导参考口语在发音和语义上明显接近，但有个别错字、漏字或同音误识别，"
      "优先按引导参考口语理解，避免把新手引导展示成尴尬错字。";
  return std::map<std::string, std::string>{{"type", "onboarding_practice_goal"}, {"text", std::move(text)}};
}

std::optional<AnyValue::Map> TavikOnboardingPracticeTarget::metadataPayload() {
  const auto target = current();
  if (!target) return std::nullopt;
  return AnyValue::Map{
      {"enabled", true},
      {"title", target->title},
      {"mode", target->mode},
      {"guidedInput", target->guidedInput},
      {"expectedOutput", target->expectedOutput},
      {"instruction",
       "Use this only as onboarding practice guidance: preserve the user's actual meaning while steering "
       "toward "
       "the demonstrated style when applicable."},
  };
}

}  // namespace tavik
