// Every label whose room is capped, fed the longest text it really gets, in its place on a simulated 1440 × 900
// Mac, at the dashboard's default and minimum size: it shows whole lines, no more than its limit, ending in
// "…" exactly when the text needs more, and the whole text stays reachable as its tool tip (support/
// render_check.h, `cutFaults`); nothing else in the window is cut or run into (`textFaults`). The longest
// texts: a 40-character Latin term, a term that takes two lines, a 122-character reason shaped like the
// service's analysis, the longest shortcut the recorder takes, a long device name, a long e-mail address and
// service message, a turn of several sentences. The PNGs stay in build/screenshots/capped_*.png.
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <optional>

#include "app/dashboard/dashboard_texts.h"
#include "app/dashboard/dashboard_window_geometry.h"
#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/dictionary_term_hygiene.h"
#include "core/log.h"
#include "dashboard/dashboard_window_controller.h"
#include "dashboard/dictionary_term_button.h"
#include "devices/ui/microphone_selection_panel.h"
#include "hud/learning_panel.h"
#include "hud/line_limited_label.h"
#include "hud/quick_ask_answer_panel.h"
#include "hud/result_copy_panel.h"
#include "onboarding/onboarding_panel.h"
#include "platform/defaults.h"
#include "render_check_world.h"
#include "support/qt_offscreen.h"
#include "support/render_check.h"
#include "support/sim_mac.h"
#include "support/store_queue.h"

namespace tavik {
namespace {

using testing::cutFaults;
using testing::hudTextFaults;
using testing::joined;
using testing::textFaults;

const std::string kLatinTerm = "KubernetesHorizontalPodAutoscalerMetrics";  // 40 characters, no blank
const std::string kTwoLineTerm = "北极星指标看板 Growth Dashboard";
const std::string kServiceReason =  // 122 characters, as the service's analysis reads
    "大模型诊断：用户把「张伟经理」改为「章玮经理」，两处均为人名同音字替换，出现在工作群聊的称呼里；建议把「"
    "章玮」"
    "加入个人词典，之后识别到相近读音时优先输出这个写法，避免在消息、邮件和会议纪要里再次出现同样的错字。置信"
    "度 "
    "0.92，来源：编辑观察。";
const std::string kDevice = "Jabra Evolve2 85 蓝牙耳机（会议室 3 号 · USB-C 接收器 · 左声道）";
const std::string kEmail = "zhang.wei.product-manager.growth-team@shanghai-office.tavik-example.com.cn";
const std::string kServiceMessage =
    "登录失败：服务暂时不可用（503 Service Unavailable），请稍后再试；如果问题持续出现，请在 Tavik "
    "官网提交反馈并附上本机日志，我们会尽快处理。";
const std::string kLongTurn =  // a minute of dictation
    "明天上午十点和产品组过一下发布计划 🚀，记得把 QA 测试报告和 Grafana "
    "截图带上，还有预算表。会后把结论同步到"
    "飞书文档，周五之前完成灰度发布的复盘 ✅，下周一再和客户成功团队对一下上线后的反馈。另外提醒一下设计组，"
    "新版引导页的插画要在周三之前定稿，iOS 和 Android 两端的文案统一用这次评审通过的版本，英文版交给 Lisa "
    "校对，日文版先放一放，等市场那边确认发布节奏以后再说。最后，下个月的团建预算还没批下来，记得周四问一下财"
    "务，"
    "顺便把上季度的报销单一起交了。";

// A list dictated item by item, as the refiner lays it out: a line per item.
const std::string kDictatedList =
    "发布前要做的事：\n1. 把 QA 测试报告和 Grafana 截图带上\n2. 预算表\n3. 结论同步到飞书文档\n4. "
    "周五之前完成灰度"
    "发布的复盘";

// The line-limited labels of `root` (the class has no meta-object of its own: findChildren would return every
// label).
std::vector<TavikLineLimitedLabel*> limitedLabels(QWidget& root) {
  std::vector<TavikLineLimitedLabel*> found;
  for (QLabel* label : root.findChildren<QLabel*>())
    if (auto* limited = dynamic_cast<TavikLineLimitedLabel*>(label)) found.push_back(limited);
  return found;
}

// One capped label in its place: the text it holds, and whether that must be cut there (unset: either).
struct Capped {
  std::string name;
  QWidget* label;
  std::string whole;
  std::optional<bool> cut;
};

void check(QWidget& root, const std::vector<Capped>& rows, const std::string& png) {
  QApplication::processEvents();
  testing::saveOffscreenPng(root, "capped_" + png);  // paints: the labels' tool tips are as shown
  for (const Capped& row : rows) {
    SCOPED_TRACE(row.name + " in " + png);
    auto* label = dynamic_cast<TavikLineLimitedLabel*>(row.label);
    if (label == nullptr) {
      ADD_FAILURE() << "not a line-limited label";
      continue;
    }
    EXPECT_EQ(joined(cutFaults(*label, QString::fromStdString(row.whole))), "");
    if (row.cut) {
      EXPECT_EQ(label->isCut(), *row.cut) << label->shownText().toStdString();
    }
  }
  EXPECT_EQ(joined(textFaults(root)), "") << png;
}

class CappedLabelsTest : public testing::RenderCheckWorld {
 protected:
  ~CappedLabelsTest() override { dashboard.reset(); }

