// The render check: every panel, page and card in its states, rendered offscreen on a simulated 1440 × 900
// Mac with the longest texts they carry (CJK, emoji), and checked for what a person would see as broken:
// text cut or running into another control, a window or popover partly off the screen, a panel that must be
// in front and is not (support/render_check.h). The PNGs stay in build/screenshots/render_check_*.png.
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>

#include <map>

#include "app/ui/app_delegate.h"
#include "app_world.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/developer_diagnostics_store.h"
#include "core/log.h"
#include "dashboard/dashboard_window_controller.h"
#include "history/history_detail_view_controller.h"
#include "history/history_list_view.h"
#include "hud/result_copy_panel.h"
#include "onboarding/onboarding_panel.h"
#include "onboarding/permission_gate_panel.h"
#include "platform/files.h"
#include "render_check_world.h"
#include "shell/ui/history_list.h"
#include "support/qt_offscreen.h"
#include "support/render_check.h"
#include "support/test_data.h"

namespace tavik {
namespace {

using testing::frontFaults;
using testing::hudTextFaults;
using testing::joined;
using testing::offScreenFaults;
using testing::textFaults;

// A turn with the longest texts a row and the detail show: a long CJK sentence with emoji and Latin words.
TavikHistoryEntry longEntry(int i) {
  TavikHistoryEntry entry;
  entry.id = "T-relay";
  entry.createdAtMs = 1767225600000 + 60000LL * i;
  entry.rawText =
      "明天上午十点和产品组过一下发布计划 🚀 记得把 QA 测试报告和 Grafana 截图带上，嗯，还有预算表";
  entry.finalText =
      "明天上午十点和产品组过一下发布计划 🚀，记得把 QA 测试报告和 Grafana 截图带上，还有预算表。会后把"
      "结论同步到飞书文档，周五之前完成灰度发布的复盘 ✅。";
  entry.appName = "Visual Studio Code — Insiders";
  entry.scene = "code";
  entry.mode = "dictation";
  entry.asrProvider = "tavik-asr-relay";
  entry.refineProvider = "tavik-cloud-text";
  entry.status = "paste-unverified";
  entry.recordingMs = 14580;
  entry.stopToPasteMs = 1850;
  entry.finalChars = 88;
  return entry;
}

// No text of `widget` cut or running into another control; its PNG saved for people to look at.
void check(QWidget& widget, const std::string& name) {
  QApplication::processEvents();
  EXPECT_EQ(joined(textFaults(widget)), "") << name;
  EXPECT_FALSE(testing::saveOffscreenPng(widget, "render_check_" + name).empty());
}

class PanelRenderCheckTest : public testing::RenderCheckWorld {};

TEST_F(PanelRenderCheckTest, EveryGuidePageOnEveryKeyboard) {
  for (const char* layout : {"ANSI", "ISO ", "JIS "}) {
    mac.hardware().setKeyboardLayoutType(layout);
    TavikOnboardingPanel panel;
    panel.show();
    panel.state().advanceShortcutCoach(ShortcutDemo::tone);  // a demo row selected, its keys lit
    for (int page = 0; page < 9; ++page) {
      panel.stepPressed(page);
      mac.clock().runFor(0.2);
      check(panel, std::string("guide_") + std::string(layout).substr(0, 3) + "_page" + std::to_string(page));
    }
  }
}

TEST_F(PanelRenderCheckTest, PermissionGateInEachState) {
  TavikPermissionGatePanel panel;
  panel.show();
  for (auto [microphone, accessibility] : {std::pair{false, false}, {true, false}, {true, true}}) {
    TavikPermissionGatePanel::applyPermissionStatus(*panel.microphoneStatusLabel, microphone);
    TavikPermissionGatePanel::applyPermissionStatus(*panel.accessibilityStatusLabel, accessibility);
    check(panel, "permission_gate_" + std::to_string(microphone) + std::to_string(accessibility));
  }
}

TEST_F(PanelRenderCheckTest, CopyPanelWithTheLongestPreview) {
  ResultCopyPanel panel;
  panel.show(longEntry(1).finalText + longEntry(2).finalText, "未找到输入框",
             "已生成文本，可复制后手动粘贴。", true);
  sim::runFor(0.3);
  EXPECT_EQ(joined(hudTextFaults(panel)), "");
  EXPECT_EQ(joined(offScreenFaults(panel)), "");
  testing::saveOffscreenPng(panel, "render_check_copy_panel");
}

// The list fills the dashboard's content area on the screen; the detail of its first and last rows, for a
// normal and the primary account, opens whole on the screen with every cell readable.
TEST_F(PanelRenderCheckTest, HistoryListAndDetailPopover) {
  const platform::Path logs = mac.home().path() / "Library/Logs/Tavik";
  ASSERT_TRUE(platform::files::createDirectories(logs).hasValue());
  for (const char* name : {"turns.jsonl", "diagnostics.jsonl"}) {
    auto contents = platform::files::readAll(testing::testDataPath(std::string("history/journals/") + name));
    ASSERT_TRUE(contents.hasValue());
    // The paste cell with the longest insert method and target reason a turn records.
    for (auto [shortText, recorded] :
         {std::pair{"\"insertMethod\":\"paste\"",
                    "\"insertMethod\":\"paste-at-cursor-click-target-activate\""},
          {"\"pasteTargetReason\":\"focused-editable\"", "\"pasteTargetReason\":\"focused-text-role\""}}) {
      if (const size_t at = contents->find(shortText); at != std::string::npos)
        contents->replace(at, std::string_view(shortText).size(), recorded);
    }
    ASSERT_TRUE(platform::files::atomicReplace(logs / name, *contents).hasValue());
  }
  TavikDeveloperDiagnosticsStore store{logs};
  for (const char* email : {"someone@example.com", "zqv.dev@example.com"}) {
    TavikAccountSessionStore::shared().save({"user-1", email, "email", "token-1", 1767225600000});
    TavikHistoryListView list;
    list.developerDiagnosticsStore = &store;
    // Where the dashboard puts it: right of the sidebar, below the section header, to the bottom.
    list.setGeometry(248, 180, 1150, 680);
    list.show();
    std::vector<TavikHistoryEntry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(longEntry(i));
    list.setEntries(entries);
    sim::runUntilIdle();
    check(list, std::string("history_list_") + (email[0] == 'z' ? "primary" : "normal"));
    for (int row : {0, 6}) {
      list.showDetails(list.rowView(row)->detailsButton);
      sim::runUntilIdle();
      ASSERT_TRUE(list.detailPopover);
      EXPECT_EQ(joined(offScreenFaults(*list.detailPopover)), "") << email << " row " << row;
      check(*list.detailPopover, std::string("history_detail_") + (email[0] == 'z' ? "primary" : "normal") +
                                     "_row" + std::to_string(row));
    }
  }
}

// Every dashboard section of a signed-in account with history and a dictionary, in a window of the size the
// dashboard opens at on this screen.
TEST_F(PanelRenderCheckTest, DashboardSections) {
  TavikAccountSessionStore::shared().save(
      {"user-1", "someone@example.com", "email", "token-1", 1767225600000});
  auto client = TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  auto store = TavikDataStore::make(client, TavikAccountSessionStore::shared());
  store->performSync([&] {
    store->withProfileFile(kHistoryFileName, [&](const platform::Path& file) {
      for (int i = 0; i < 30; ++i) store->appendHistoryLine(longEntry(i), file);
    });
  });
  DashboardCollaborators collaborators;
  collaborators.historyList = std::make_unique<shell::HistoryList>(nullptr);
  collaborators.dataStore = store.get();
  collaborators.cloudClient = client.get();
  collaborators.microphoneSelectionLabel = [] { return std::string("推荐 · MacBook Pro 麦克风"); };
  TavikDashboardWindowController dashboard(std::move(collaborators));
  dashboard.window().show();
  EXPECT_EQ(joined(offScreenFaults(dashboard.window())), "");
  for (TavikDashboardSection section : TavikDashboardSection::allCases()) {
    dashboard.selectSection(section);
    sim::runUntilIdle(5);
    check(dashboard.window(),
          "dashboard_" + std::to_string(static_cast<int>(TavikDashboardSection::Value(section))));
  }
}

// The first launch of someone without microphone and Accessibility permission: the gate is the key window in
// front of the dashboard, and stays there when the dashboard is shown and the application activated again.
class GateRenderCheckTest : public testing::AppWorld {};

TEST_F(GateRenderCheckTest, FirstLaunchShowsTheGateInFrontOfTheDashboard) {
  start("signed_out.json");
  sim::runFor(1.5);
  QApplication::processEvents();
  QWidget& dashboard = app->delegate->dashboard().window();
  TavikPermissionGatePanel* gate = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* found = dynamic_cast<TavikPermissionGatePanel*>(window)) gate = found;
  }
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(joined(frontFaults(*gate, dashboard)), "");
  EXPECT_EQ(joined(offScreenFaults(*gate)), "");
  EXPECT_EQ(joined(textFaults(*gate)), "");
  // The login gate brings the dashboard forward again; a recheck second by second keeps the gate up.
  app->delegate->dashboard().showDashboard();
  sim::runFor(2.2);
  QApplication::processEvents();
  EXPECT_EQ(joined(frontFaults(*gate, dashboard)), "");
  testing::saveOffscreenPng(*gate, "render_check_first_launch_gate");
}

