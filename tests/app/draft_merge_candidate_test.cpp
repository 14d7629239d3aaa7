// The draft-merge decision: switched off for the process, and its rules behind the switch.
#include "app/draft_merge_candidate.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

InputContext field(const std::string& before, const std::string& after = "",
                   const std::string& selected = "") {
  InputContext context;
  context.bundleIdentifier = "com.apple.TextEdit";
  context.focusedRole = "AXTextArea";
  context.focusedValueSettable = true;
  context.textBeforeCursor = before;
  context.textAfterCursor = after;
  context.selectedText = selected;
  return context;
}

const std::string kDraft = "我们下周一上午十点在三楼会议室讨论新版本的发布计划";  // 25 characters

TEST(DraftMergeCandidateTest, SwitchedOffItOnlyRecordsThatItIs) {
  TurnMetrics metrics;
  EXPECT_FALSE(kDraftMergeEnabled);
  EXPECT_EQ(draftMergeCandidate(field(kDraft), RecordingMode::dictation(), "另外请带上电脑", &metrics),
            std::nullopt);
  EXPECT_EQ(metrics.value("draftMergeDisabled"), AnyValue(true));
  EXPECT_EQ(draftMergeCandidate(field(kDraft), RecordingMode::dictation(), "另外请带上电脑", nullptr),
            std::nullopt);
}

TEST(DraftMergeCandidateTest, RulesBehindTheSwitch) {
  struct Case {
    const char* name;
    InputContext context;
    RecordingMode mode;
    std::string newText;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a draft with the caret at its end", field(kDraft), RecordingMode::dictation(), "请大家带上电脑",
       kDraft},
      {"caret before the last word", field("我们下周一上午十点在三楼会议室讨论", "新版本"),
       RecordingMode::dictation(), "请大家带上电脑", std::nullopt},
      {"a selection", field(kDraft, "", "三楼"), RecordingMode::dictation(), "请大家带上电脑", std::nullopt},
      {"another mode", field(kDraft), RecordingMode::quickAsk(), "请大家带上电脑", std::nullopt},
      {"12 characters without a cue", field("明天下午开会讨论预算问题"), RecordingMode::dictation(),
       "请带电脑", std::nullopt},
      {"12 characters and a continuation word", field("明天下午开会讨论预算问题"), RecordingMode::dictation(),
       "另外请带电脑", std::string("明天下午开会讨论预算问题")},
      {"a comma lowers the minimum to 4", field("明天开会，"), RecordingMode::dictation(), "带电脑",
       std::string("明天开会，")},
      {"5 characters without a cue", field("明天开会吧"), RecordingMode::dictation(), "另外带电脑",
       std::nullopt},
      {"the same text again", field(kDraft), RecordingMode::dictation(), kDraft, std::nullopt},
      {"a short repeat of part of the draft", field(kDraft), RecordingMode::dictation(), "三楼会议室",
       std::nullopt},
      {"a placeholder", field("请输入消息"), RecordingMode::dictation(), "另外带电脑", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draftMergeCandidate(c.context, c.mode, c.newText, nullptr, true), c.expected) << c.name;
  }
}

TEST(DraftMergeCandidateTest, Cues) {
  EXPECT_TRUE(endsWithContinuationCue("第一点： "));
  EXPECT_TRUE(endsWithContinuationCue("a /"));
  EXPECT_FALSE(endsWithContinuationCue("结束了。"));
  EXPECT_TRUE(startsWithContinuationWord(" 还有一件事"));
  EXPECT_TRUE(startsWithContinuationWord("刚才不对"));
  EXPECT_FALSE(startsWithContinuationWord("明天见"));
}

}  // namespace
}  // namespace tavik
