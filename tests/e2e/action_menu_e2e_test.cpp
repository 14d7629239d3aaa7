// The action menu as a person uses it on the desktop window's menu bar, over the assembled app and real
// turns: it follows the turn (start, recording, processing, delivered), each command does its work, its
// shortcut rows follow the settings, and the Dock icon brings the dashboard back.
#include "e2e/e2e_world.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <optional>

#include "app/action_menu.h"
#include "core/data_store.h"
#include "hud/learning_panel.h"
#include "platform/defaults.h"
#include "platform/keyboard_event.h"
#include "platform/notifications.h"
#include "shell/app_deliveries.h"
#include "shell/ui/desktop_window.h"
#include "shortcuts/shortcut_action.h"
#include "support/kept_files.h"

namespace tavik::testing {
namespace {

class ActionMenuTest : public E2EWorld {
 protected:
  // The app with the desktop window standing for its status item and Dock icon, as main wires them.
  void open() {
    shell::AppAssemblyOptions options;
    options.terminate = [this] { ++terminations; };
    window = std::make_unique<shell::DesktopWindow>(mac, std::vector<platform::Path>{});
    window->onMenuCommand = [this](ActionMenuCommand command) { app->delegate->performMenuCommand(command); };
    window->onDockIconClicked = [this] { shell::clickDockIcon(*app, window.get()); };
    window->showDockIcon();
    scenario = load("menu.json");
    auto desktop = shell::loadScenarioIntoMac(mac, scenario);
    ASSERT_TRUE(desktop);
    handles = *desktop;
    TavikAccountSessionStore sessions;
    ASSERT_TRUE(shell::prepareService(
        scenario, {*platform::URL::parse(kWorldServiceHost), kWorldControlToken}, sessions));
    options.ownPid = 4242;
    app = shell::assembleApp(mac, std::move(options));
    app->onStatusMenu = [this](const ActionMenu& menu) { window->showActionMenu(menu); };
    app->delegate->applicationDidFinishLaunching();
    sim::runFor(0.5);
  }
  ~ActionMenuTest() override {
    app.reset();
    window.reset();
  }

  // The menu's item titles as shown, "-" for a separator and "(off)" after a disabled item.
  std::vector<std::string> shown() {
    std::vector<std::string> titles;
    if (!window->actionMenu()) return titles;
    for (QAction* action : window->actionMenu()->actions()) {
      if (action->isSeparator()) {
        titles.push_back("-");
        continue;
      }
      titles.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
    }
    return titles;
  }
  std::string first() { return shown().empty() ? "" : shown().front(); }
  std::string toolTip() { return window->actionMenu()->toolTip().toStdString(); }
  bool has(const std::string& title) {
    auto titles = shown();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  }

  // Chooses the item with this title; false when it is not there or disabled.
  bool choose(const std::string& title) {
    for (QAction* action : window->actionMenu()->actions()) {
      if (action->text().toStdString() != title) continue;
      if (!action->isEnabled()) return false;
      action->trigger();
      return true;
    }
    return false;
  }

  std::vector<TavikFeedbackEntry> feedback() {
    TavikDataStore& store = TavikDataStore::shared();
    return store.performSync([&store] {
      std::vector<TavikFeedbackEntry> entries;
      store.withProfileFile(kFeedbackFileName,
                            [&](const platform::Path& file) { entries = store.readFeedbackLines(file, 10); });
      return entries;
    });
  }