// A signed-in first launch offers the guide too; both are sheets of the dashboard, and a window shows one at a
// time: the guide waits until the gate has ended.
TEST_F(GateRenderCheckTest, ASignedInFirstLaunchShowsTheGuideOnlyAfterTheGate) {
  start("first_launch_without_accessibility.json");
  sim::runFor(1.5);
  QApplication::processEvents();
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  TavikPermissionGatePanel* gate = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* found = dynamic_cast<TavikPermissionGatePanel*>(window)) gate = found;
  }
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(gate->isVisible());
  EXPECT_EQ(dashboard.onboardingPanel, nullptr) << "the guide must not cover the gate";
  EXPECT_EQ(joined(frontFaults(*gate, dashboard.window())), "");
  mac.permissions().setAccessibilityTrusted(true);
  sim::runFor(2.5);
  QApplication::processEvents();
  EXPECT_FALSE(gate->isVisible());
  EXPECT_NE(dashboard.onboardingPanel, nullptr) << "the guide follows once the gate has ended";
}

// A launch on a home that keeps a history, then 历史: the list was filled while its section was hidden behind
// the overview. Every row the list shows is as wide as the list's viewport and shows its final text, whether
// the history holds a few records or more than a screenful.
class KeptHistoryRenderCheckTest : public testing::AppWorld, public ::testing::WithParamInterface<int> {};

