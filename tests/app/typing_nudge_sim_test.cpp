// The typing nudge: bursts of 20 characters, pauses, other applications, ignored keys and modifiers, the
// 900 s rate gate, the context check and its decision.
#include "app/typing_nudge.h"

#include "app_fixture.h"
#include "platform/bundle.h"

namespace tavik {
namespace {

class TypingNudgeTest : public testing::AppTest {
 protected:
  TypingNudgeTest() {
    TypingNudgeHooks hooks;
    hooks.frontmostBundleIdentifier = [this] { return front; };
    hooks.collectFrontmostContext = [this]() -> std::optional<InputContext> {
      ++collections;
      if (!contextFront) return std::nullopt;
      InputContext context;
      context.bundleIdentifier = *contextFront;
      context.appName = "Editor";
      return context;
    };
    hooks.showNudge = [this](const std::string& message, double duration) {
      shown.push_back(message + " " + std::to_string(duration));
    };
    nudge = TypingNudge::make(state, log, queue, hooks);
  }
  void type(int count, TypingKeyEvent event = {0, 0, false, "a"}) {
    for (int i = 0; i < count; ++i) nudge->handleKeyDown(event);
  }

  AppDelegateState state;
  TurnStateLog log{state, nullptr};
  platform::DispatchQueue queue{"com.dorvanthel.app.context"};
  std::shared_ptr<TypingNudge> nudge;
  std::optional<std::string> front = "com.example.editor";
  std::optional<std::string> contextFront = "com.example.editor";
  int collections = 0;
  std::vector<std::string> shown;
};

TEST_F(TypingNudgeTest, ABurstOfTwentyShowsTheNudge) {
  type(20);
  EXPECT_EQ(nudge->keyCount(), 0);
  EXPECT_TRUE(nudge->contextCheckInFlight());
  sim::runUntilIdle(1);
  EXPECT_EQ(shown, std::vector<std::string>{"Tavik：按 Fn 说更快 2.400000"});
  json::Json values = lastValues("typing_nudge_shown");
  EXPECT_EQ(values["evidence"], "typing-burst");
  EXPECT_EQ(values["pasteReason"], "none");
  EXPECT_EQ(values["bundle"], "com.example.editor");
  EXPECT_FALSE(nudge->contextCheckInFlight());
}

TEST_F(TypingNudgeTest, PausesAndOtherApplicationsStartANewBurst) {
  type(19);
  sim::runFor(13);
  type(1);
  EXPECT_EQ(nudge->keyCount(), 1);
  type(9);
  front = "com.example.other";
  type(10);
  EXPECT_EQ(nudge->keyCount(), 10);
  EXPECT_EQ(collections, 0);
  front = platform::kBundleIdentifier;
  type(1);
  EXPECT_EQ(nudge->keyCount(), 0) << "keys in our own windows reset the burst";
  front = std::nullopt;
  type(1);
  EXPECT_EQ(nudge->keyCount(), 0);
}

TEST_F(TypingNudgeTest, IgnoredKeysNeitherCountNorReset) {
  type(5);
  for (uint16_t code : {36, 48, 51, 53, 115, 116, 117, 119, 121, 123, 124, 125, 126})
    nudge->handleKeyDown({code, 0, false, "x"});
  for (uint64_t flags :
       {TavikDictationShortcut::kCommand, TavikDictationShortcut::kOption, TavikDictationShortcut::kControl})
    nudge->handleKeyDown({9, flags, false, "v"});
  nudge->handleKeyDown({0, 0, true, "a"});
  nudge->handleKeyDown({0, 0, false, ""});
  nudge->handleKeyDown({0, 0, false, std::nullopt});
  nudge->handleKeyDown({0, 0, false, "\x01"});
  EXPECT_EQ(nudge->keyCount(), 5);
  nudge->handleKeyDown({0, TavikDictationShortcut::kShift, false, "A"});
  nudge->handleKeyDown({0, 0, false, "你好世界"});
  EXPECT_EQ(nudge->keyCount(), 10) << "shift counts; several characters add their number";
  state.isRecording = true;
  type(3);
  EXPECT_EQ(nudge->keyCount(), 10);
}

TEST_F(TypingNudgeTest, AtMostOneNudgeEvery900Seconds) {
  type(20);
  sim::runUntilIdle(1);
  sim::runFor(898);
  type(20);
  EXPECT_EQ(nudge->keyCount(), 0);
  EXPECT_FALSE(nudge->contextCheckInFlight()) << "the burst is used up without a check";
  sim::runFor(2);
  type(20);
  sim::runUntilIdle(1);
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(TypingNudgeTest, TheDecisionAfterTheCheck) {
  contextFront = "com.example.other";
  type(20);
  sim::runUntilIdle(1);
  EXPECT_TRUE(shown.empty());
  json::Json values = lastValues("typing_nudge_skipped");
  EXPECT_EQ(values["reason"], "front-app-changed");
  EXPECT_EQ(values["contextBundle"], "com.example.other");
  EXPECT_EQ(nudge->lastShownAt(), kAppDistantPast);

  contextFront = "com.example.editor";
  type(20);
  state.isStartingRecording = true;
  sim::runUntilIdle(1);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(nudge->contextCheckInFlight());
  EXPECT_EQ(events("typing_nudge_skipped").size(), 1u) << "a turn that began writes no event";

  state.isStartingRecording = false;
  TavikDictationShortcut custom{TavikDictationShortcut::Kind::modifierTap, std::nullopt,
                                TavikDictationShortcut::kOption, 1};
  platform::UserDefaults::standard().setData("tavik.dictationShortcut.v1", custom.toJSON());
  type(20);
  sim::runUntilIdle(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Tavik：按 ⌥ 说更快 2.400000");
}

}  // namespace
}  // namespace tavik