  std::unique_ptr<shell::DesktopWindow> window;
  int terminations = 0;
};

TEST_F(ActionMenuTest, FollowsATurnFromStartToDeliveryAndOffersItsResult) {
  open();
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Start Dictation", "Start Translation", "-", "Open Tavik Dashboard", "-",
                         "Copy Last Text (off)", "Show Last Text (off)", "Record Last Result Feedback (off)",
                         "-", "语音：Fn (off)", "翻译：双击 Fn (off)", "加密：Fn + ⇧ (off)", "改写：⌃ (off)",
                         "语气：⌥ + 1-8 (off)", "-", "Quit Tavik"}));
  EXPECT_EQ(toolTip(), "Tavik");

  ASSERT_TRUE(choose("Start Dictation"));
  sim::runFor(0.05);
  EXPECT_EQ(first(), "Stop Recording") << "while the turn starts";
  EXPECT_TRUE(has("Cancel Recording"));
  EXPECT_FALSE(has("Start Translation"));
  sim::runFor(2.5);
  ASSERT_TRUE(state().isRecording) << recentEvents(10);
  EXPECT_EQ(toolTip(), "Tavik · Recording");

  ASSERT_TRUE(choose("Stop Recording"));
  sim::runFor(0.02);
  ASSERT_TRUE(state().isProcessing);
  EXPECT_EQ(first(), "Processing... (off)");
  EXPECT_FALSE(has("Cancel Recording"));
  EXPECT_EQ(toolTip(), "Tavik · Processing");

  sim::runFor(6);
  ASSERT_TRUE(state().isIdle());
  EXPECT_EQ(fieldValue("doc"), "会议纪要：菜单里说的话");
  EXPECT_EQ(first(), "Start Dictation");
  EXPECT_EQ(toolTip(), "Tavik");

  // The last result: copied, shown in the copy panel, recorded as feedback with a notice.
  ASSERT_TRUE(choose("Copy Last Text"));
  EXPECT_EQ(mac.pasteboard().currentString(), "菜单里说的话");
  ASSERT_TRUE(choose("Show Last Text"));
  EXPECT_TRUE(copyPanelVisible());
  ASSERT_TRUE(choose("Record Last Result Feedback"));
  sim::runFor(0.1);  // the line is queued on the store's queue, the notice follows on the main queue
  auto entries = feedback();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, "manual-feedback");
  EXPECT_EQ(entries[0].finalText, "菜单里说的话");
  EXPECT_EQ(entries[0].rawText, "菜单里说的话");
  EXPECT_EQ(entries[0].appName, "文本编辑");
  ASSERT_TRUE(app->hasLearningPanel());
  EXPECT_TRUE(app->learningPanel().isVisible());
}

TEST_F(ActionMenuTest, FollowsATurnTheShortcutDrives) {
  open();
  mac.keyboard().tap(platform::keycode::function);
  sim::runFor(2.5);
  ASSERT_TRUE(state().isRecording) << recentEvents(10);
  EXPECT_EQ(first(), "Stop Recording");
  EXPECT_EQ(toolTip(), "Tavik · Recording");
  mac.keyboard().tap(platform::keycode::function);
  sim::runFor(0.02);
  ASSERT_TRUE(state().isProcessing);
  EXPECT_EQ(first(), "Processing... (off)");
  sim::runFor(6);
  ASSERT_TRUE(state().isIdle());
  EXPECT_EQ(first(), "Start Dictation");
  EXPECT_TRUE(has("Copy Last Text"));
}

TEST_F(ActionMenuTest, TranslatesCancelsOpensTheDashboardFollowsTheShortcutsAndQuits) {
  open();
  ASSERT_TRUE(choose("Start Translation"));
  sim::runFor(2.5);
  ASSERT_TRUE(state().isRecording);
  EXPECT_EQ(first(), "Stop Translation");
  EXPECT_EQ(toolTip(), "Tavik · Translating");
  ASSERT_TRUE(choose("Cancel Recording"));
  sim::runFor(0.5);
  EXPECT_TRUE(state().isIdle());
  EXPECT_EQ(first(), "Start Dictation");

  delegate().dashboard().window().hide();
  ASSERT_TRUE(choose("Open Tavik Dashboard"));
  EXPECT_TRUE(delegate().dashboard().window().isVisible());

  // Switching translation off in the settings shows in its row.
  platform::UserDefaults::standard().setBool(
      TavikShortcutAction(TavikShortcutAction::translation).disabledKey(), true);
  platform::NotificationCenter::defaultCenter().post(tavikDictationShortcutChanged);
  sim::runFor(0.1);
  EXPECT_TRUE(has("翻译：已禁用 (off)"));

  ASSERT_TRUE(choose("Quit Tavik"));
  EXPECT_EQ(terminations, 1);
}