TEST_P(KeptHistoryRenderCheckTest, HistoryOpenedAfterLaunchShowsWholeRows) {
  const int count = GetParam();
  shell::AppAssemblyOptions options;
  options.extend = [count](AppDelegateEnvironment&, shell::AssembledApp& assembled) {
    TavikDataStore& store = *assembled.root.data;
    store.performSync([&] {
      store.withProfileFile(kHistoryFileName, [&](const platform::Path& file) {
        for (int i = 0; i < count; ++i) {
          TavikHistoryEntry entry = longEntry(i);
          entry.id = "kept-" + std::to_string(i);
          entry.finalText = "第 " + std::to_string(i) + " 条：明天上午十点和产品组过一下发布计划。";
          store.appendHistoryLine(entry, file);
        }
      });
    });
  };
  start("editor.json", std::move(options));
  sim::runFor(1.5);
  QApplication::processEvents();
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  ASSERT_TRUE(dashboard.window().isVisible());
  dashboard.sectionButtonPressed(
      std::string(TavikDashboardSection(TavikDashboardSection::history).rawValue()));
  sim::runFor(0.5);
  QApplication::processEvents();

  auto* history = dynamic_cast<shell::HistoryList*>(dashboard.historyListView);
  ASSERT_NE(history, nullptr);
  TavikHistoryListView& list = history->list();
  ASSERT_EQ(list.entries().size(), static_cast<size_t>(count));
  const QWidget& viewport = *list.scrollView->viewport();
  EXPECT_GT(list.width(), 800) << "the list fills the content area";
  EXPECT_GT(viewport.width(), list.width() - 60);
  std::map<int, TavikHistoryManualRowView*> made;
  for (QWidget* child : list.rowsDocumentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* row = dynamic_cast<TavikHistoryManualRowView*>(child)) made[row->rowIndex] = row;
  const int visible = std::min(count, (viewport.height() - 48 + 73) / 74);
  ASSERT_GE(visible, 3);
  for (int k = 0; k < visible; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(made.contains(k)) << "a row the viewport shows was not made";
    EXPECT_EQ(made[k]->width(), viewport.width());
    EXPECT_EQ(made[k]->previewLabel->text().toStdString(), list.entries()[k].finalText);
    EXPECT_GT(made[k]->previewLabel->width(), 300);
  }
  check(dashboard.window(), "dashboard_history_after_launch_" + std::to_string(count));
}

INSTANTIATE_TEST_SUITE_P(Records, KeptHistoryRenderCheckTest, ::testing::Values(3, 80),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Records" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tavik