  // A signed-in dashboard whose dictionary, history, shortcuts and microphone carry the longest texts, with
  // the plain history list (the fallback whose rows are capped at three lines).
  void makeDashboard() {
    TavikAccountSessionStore::shared().save({"user-1", kEmail, "email", "token-1", 1767225600000});
    store = TavikDataStore::make(client, TavikAccountSessionStore::shared());
    testing::writeDictionary(
        *store, {{kLatinTerm, "manual", kServiceReason, 3, 1767225600000, 1767229200000},
                 {kTwoLineTerm, "llm-edit-confirmed", kServiceReason, 1, 1767225600000, 1767225600000}});
    store->performSync([&] {
      store->withProfileFile(kHistoryFileName, [&](const platform::Path& file) {
        TavikHistoryEntry entry;
        entry.id = "long";
        entry.createdAtMs = 1767225600000;
        entry.finalText = entry.rawText = kLongTurn;
        entry.status = "pasted";
        store->appendHistoryLine(entry, file);
        entry.id = "list";
        entry.finalText = entry.rawText = kDictatedList;
        store->appendHistoryLine(entry, file);
      });
    });
    // The longest shortcut the recorder takes: a key combination of four modifiers and the longest key name.
    platform::UserDefaults::standard().setData(
        TavikShortcutAction(TavikShortcutAction::quickAsk).storageKey(),
        TavikDictationShortcut{TavikDictationShortcut::Kind::keyCombo, 117, 0x1E0000, std::nullopt}.toJSON());
    DashboardCollaborators collaborators;
    collaborators.dataStore = store.get();
    collaborators.cloudClient = client.get();
    collaborators.microphoneSelectionLabel = [] { return "手动 · " + kDevice; };
    dashboard = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
    dashboard->window().show();
    dashboard->refresh();
    sim::runUntilIdle(5);
  }
  TavikLineLimitedLabel* limitedLabelIn(QWidget& root, const std::string& text) {
    for (TavikLineLimitedLabel* label : limitedLabels(root))
      if (label->text().toStdString() == text) return label;
    ADD_FAILURE() << "no line-limited label holds " << text;
    return nullptr;
  }