// The menu is rebuilt only when what it shows may have changed: a shortcut switched off by another instance
// of the preferences, without any notice, still shows at the next rebuild while the turn state stays.
TEST_F(ActionMenuTest, AShortcutChangedElsewhereShowsWhileTheTurnStateStays) {
  open();
  ASSERT_TRUE(choose("Start Translation"));
  sim::runFor(1.5);
  ASSERT_TRUE(state().isRecording);
  EXPECT_TRUE(has("加密：Fn + ⇧ (off)"));
  platform::UserDefaults("com.dorvanthel.app")
      .setBool(TavikShortcutAction(TavikShortcutAction::cipher).disabledKey(), true);
  sim::runFor(1.5);
  ASSERT_TRUE(state().isRecording);
  EXPECT_TRUE(has("加密：已禁用 (off)"));
  EXPECT_EQ(first(), "Stop Translation");
}

TEST_F(ActionMenuTest, TheDockIconActivatesAndReopens) {
  open();
  delegate().dashboard().window().hide();
  window->dockIcon()->click();
  EXPECT_TRUE(delegate().dashboard().window().isVisible());
  auto reopened = diagnostics("app_reopen");
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0]["values"].value("visibleWindows", true), false);

  // Clicked again with the dashboard on screen: reopen all the same, seeing it.
  window->dockIcon()->click();
  reopened = diagnostics("app_reopen");
  ASSERT_EQ(reopened.size(), 2u);
  EXPECT_EQ(reopened[1]["values"].value("visibleWindows", false), true);
}

TEST_F(ActionMenuTest, AScenarioChoosesMenuItemsClicksTheDockAndQuits) {
  open();
  delegate().dashboard().window().hide();
  std::vector<shell::ScenarioEvent> script = {
      {0.5, "menu", {{"item", "Start Dictation"}}, {}}, {3.0, "menu", {{"item", "Cancel Recording"}}, {}},
      {3.5, "menu", {{"item", "Copy Last Text"}}, {}},  // disabled: nothing to copy
      {4.0, "dock", json::Json::object(), {}},          {4.5, "quit", json::Json::object(), {}},
  };
  events = shell::ScenarioEventPlayer::start(mac, handles, script, [this](const shell::ScenarioEvent& event) {
    return shell::playAppEvent(*app, event, window.get());
  });
  sim::runFor(2.5);
  EXPECT_TRUE(state().isRecording);
  sim::runFor(1.2);
  EXPECT_TRUE(state().isIdle());
  EXPECT_NE(mac.pasteboard().currentString(), std::optional<std::string>("菜单里说的话"));
  sim::runFor(1.0);
  EXPECT_TRUE(events->finished());
  EXPECT_TRUE(events->failures().empty());
  EXPECT_TRUE(delegate().dashboard().window().isVisible());
  EXPECT_EQ(diagnostics("app_reopen").size(), 1u);
  EXPECT_EQ(terminations, 1);
}

