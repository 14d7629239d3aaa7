#include "context/onboarding_practice_target.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using Target = TavikOnboardingPracticeTarget;

class OnboardingPracticeTargetTest : public ::testing::Test {
 protected:
  void TearDown() override { Target::setCurrent(std::nullopt); }
};

TEST_F(OnboardingPracticeTargetTest, WithoutAPracticePageNeitherPieceIsBuilt) {
  EXPECT_FALSE(Target::contextItem());
  EXPECT_FALSE(Target::metadataPayload());
}

TEST_F(OnboardingPracticeTargetTest, ContextItemHoldsTheSixGuidanceLinesWithThePageTextsAsWritten) {
  Target::setCurrent(
      Target::PracticeContext{" 自动整理口语 ", "嗯我们明天\n三点开会", "我们明天三点开会。", "dictation"});
  const auto item = Target::contextItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size(), 2u);
  EXPECT_EQ(item->at("type"), "onboarding_practice_goal");
  EXPECT_EQ(item->at("text"),
            "这是 Tavik 新手引导中的实时练习，不是普通输入场景。\n"
            "本页目标： 自动整理口语 。\n"
            "引导用户朗读的参考口语：嗯我们明天\n三点开会\n"
            "我们希望用户看到的参考效果：我们明天三点开会。\n"
            "处理要求：先理解用户本次真实说了什么，再结合本页目标整理输出；参考效果只表示目标风格和结构，"
            "不要在用户说了不同内容时强行一字不差套用。\n"
            "如果 rawTranscript 与引导参考口语在发音和语义上明显接近，但有个别错字、漏字或同音误识别，"
            "优先按引导参考口语理解，避免把新手引导展示成尴尬错字。");
}

TEST_F(OnboardingPracticeTargetTest, EmptyTitleStillYieldsTheGoalLine) {
  Target::setCurrent(Target::PracticeContext{"", "a", "b", "m"});
  const std::string text = Target::contextItem()->at("text");
  EXPECT_NE(text.find("\n本页目标：。\n"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(OnboardingPracticeTargetTest, MetadataCarriesThePageAndTheFixedInstruction) {
  Target::setCurrent(Target::PracticeContext{"标题", "读这句", "看到这句", "translate"});
  const AnyValue::Map expected = {
      {"enabled", true},
      {"title", "标题"},
      {"mode", "translate"},
      {"guidedInput", "读这句"},
      {"expectedOutput", "看到这句"},
      {"instruction",
       "Use this only as onboarding practice guidance: preserve the user's actual meaning while steering "
       "toward the "
       "demonstrated style when applicable."},
  };
  EXPECT_EQ(Target::metadataPayload(), expected);
}

TEST_F(OnboardingPracticeTargetTest, ClearingThePageRemovesTheGuidanceFromTheNextRequest) {
  Target::setCurrent(Target::PracticeContext{"t", "g", "e", "m"});
  ASSERT_TRUE(Target::contextItem());
  Target::setCurrent(std::nullopt);
  EXPECT_FALSE(Target::current());
  EXPECT_FALSE(Target::contextItem());
  EXPECT_FALSE(Target::metadataPayload());
}

}  // namespace
}  // namespace tavik
