#include "app/onboarding/guide_pages.h"

#include "refine/morse_cipher.h"

namespace tavik {
namespace {

using Action = TavikShortcutAction;

constexpr const char* kCipherPrompt = "今晚9点老地方见，别在群里说。";

}  // namespace

std::optional<ShortcutDemo> shortcutDemoFromRawValue(int raw) {
  if (raw < 0 || raw >= static_cast<int>(kAllShortcutDemos.size())) return std::nullopt;
  return kAllShortcutDemos[static_cast<size_t>(raw)];
}

TavikShortcutAction shortcutDemoAction(ShortcutDemo demo) {
  return TavikShortcutAction::allCases()[static_cast<size_t>(shortcutDemoRawValue(demo))];
}

ShortcutDemo shortcutDemoForAction(TavikShortcutAction action) {
  return kAllShortcutDemos[static_cast<size_t>(static_cast<TavikShortcutAction::Value>(action))];
}

std::string_view shortcutDemoTitle(ShortcutDemo demo) {
  switch (demo) {
    case ShortcutDemo::dictation:
      return "开始 / 结束语音输入";
    case ShortcutDemo::translation:
      return "翻译模式";
    case ShortcutDemo::cipher:
      return "加密表达";
    case ShortcutDemo::editExisting:
      return "改写已有内容";
    case ShortcutDemo::tone:
      return "临时切换语气";
    case ShortcutDemo::quickAsk:
      break;
  }
  return "快速问答";
}

std::string onboardingShortcutLabel(TavikShortcutAction action) {
  return onboardingShortcutDisplayText(action.displayText());
}

std::vector<GuidePage> makeGuidePages() {
  const std::string dictation = onboardingShortcutLabel(Action::dictation);
  const std::string translation = onboardingShortcutLabel(Action::translation);
  const std::string cipher = onboardingShortcutLabel(Action::cipher);
  const std::string edit = onboardingShortcutLabel(Action::editExisting);
  const std::string style = onboardingShortcutLabel(Action::style);
  const std::string quickAsk = onboardingShortcutLabel(Action::quickAsk);

  auto practice = [](std::string tab, std::string title, std::string subtitle, std::string badge,
                     std::string instruction, Action action, std::string prompt, std::string expected,
                     std::optional<std::string> beforeText = std::nullopt) {
    return GuidePage{
        std::move(tab),         std::move(title), std::move(subtitle),         std::move(badge),
        std::move(instruction), {action},         std::move(prompt),           std::move(expected),
        std::move(beforeText),  std::nullopt,     OnboardingPageKind::practice};
  };

  std::vector<GuidePage> pages;
  pages.push_back(GuidePage{"快捷键",
                            "先记住入口",
                            "在任何 App 里，把口语整理成可直接发送的文字。",
                            "第 1 步",
                            "",
                            {},
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            OnboardingPageKind::shortcuts});
  pages.push_back(
      practice("分段", "把口语变成结构", "适合备忘、安排和复盘。你自然说，Tavik 帮你整理。", "普通听写",
               "按 " + dictation + " 说下面这句，再按一次结束。", Action::dictation,
               "帮我记一下明天出门前要做三件事，第一把合同打印出来，第二给电脑充满电，第三把车钥匙放进包里。",
               "明天出门前记得做 3 件事：\n\n1. 打印合同\n2. 给电脑充满电\n3. 把车钥匙放进包里"));
  pages.push_back(practice("改口", "理解你的最终意思", "说错又改口时，Tavik 会优先理解最后真正要表达的意思。",
                           "自我纠错", "按 " + dictation + " 说下面这句，注意把“不对”也自然说出来。",
                           Action::dictation, "明天晚上 8 点吃饭，不对，改成 9 点吧。",
                           "明天晚上 9 点吃饭。"));
  pages.push_back(practice("续写", "顺着前文继续写", "已有结构时，Tavik 会接着分点、换行和补标点。",
                           "上下文续写", "右侧已有两点。按 " + dictation + " 说下面这句，再按一次结束。",
                           Action::dictation, "第三点再补一个：上线前确认官网安装包版本同步。",
                           "\n3. 上线前确认官网安装包版本同步。",
                           "1. 先完成本地回归。\n2. 再验证线上部署。"));
  pages.push_back(practice("问答", "快速问一个问题", quickAsk + " 唤起 AI 问答，适合临时查概念、要建议。",
                           "AI 问答", "按 " + quickAsk + " 问下面这个问题，再按一次结束。", Action::quickAsk,
                           "帮我用一句话解释一下什么是灰度发布。",
                           "灰度发布就是先让一小部分用户使用新版本，确认稳定后再逐步放量。"));
  pages.push_back(practice(
      "翻译", "直接说中文，输出英文", translation + " 进入翻译模式，适合回消息或写邮件。", "翻译模式",
      "按 " + translation + " 后说下面这句。", Action::translation,
      "我已经看过你发来的方案了，整体方向没问题，但交付时间和费用明细我还想再确认一下。",
      "I've reviewed the proposal you sent. The overall direction looks good, but I'd like to confirm the "
      "delivery timeline and cost breakdown."));
  pages.push_back(practice("语气", "临时换一种口吻", "需要更正式、更简洁或更礼貌时，临时切换本次语气。",
                           "一次性语气", "按 " + style + " 选一个语气并开始说话，说完再按一次结束。",
                           Action::style,
                           "帮我跟同事说一下，今天这个版本先别上线，等我确认完最后两个问题再说。",
                           "这个版本今天先暂时不上线。我再确认最后两个问题，确认完再推进。"));
  // The cipher page shows what the cipher mode makes of the very sentence it asks for.
  pages.push_back(practice("加密", "把一句话加密发出", cipher + " 进入加密模式，本次输入会转成点线密文。",
                           "加密模式", "按 " + cipher + " 后说下面这句，再按一次结束。", Action::cipher,
                           kCipherPrompt, encodeMorse(kCipherPrompt)));
  pages.push_back(
      practice("改写", "对已有文字下指令", "已有文字或选区时，按 " + edit + " 说修改要求。", edit,
               "右侧已有一段口语稿。按 " + edit + " 说：改成可以发给用户的正式版本，结构清楚，语气简洁。",
               Action::editExisting, "改成可以发给用户的正式版本，结构清楚，语气简洁。",
               "本次功能体验已经开放。请先阅读页面说明，再完成试用流程。\n\n提交后，我们会根据你的反馈安排后"
               "续优化；如需调整时间，"
               "请在活动截止前重新确认。",
               "这个功能体验大概就是先让大家看一下说明，然后再自己试一下，后面我们会根据大家的反馈再看怎么改"
               "。如果你现在没时间，"
               "也可以晚点再弄，反正截止前弄完就行。"));
  return pages;
}

KeyIdentifierSet focusKeyIdentifiers(const GuidePage& page) {
  if (page.kind == OnboardingPageKind::shortcuts) return {};
  KeyIdentifierSet keys;
  for (TavikShortcutAction action : page.shortcutActions) keys.merge(keyIdentifiers(action));
  return keys;
}

}  // namespace tavik