// "Record Last Result Feedback" says what feedback.jsonl took: every way the disk can refuse the line
// (something other than a regular file of ours at its path, a full disk) gives the notice that it was not
// recorded, with the reason, and leaves what is at the path as it was.
struct FeedbackFileCase {
  const char* name;
  std::optional<OtherKind> kind;  // what the path holds; none: a regular file or none yet
  bool diskFull = false;
  bool lineBefore = false;  // the item was chosen once (and its line written) before the path changed
  friend void PrintTo(const FeedbackFileCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<FeedbackFileCase> feedbackFileCases() {
  std::vector<FeedbackFileCase> cases = {{"Writable", std::nullopt}, {"DiskFull", std::nullopt, true}};
  for (OtherKind kind : allOtherKinds()) {
    const char* name = kind == OtherKind::fifo            ? "Fifo"
                       : kind == OtherKind::folder        ? "Folder"
                       : kind == OtherKind::linkElsewhere ? "LinkElsewhere"
                                                          : "AnotherUsersFile";
    cases.push_back({name, kind});
  }
  // The disk filling, or the file swapped for a FIFO, between two records: the second says it took nothing.
  cases.push_back({"DiskFullAfterALine", std::nullopt, true, true});
  cases.push_back({"FifoAfterALine", OtherKind::fifo, false, true});
  return cases;
}

class RecordLastResultTest : public ActionMenuTest, public ::testing::WithParamInterface<FeedbackFileCase> {};

TEST_P(RecordLastResultTest, TheNoticeSaysWhetherTheLineWasWritten) {
  const FeedbackFileCase& c = GetParam();
  open();
  ASSERT_TRUE(choose("Start Dictation"));
  sim::runFor(2.5);
  ASSERT_TRUE(choose("Stop Recording"));
  sim::runFor(6);
  ASSERT_TRUE(state().isIdle());
  TavikDataStore& store = TavikDataStore::shared();
  const platform::Path file = store.performSync([&store] { return store.profileFileURL(kFeedbackFileName); });
  const platform::Path elsewhere = mac.home().path() / "elsewhere.jsonl";
  if (c.lineBefore) {
    ASSERT_TRUE(choose("Record Last Result Feedback"));
    sim::runFor(0.1);
    ASSERT_EQ(feedback().size(), 1u);
    ASSERT_EQ(std::string(app->learningPanel().titleLabel.text), kLastResultRecordedTitle);
  }
  if (c.kind) {
    ASSERT_TRUE(makeOtherKind(file, *c.kind, elsewhere, ""));
  }
  {
    std::optional<DiskFull> full;
    if (c.diskFull) {
      ASSERT_TRUE(full.emplace().active());
    }
    ASSERT_TRUE(choose("Record Last Result Feedback"));
    sim::runFor(0.1);  // the line's append, queued, meets the full disk
  }
  // After a line written just before, its notice goes first, for its whole time.
  if (c.lineBefore) sim::runFor(TavikLearningPanel::kNoticeDuration);

  ASSERT_TRUE(app->hasLearningPanel());
  const TavikLearningPanel& panel = app->learningPanel();
  EXPECT_TRUE(panel.isVisible());
  const bool writable = !c.kind && !c.diskFull;
  if (writable) {
    EXPECT_EQ(std::string(panel.titleLabel.text), kLastResultRecordedTitle);
    ASSERT_EQ(feedback().size(), 1u);
    return;
  }
  EXPECT_EQ(std::string(panel.titleLabel.text), kLastResultNotRecordedTitle);
  const std::string reasonPrefix = "写入本机反馈文件失败：";
  const std::string message = panel.messageLabel.text;
  EXPECT_TRUE(message.starts_with(reasonPrefix) && message.size() > reasonPrefix.size())
      << "the notice names the reason: " << message;
  // A full disk keeps the line written before, whole; nothing of the refused one.
  EXPECT_EQ(feedback().size(), c.lineBefore && c.diskFull ? 1u : 0u);
  if (c.kind) {
    EXPECT_TRUE(stillOtherKind(file, *c.kind, elsewhere));
  }
  if (c.kind == OtherKind::linkElsewhere) {
    EXPECT_EQ(platform::files::readAll(elsewhere).valueOr("?"), "") << "nothing written through the link";
  }
}

INSTANTIATE_TEST_SUITE_P(FeedbackFiles, RecordLastResultTest, ::testing::ValuesIn(feedbackFileCases()));

}  // namespace
}  // namespace tavik::testing
