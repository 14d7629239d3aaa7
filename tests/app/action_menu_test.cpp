// The action menu as data, the history feed's rules and the last-result commands.
#include "app/action_menu.h"

#include <gtest/gtest.h>

#include "app/dashboard/history_feed.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/pasteboard.h"
#include "platform/sim/mac.h"
#include "shortcuts/shortcut_action.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

std::vector<std::string> titles(const ActionMenu& menu) {
  std::vector<std::string> result;
  for (const auto& item : menu.items) result.push_back(item.separator ? "-" : item.title);
  return result;
}

TEST(ActionMenuTest, IdleRecordingAndProcessing) {
  testing::TemporaryHome home;
  ActionMenuState state;
  ActionMenu idle = buildActionMenu(state);
  EXPECT_EQ(titles(idle),
            (std::vector<std::string>{"Start Dictation", "Start Translation", "-", "Open Tavik Dashboard",
                                      "-", "Copy Last Text", "Show Last Text", "Record Last Result Feedback",
                                      "-", "语音：Fn", "翻译：双击 Fn", "加密：Fn + ⇧", "改写：⌃",
                                      "语气：⌥ + 1-8", "-", "Quit Tavik"}));
  EXPECT_FALSE(idle.items[5].enabled);
  EXPECT_EQ(idle.items.back().keyEquivalent, "q");
  EXPECT_EQ(idle.toolTip, "Tavik");

  state.isRecording = true;
  ActionMenu recording = buildActionMenu(state);
  EXPECT_EQ(recording.items[0].title, "Stop Recording");
  EXPECT_EQ(recording.items[1].title, "Cancel Recording");
  EXPECT_EQ(recording.toolTip, "Tavik · Recording");

  state.isRecording = false;
  state.isProcessing = true;
  state.currentRecordingMode = RecordingMode::englishTranslation();
  ActionMenu processing = buildActionMenu(state);
  EXPECT_EQ(processing.items[0].title, "Translating...");
  EXPECT_FALSE(processing.items[0].enabled);
  EXPECT_EQ(processing.items[1].separator, true) << "neither cancel nor translation while processing";
  EXPECT_EQ(processing.toolTip, "Tavik · Translating");

  platform::UserDefaults::standard().setBool(
      TavikShortcutAction(TavikShortcutAction::translation).disabledKey(), true);
  state = {};
  state.lastFinalText = "结果";
  ActionMenu withText = buildActionMenu(state);
  EXPECT_EQ(titles(withText)[10], "翻译：已禁用");
  EXPECT_TRUE(withText.items[5].enabled);
  EXPECT_FALSE(withText.items[7].enabled) << "feedback needs the raw text too";
}

// The rows are kept between rebuilds: a change written by anyone (another instance, another process, a new
// home) must still show in the next menu.
TEST(ActionMenuTest, TheShortcutRowsFollowEveryChangeOfThePreferences) {
  testing::TemporaryHome home;
  const std::string disabledKey = TavikShortcutAction(TavikShortcutAction::cipher).disabledKey();
  auto cipherRow = [] { return titles(buildActionMenu({}))[11]; };
  EXPECT_EQ(cipherRow(), "加密：Fn + ⇧");
  platform::UserDefaults("com.dorvanthel.app").setBool(disabledKey, true);
  EXPECT_EQ(cipherRow(), "加密：已禁用") << "another instance's write";
  const platform::Path file = home.path() / "Library" / "Preferences" / "com.dorvanthel.app.json";
  ASSERT_TRUE(platform::files::atomicReplace(file, "{}"));
  EXPECT_EQ(cipherRow(), "加密：Fn + ⇧") << "the file replaced by another process";
  platform::UserDefaults::standard().setBool(disabledKey, true);
  {
    testing::TemporaryHome second;
    EXPECT_EQ(cipherRow(), "加密：Fn + ⇧") << "a new home";
  }
  EXPECT_EQ(cipherRow(), "加密：已禁用") << "back in the first home";
}

TEST(ActionMenuTest, FeedbackEntryCutsLongTextsInTheMiddle) {
  const std::string longFinal(4000, 'a');
  const std::string raw = std::string(1300, 'r') + std::string(1400, 'm') + std::string(1297, 'z');
  const TavikFeedbackEntry entry = lastResultFeedbackEntry(raw, longFinal, std::nullopt, "Notes", "notes");
  EXPECT_EQ(entry.finalText.size(), 3600u);
  EXPECT_EQ(entry.finalText.substr(1800, 3), "...");
  EXPECT_EQ(entry.rawText, std::string(1300, 'r') + "..." + std::string(1297, 'z'));
  EXPECT_EQ(entry.editedText, entry.finalText);
  EXPECT_EQ(entry.status, "manual-feedback");
  EXPECT_DOUBLE_EQ(entry.confidence, 0.4);
}

TEST(ActionMenuTest, CopyLastText) {
  sim::Mac mac;
  EXPECT_FALSE(copyLastText(""));
  EXPECT_TRUE(copyLastText("上一条"));
  EXPECT_EQ(platform::Pasteboard::general().stringForType(), "上一条");
}

TavikHistoryEntry entry(std::string id, std::string text = "文本") {
  TavikHistoryEntry e;
  e.id = std::move(id);
  e.finalText = std::move(text);
  e.status = "pasted";
  return e;
}

TEST(DashboardHistoryFeedTest, KeepsTheLastNonEmptyListPerAccountAndSkipsUnchangedRows) {
  testing::TemporaryHome home;
  setPlainLogPathForTesting(home.path() / "plain.log");
  DashboardHistoryFeed feed;
  const TavikAccountSession a{"a", "a@x", "email", "t", 1};
  const TavikAccountSession b{"b", "b@x", "email", "t", 1};
  auto first = feed.feed(a, {entry("2"), entry("1")}, {}, "历史");
  EXPECT_TRUE(first.reload);
  // An empty read shows the account's last list, and it is what the list shows already.
  auto empty = feed.feed(a, {}, first.entries, "历史");
  EXPECT_EQ(empty.entries.size(), 2u);
  EXPECT_FALSE(empty.reload);
  // Another account never sees it.
  EXPECT_TRUE(feed.feed(b, {}, first.entries, "历史").entries.empty());
  // A field outside the compared ones changes nothing visible; a new turn at the top does.
  std::vector<TavikHistoryEntry> refined = first.entries;
  refined[0].refineMs = 999;
  EXPECT_FALSE(feed.feed(a, refined, first.entries, "历史").reload);
  EXPECT_TRUE(feed.feed(a, {entry("3"), entry("2"), entry("1")}, first.entries, "历史").reload);
  std::vector<TavikHistoryEntry> edited = first.entries;
  edited[1].stopToPasteMs = 5;
  EXPECT_TRUE(feed.feed(a, edited, first.entries, "历史").reload);
  feed.clear();
  EXPECT_TRUE(feed.feed(a, {}, {}, "历史").entries.empty());
  const std::string log = platform::files::readAll(home.path() / "plain.log").valueOr("");
  EXPECT_NE(log.find("dashboard history refresh reused last non-empty user=a@x cached=2"), std::string::npos);
  setPlainLogPathForTesting({});
}

}  // namespace
}  // namespace tavik