  std::shared_ptr<TavikCloudClient> client =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store;
  std::unique_ptr<TavikDashboardWindowController> dashboard;
};

const std::pair<QSize, const char*> kSizes[] = {
    {{1280, 800}, "default"},
    {{static_cast<int>(kDashboardMinimumWidth), static_cast<int>(kDashboardMinimumHeight)}, "minimum"}};

// The reason popover of each term: a term that runs longer than a line, one that takes two, and the service's
// reason under both; the card grows to the lines it shows and stays in the window.
TEST_F(CappedLabelsTest, TheDictionaryReasonPopover) {
  makeDashboard();
  for (const auto& [size, sizeName] : kSizes) {
    dashboard->window().resize(size);
    dashboard->selectSection(TavikDashboardSection::dictionary);
    sim::runUntilIdle(5);
    QApplication::processEvents();
    const auto buttons = dashboard->dictionaryGrid->findChildren<TavikDictionaryTermButton*>();
    ASSERT_EQ(buttons.size(), 2u);
    for (TavikDictionaryTermButton* button : buttons) {
      const std::string& term = button->dictionaryTerm->term;
      EXPECT_EQ(button->toolTip().toStdString(), term)
          << "the grid's cell cuts the term; its tool tip holds it";
      button->click();
      QWidget* popover = dashboard->dictionaryReasonPopover;
      ASSERT_NE(popover, nullptr);
      const std::string reason = "原因：" + dictionaryReasonText(kServiceReason);
      check(*popover,
            {{"term", limitedLabelIn(*popover, term), term, term == kLatinTerm},
             {"reason", limitedLabelIn(*popover, reason), reason, true}},
            std::string("reason_popover_") + (term == kLatinTerm ? "latin_" : "two_lines_") + sizeName);
      EXPECT_GE(popover->height(), 178);
      EXPECT_TRUE(QRect(QPoint(0, 0), dashboard->window().size()).contains(popover->geometry()))
          << "the popover stays in the window";
    }
  }
}

// The settings rows and status line, the dictionary's status line, the signed-in card, the overview's figures
// and the plain history list, each with the longest text it shows.
TEST_F(CappedLabelsTest, TheDashboardSections) {
  makeDashboard();
  const std::string shortcut = TavikShortcutAction(TavikShortcutAction::quickAsk).displayText();
  ASSERT_EQ(shortcut, "⌃ + ⌥ + ⇧ + ⌘ + Forward Delete");
  const std::string microphoneStatus = "麦克风已设置为 " + kDevice + "。";
  const std::string added = "已加入：" + kLatinTerm + "。后续会更贴近你的说法。";
  for (const auto& [size, sizeName] : kSizes) {
    dashboard->window().resize(size);
    dashboard->selectSection(TavikDashboardSection::settings);
    dashboard->settingsStatusLabel->setText(qs(microphoneStatus));
    check(
        dashboard->window(),
        {{"shortcut value", dashboard->shortcutValueLabels.at(TavikShortcutAction::quickAsk), shortcut, true},
         {"microphone", dashboard->microphoneValueLabel, "手动 · " + kDevice, true},
         {"settings status", dashboard->settingsStatusLabel, microphoneStatus, std::nullopt}},
        std::string("settings_") + sizeName);

    dashboard->selectSection(TavikDashboardSection::dictionary);
    sim::runUntilIdle(5);
    dashboard->dictionaryStatusLabel->setText(qs(added));
    check(dashboard->window(), {{"dictionary status", dashboard->dictionaryStatusLabel, added, std::nullopt}},
          std::string("dictionary_") + sizeName);

    dashboard->selectSection(TavikDashboardSection::account);
    check(dashboard->window(),
          {{"e-mail", limitedLabelIn(*dashboard->accountCard, kEmail), kEmail, std::nullopt}},
          std::string("account_") + sizeName);

    dashboard->selectSection(TavikDashboardSection::overview);
    sim::runUntilIdle(5);
    check(dashboard->window(),
          {{"recording caption", dashboard->metricCaptionLabels[0],
            dashboard->metricCaptionLabels[0]->text().toStdString(), std::nullopt}},
          std::string("overview_") + sizeName);

    dashboard->selectSection(TavikDashboardSection::history);
    sim::runUntilIdle(5);
    check(dashboard->window(),
          {{"history row", limitedLabelIn(*dashboard->historyListView->view(), kLongTurn), kLongTurn, true},
           {"history row of a list", limitedLabelIn(*dashboard->historyListView->view(), kDictatedList),
            kDictatedList, true}},
          std::string("history_") + sizeName);
  }
}

// The e-mail form's status line with the longest message the service sends back.
TEST_F(CappedLabelsTest, TheAccountFormStatusLine) {
  makeDashboard();
  TavikAccountSessionStore::shared().clear();
  dashboard->refresh();
  dashboard->showEmailLoginAccount();
  dashboard->accountStatusLabel->setText(qs(kServiceMessage));
  for (const auto& [size, sizeName] : kSizes) {
    dashboard->window().resize(size);
    check(dashboard->window(),
          {{"account status", dashboard->accountStatusLabel, kServiceMessage, std::nullopt}},
          std::string("account_form_") + sizeName);
  }
}

// A microphone row of the selection panel: the device's name cut in the middle, its detail at the end.
TEST_F(CappedLabelsTest, TheMicrophoneRows) {
  const std::string detail =
      "蓝牙 · 正在使用 · 输入电平偏低，建议靠近一些或换用内置麦克风 · 最近一次检测 3 分钟前";
  TavikMicrophoneRowView row(kDevice, detail, true, [] {});
  row.resize(static_cast<int>(TavikMicrophoneSelectionPanel::kWidth) - 48,
             static_cast<int>(TavikMicrophoneRowView::kHeight));
  row.show();
  check(row, {{"device", row.titleLabel, kDevice, std::nullopt}, {"detail", row.detailLabel, detail, true}},
        "microphone_row");
  // Narrower (a longer name), the name is cut in the middle: its end tells devices apart.
  row.resize(240, row.height());
  check(row, {{"device", row.titleLabel, kDevice, true}, {"detail", row.detailLabel, detail, true}},
        "microphone_row_narrow");
  auto* title = static_cast<TavikLineLimitedLabel*>(row.titleLabel);
  EXPECT_TRUE(title->shownText().endsWith(QStringLiteral("左声道）"))) << title->shownText().toStdString();
  // Wide again, the name is whole again: the cut never replaced the text.
  row.resize(472, row.height());
  QApplication::processEvents();
  EXPECT_EQ(title->shownText().toStdString(), kDevice);
}

// The guide's keyboard card names the Mac it found; the one-line labels of the guide cut as the others do.
TEST_F(CappedLabelsTest, TheGuidesOneLineLabels) {
  mac.hardware().setModelIdentifier(
      "Mac14,15 · Mac Studio (M2 Ultra, 2023) with Magic Keyboard and Numeric Keypad");
  platform::UserDefaults::standard().setBool("tavik.onboarding.v3.seen.global", true);
  TavikOnboardingPanel panel;
  panel.show();
  for (int page = 0; page < 9; ++page) {
    panel.stepPressed(page);
    mac.clock().runFor(0.2);
    std::vector<Capped> rows;
    for (TavikLineLimitedLabel* label : limitedLabels(panel)) {
      if (label->isVisibleTo(&panel))
        rows.push_back({label->text().toStdString(), label, label->text().toStdString(), std::nullopt});
    }
    check(panel, rows, "guide_page" + std::to_string(page));
  }
}

// The centre of `label` in the coordinates `view`'s frame is given in (shifted by `origin`).
std::optional<QPointF> centreOf(const HudView& view, QPointF origin, const HudLabel& label) {
  const QRectF frame = view.frame.translated(origin);
  if (&view == &label) return frame.center();
  for (const HudView* child : view.subviews()) {
    if (std::optional<QPointF> found = centreOf(*child, frame.topLeft(), label)) return found;
  }
  return std::nullopt;
}

// The HUD cards, which never activate the application: the term suggestion with as many of the longest terms
// as the learning offers, and the Quick Ask question of a minute of speech. Each shows whole lines ending in
// "…", and the whole text is the tool tip over it: a user asked to add terms can read every one.
TEST_F(CappedLabelsTest, TheHudCards) {
  std::vector<std::string> terms;
  for (int i = 0; terms.size() < kMaxCleanedCandidateTerms; ++i)
    terms.push_back(i % 2 == 0 ? kLatinTerm : kTwoLineTerm);
  TavikLearningPanel learning;
  TavikConfirmCard card;
  card.title = "加入这些词？";
  card.message = "Tavik 根据你的修改建议加入：" + text::join(terms, ", ");
  card.primaryTitle = "加入词典";
  card.secondaryTitle = "忽略";
  learning.showConfirmCard(card);
  QuickAskAnswerPanel answer;
  answer.showFinalAnswer(
      kLongTurn, "明天北京晴。", {}, [] {}, std::nullopt);
  mac.clock().runFor(0.3);
  QApplication::processEvents();

  for (auto [panel, label] : {std::pair<HudPanel*, HudLabel*>{&learning, &learning.messageLabel},
                              {&answer, &answer.questionLabel}}) {
    SCOPED_TRACE(label->text);
    EXPECT_TRUE(label->isCut());
    EXPECT_EQ(joined(hudTextFaults(*panel)), "");
    // Hovering the label shows it.
    const QPoint at = centreOf(panel->contentView(), QPointF(0, 0), *label).value_or(QPointF()).toPoint();
    QHelpEvent hover(QEvent::ToolTip, at, panel->mapToGlobal(at));
    QApplication::sendEvent(panel, &hover);
    EXPECT_EQ(QToolTip::text().toStdString(), label->text);
    QToolTip::hideText();
  }
}

// The copy panel's message, which says why a turn's text did not go in or why nothing was recognised and
// whether the recording was kept: the longest real reasons (a failed recognition's, a refusal for the session
// answered without the service's words) show whole, the card growing for them; a message past its four lines (a very
// long application name) ends in "…" with the whole text the tool tip over it.
TEST_F(CappedLabelsTest, TheCopyPanelsMessage) {
  ResultCopyPanel panel;
  const std::string reasons[] = {
      "识别服务收到录音后没有及时返回文字（等待超时），这次没有识别。录音已保存在历史记录里，请稍后再说一遍"
      "。",
      "识别服务在返回文字之前断开了连接（网络中断），这次没有识别。录音已保存在历史记录里，请稍后再说一遍。",
      "账号服务返回异常：HTTP 401。这次没有识别，录音已保存在历史记录里，登录后可以在历史记录里找到。"};
  for (const std::string& reason : reasons) {
    SCOPED_TRACE(reason);
    panel.show("", "识别失败", reason, false);
    mac.clock().runFor(0.3);
    QApplication::processEvents();
    EXPECT_FALSE(panel.messageLabel.isCut());
    QString shown;
    for (const QString& line : panel.messageLabel.displayedLines()) shown += line;
    EXPECT_EQ(shown.toStdString(), reason);
    EXPECT_EQ(joined(hudTextFaults(panel)), "");
  }
  std::string app;
  while (text::graphemeCount(app) < 160) app += "超长应用名称";
  const std::string message = "这段文字可能没有输入到「" + app + "」，可复制后手动粘贴。";
  panel.show("可复制的文字", "可能没有粘贴成功", message, true);
  mac.clock().runFor(0.3);
  QApplication::processEvents();
  EXPECT_TRUE(panel.messageLabel.isCut());
  EXPECT_EQ(panel.messageLabel.displayedLines().size(), 4u);
  EXPECT_TRUE(panel.messageLabel.displayedLines().back().endsWith(QString::fromUtf8("…")));
  EXPECT_EQ(joined(hudTextFaults(panel)), "");
}

}  // namespace
}  // namespace tavik
