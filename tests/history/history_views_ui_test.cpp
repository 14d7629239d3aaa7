// The history views: the list's geometry, rows, selection, keyboard copy, buttons and detail popover; the
// detail view for a normal and the primary account with its developer section loaded from the fixture
// journals on the developer-diagnostics queue; the back-case sheet and its result alert. PNGs of the list and
// the detail for both accounts land in build/screenshots/.
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <set>

#include "core/account_session_store.h"
#include "core/developer_reports/history_texts.h"
#include "core/display_formats.h"
#include "core/log.h"
#include "core/recording_file.h"
#include "history/back_case_sheet.h"
#include "history/history_detail_view_controller.h"
#include "history/history_list_view.h"
#include "hud/dashboard_palette.h"
#include "platform/files.h"
#include "support/qt_offscreen.h"
#include "support/render_check.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik {
namespace {

TavikHistoryEntry entryAt(int i) {
  TavikHistoryEntry entry;
  entry.id = "turn-" + std::to_string(i);
  entry.createdAtMs = 1767225600000 + 60000LL * i;
  entry.rawText = "今天下午三点开会嗯讨论预算";
  entry.finalText = "今天下午三点开会，讨论预算。第 " + std::to_string(i) + " 条。";
  entry.appName = i % 3 == 0 ? "" : "Notes";
  entry.scene = "note";
  entry.mode = "dictation";
  entry.asrProvider = "tavik-asr-relay";
  entry.refineProvider = "tavik-cloud-text";
  entry.status = i % 2 == 0 ? "pasted" : "copy-panel";
  entry.recordingMs = 4580;
  entry.stopToPasteMs = 1850;
  entry.finalChars = 14;
  return entry;
}

std::set<std::string> labelTexts(const QWidget& root) {
  std::set<std::string> texts;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (!label->isHidden()) texts.insert(label->text().toStdString());
  }
  return texts;
}

using testing::joined;

class HistoryViewsTest : public testing::SimMacTest {
 protected:
  HistoryViewsTest() {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Shanghai"));
    setPlainLogPathForTesting(mac.home().path() / "plain.log");
    TavikAccountSessionStore::shared().clear();
    for (const char* name : {"turns.jsonl", "diagnostics.jsonl"}) {
      auto contents =
          platform::files::readAll(testing::testDataPath(std::string("history/journals/") + name));
      EXPECT_TRUE(contents.hasValue());
      EXPECT_TRUE(platform::files::createDirectories(logs).hasValue());
      EXPECT_TRUE(platform::files::atomicReplace(logs / name, *contents).hasValue());
    }
  }
  ~HistoryViewsTest() override {
    TavikAccountSessionStore::shared().clear();
    setPlainLogPathForTesting({});
  }

  static void signIn(const std::string& email) {
    TavikAccountSessionStore::shared().save({"user-1", email, "email", "token-1", 1767225600000});
  }
  std::string plainLog() { return platform::files::readAll(mac.home().path() / "plain.log").valueOr(""); }

  std::unique_ptr<TavikHistoryListView> makeList(int count, QSize size = QSize(900, 620)) {
    auto list = std::make_unique<TavikHistoryListView>();
    list->developerDiagnosticsStore = &store;
    list->resize(size);
    list->show();
    std::vector<TavikHistoryEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(entryAt(i));
    list->setEntries(std::move(entries));
    return list;
  }

  QApplication& app_ = testing::qtApplication();
  platform::Path logs = mac.home().path() / "Library/Logs/Tavik";
  TavikDeveloperDiagnosticsStore store{logs};
};

// ---- List

TEST_F(HistoryViewsTest, EightyRowsFillTheDocumentAtFixedHeights) {
  auto list = makeList(80);
  const QSize clip = list->scrollView->viewport()->size();
  EXPECT_EQ(list->rowsDocumentView->geometry().size(), QSize(std::max(clip.width(), 360), 48 + 74 * 80));
  EXPECT_EQ(list->rowsDocumentView->height(), 5968);
  EXPECT_TRUE(list->emptyLabel->isHidden());
  for (int k : {0, 1, 79}) {
    EXPECT_EQ(list->rowView(k)->geometry(), QRect(0, 48 + 74 * k, list->rowsDocumentView->width(), 74)) << k;
  }
  // Row subviews: time at 16, text column at 188, buttons from the trailing edge.
  TavikHistoryManualRowView* row = list->rowView(1);
  const int w = row->width();
  EXPECT_EQ(row->timeLabel->geometry().topLeft(), QPoint(16, 15));
  EXPECT_EQ(row->previewLabel->x(), 188);
  EXPECT_EQ(row->detailsButton->geometry(), QRect(w - 52, 23, 28, 28));
  EXPECT_EQ(row->feedbackButton->geometry(), QRect(w - 52 - 8 - 54, 24, 54, 26));
  EXPECT_EQ(row->copyButton->geometry(), QRect(w - 52 - 16 - 108, 24, 54, 26));
  EXPECT_EQ(row->previewLabel->geometry().right() + 1, row->copyButton->x() - 18);
  EXPECT_EQ(row->separator->geometry(), QRect(12, 73, w - 24, 1));
  EXPECT_EQ(row->appLabel->text().toStdString(), "Notes");
  EXPECT_EQ(list->rowView(0)->appLabel->text().toStdString(), "Unknown App");
  EXPECT_EQ(row->outcomeLabel->text().toStdString(), "4.6s  ·  1.9s  ·  已打开复制兜底");
  EXPECT_EQ(row->timeLabel->text().toStdString(), "1月1日 08:01");
  EXPECT_NE(plainLog().find("history list rendered count=80"), std::string::npos);

  // The scroll to the top is deferred to the main queue.
  list->scrollView->verticalScrollBar()->setValue(400);
  sim::runUntilIdle();
  EXPECT_EQ(list->scrollView->verticalScrollBar()->value(), 0);
  testing::saveOffscreenPng(*list, "history_list");
}

// After a turn the list is the one shown with a new entry in front: the rows made move down, renumbered, and
// every row, moved or new, shows and acts on its own entry at its own place; the selection is cleared as by a
// reload. Any other change makes the rows again.
TEST_F(HistoryViewsTest, ANewEntryInFrontMovesTheRowsMadeDown) {
  auto list = makeList(3);
  QPointer<TavikHistoryManualRowView> moved = list->rowView(0);
  QPointer<TavikHistoryManualRowView> last = list->rowView(2);
  list->selectRow(0);
  // The newest entry in front; the oldest goes past the end, as past the history limit.
  list->setEntries({entryAt(9), entryAt(0), entryAt(1)});
  EXPECT_FALSE(list->selectedRowIndex);
  EXPECT_EQ(list->rowView(1), moved.data()) << "moved, not made again";
  EXPECT_FALSE(last) << "the row past the end is gone";
  for (int index = 0; index < 3; ++index) {
    TavikHistoryManualRowView* row = list->rowView(index);
    SCOPED_TRACE(index);
    EXPECT_EQ(row->rowIndex, index);
    EXPECT_EQ(row->geometry().top(), 48 + 74 * index);
    EXPECT_EQ(row->highlightColor.alpha(), 0);
    list->copyHistoryText(row->copyButton);
    EXPECT_EQ(mac.pasteboard().currentString(), list->entries()[index].finalText);
    EXPECT_EQ(list->selectedRowIndex, index);
  }
  EXPECT_EQ(list->rowView(0)->timeLabel->text(),
            QString::fromStdString(formatHistoryTimestamp(entryAt(9).createdAtMs)));
  EXPECT_EQ(list->rowView(1)->timeLabel->text(),
            QString::fromStdString(formatHistoryTimestamp(entryAt(0).createdAtMs)));

  // Not the list shown with entries in front (an entry changed): every row is made again.
  TavikHistoryEntry changed = entryAt(1);
  changed.finalText = "改过的文字";
  list->setEntries({entryAt(8), entryAt(9), entryAt(0), changed});
  EXPECT_FALSE(moved);
  EXPECT_EQ(list->rowView(1)->rowIndex, 1);
  list->copyHistoryText(list->rowView(3)->copyButton);
  EXPECT_EQ(mac.pasteboard().currentString(), "改过的文字");
}

// The dashboard sets the entries while the history section is hidden behind another section; the scroll view
// takes its size only when the section shows (and loses a scroll bar's width when the rows overflow it).
// Every row the viewport shows is then as wide as it, with its final text in the text column, whether the
// list holds a few entries or a screenful and more.
TEST_F(HistoryViewsTest, RowsSetWhileHiddenFollowTheViewportWhenShown) {
  for (int count : {3, 80}) {
    SCOPED_TRACE(count);
    QWidget window;
    window.resize(1400, 860);
    auto* section = new QWidget(&window);
    section->setGeometry(window.rect());
    auto* list = new TavikHistoryListView(section);
    list->developerDiagnosticsStore = &store;
    list->setGeometry(18, 120, 1140, 700);
    section->hide();
    window.show();
    std::vector<TavikHistoryEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(entryAt(i));
    list->setEntries(entries);
    section->show();
    QApplication::processEvents();

    const QWidget& viewport = *list->scrollView->viewport();
    ASSERT_GT(viewport.width(), 1000);
    EXPECT_EQ(list->rowsDocumentView->width(), viewport.width());
    const int shown = std::min(count, (viewport.height() - 48 + 73) / 74);
    ASSERT_GE(shown, 3);
    // The rows made so far (asking `rowView` would make them).
    std::map<int, TavikHistoryManualRowView*> made;
    for (QWidget* child : list->rowsDocumentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (auto* row = dynamic_cast<TavikHistoryManualRowView*>(child)) made[row->rowIndex] = row;
    for (int k = 0; k < shown; ++k) {
      ASSERT_TRUE(made.contains(k)) << "row " << k << " is in the viewport";
      TavikHistoryManualRowView* row = made[k];
      EXPECT_EQ(row->width(), viewport.width()) << k;
      EXPECT_GT(row->previewLabel->width(), 500) << k;
      EXPECT_TRUE(row->previewLabel->isVisibleTo(&window));
      EXPECT_EQ(row->previewLabel->text().toStdString(), entries[k].finalText) << k;
    }
  }
}

TEST_F(HistoryViewsTest, EmptyAndNarrowLists) {
  auto list = makeList(0);
  EXPECT_FALSE(list->emptyLabel->isHidden());
  EXPECT_EQ(list->emptyLabel->text().toStdString(),
            "还没有历史记录。说完第一句话后，这里会出现每一次语音输入。");
  EXPECT_EQ(labelTexts(*list->rowsDocumentView), (std::set<std::string>{"时间", "最终语音", "详情 / 反馈"}));
  EXPECT_NE(plainLog().find("history list rendered count=0"), std::string::npos);

  // Asked to be narrower than its rows, the list keeps their width: their buttons stay in its view.
  auto narrow = makeList(1, QSize(300, 400));
  EXPECT_EQ(narrow->width(), narrow->minimumWidth());
  EXPECT_GE(narrow->scrollView->viewport()->width(), 360);
  EXPECT_EQ(narrow->rowsDocumentView->width(), narrow->scrollView->viewport()->width());
  EXPECT_EQ(narrow->rowsDocumentView->height(), std::max(122, narrow->scrollView->viewport()->height()));
  EXPECT_EQ(narrow->rowView(0)->width(), narrow->rowsDocumentView->width());
}

TEST_F(HistoryViewsTest, CopyFinalTextReportsWhatReadsBack) {
  auto list = makeList(3);
  TavikHistoryEntry entry = entryAt(1);
  entry.finalText = "  结果文本\n";
  EXPECT_TRUE(list->copyFinalText(entry));
  EXPECT_EQ(mac.pasteboard().currentString(), "结果文本");
  EXPECT_NE(plainLog().find("history final text copied chars=4 ok=true"), std::string::npos);
  // Another application copies in the moment after ours: the copy was taken, its own is no failure of ours.
  mac.pasteboard().afterNextOwnWrite([this] { mac.pasteboard().copyStringAsApp("别处", "com.apple.Notes"); });
  EXPECT_TRUE(list->copyFinalText(entry));
  EXPECT_EQ(mac.pasteboard().currentString(), "别处");

  // Another application's promise stands on the pasteboard: the write is answered, the read back is not.
  mac.pasteboard().setUnreadableTypes({platform::kPasteboardTypeString});
  EXPECT_FALSE(list->copyFinalText(entry));
  EXPECT_NE(plainLog().find("history final text copied chars=4 ok=false"), std::string::npos);
  // Command-C on the selected row is then passed on.
  list->selectRow(1);
  QKeyEvent commandC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  EXPECT_FALSE(list->performKeyEquivalent(&commandC));
  mac.pasteboard().setUnreadableTypes({});

  entry.finalText = " \n ";
  const size_t writes = mac.pasteboard().events(sim::PasteboardEvent::Kind::write).size();
  EXPECT_FALSE(list->copyFinalText(entry));
  EXPECT_EQ(mac.pasteboard().events(sim::PasteboardEvent::Kind::write).size(), writes);
}

TEST_F(HistoryViewsTest, SelectionAndKeyboardCopy) {
  auto list = makeList(3);
  QKeyEvent commandC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  EXPECT_FALSE(list->performKeyEquivalent(&commandC));  // no selection: passed on

  list->selectRow(7);  // out of range: ignored
  EXPECT_FALSE(list->selectedRowIndex);
  list->selectRow(2);
  EXPECT_EQ(list->selectedRowIndex, 2);
  EXPECT_GT(list->rowView(2)->highlightColor.alpha(), 0);
  EXPECT_EQ(list->rowView(1)->highlightColor.alpha(), 0);
  QKeyEvent commandOptionC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, "c");
  EXPECT_TRUE(list->performKeyEquivalent(&commandOptionC));
  EXPECT_EQ(mac.pasteboard().currentString(), entryAt(2).finalText);
  QKeyEvent plainC(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
  EXPECT_FALSE(list->performKeyEquivalent(&plainC));

  // A rebuild clears the selection.
  list->setEntries({entryAt(5)});
  EXPECT_FALSE(list->selectedRowIndex);
  list->copy();  // nothing selected: nothing copied
  EXPECT_EQ(mac.pasteboard().currentString(), entryAt(2).finalText);
}

TEST_F(HistoryViewsTest, ButtonsReadTheirRowFromTheIdentifier) {
  auto list = makeList(3);
  QPushButton stale;
  for (const char* identifier : {"", "x", "-1", "3", "1.0"}) {
    stale.setObjectName(identifier);
    list->copyHistoryText(&stale);
    list->showDetails(&stale);
    list->showFeedback(&stale);
  }
  EXPECT_FALSE(list->selectedRowIndex);
  EXPECT_FALSE(list->detailPopover);
  EXPECT_FALSE(list->backCaseSheet);
  stale.setObjectName("+1");
  list->copyHistoryText(&stale);
  EXPECT_EQ(list->selectedRowIndex, 1);
  EXPECT_EQ(mac.pasteboard().currentString(), entryAt(1).finalText);
}

TEST_F(HistoryViewsTest, DetailsPopoverSizeFollowsTheAccountAndReplacesTheLastOne) {
  mac.screens().attachWithMenuBar({0, 0, 2560, 1440});
  signIn("someone@example.com");
  auto list = makeList(3);
  list->showDetails(list->rowView(0)->detailsButton);
  sim::runUntilIdle();
  QPointer<QWidget> first = list->detailPopover;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), QSize(680, 620));
  EXPECT_TRUE(first->isVisible());
  EXPECT_NE(plainLog().find("history details open row=0"), std::string::npos);

  signIn("  ZQV.dev@example.com ");
  list->showDetails(list->rowView(2)->detailsButton);
  EXPECT_FALSE(first);  // closed and released
  sim::runUntilIdle();
  ASSERT_TRUE(list->detailPopover);
  EXPECT_EQ(list->detailPopover->size(), QSize(860, 820));
  EXPECT_EQ(list->detailViewController()->entry.id, "turn-2");
  EXPECT_TRUE(list->detailViewController()->includesDeveloperDiagnostics);
  testing::saveOffscreenPng(*list->detailPopover, "history_list_primary_detail");
}

// A popover keeps whole on the screen: flipped to the button's left near the right edge, shifted where no
// side has the room, kept below the menu bar, and no taller than the screen's available height.
TEST_F(HistoryViewsTest, DetailsPopoverLiesWholeOnTheScreen) {
  mac.screens().attachWithMenuBar({0, 0, 1280, 800});  // a visible area of 1280 × 775 below the menu bar
  signIn("zqv.dev@example.com");
  const QRect area(0, 25, 1280, 775);
  for (QPoint at : {QPoint(0, 25), QPoint(380, 25), QPoint(380, 180)}) {
    auto list = makeList(3);
    list->move(at);
    list->showDetails(list->rowView(0)->detailsButton);
    sim::runUntilIdle();
    ASSERT_TRUE(list->detailPopover);
    const QRect frame = list->detailPopover->geometry();
    EXPECT_TRUE(area.contains(frame)) << at.x() << "," << at.y();
    EXPECT_EQ(frame.height(), 775) << "as tall as the screen allows";
    EXPECT_EQ(list->detailViewController()->size(), frame.size());
    const QRect button(list->rowView(0)->detailsButton->mapToGlobal(QPoint(0, 0)),
                       list->rowView(0)->detailsButton->size());
    if (at.x() > 0) {
      EXPECT_EQ(frame.right() + 1, button.left()) << "flipped to the button's left";
    }
  }
}

// ---- Detail

TEST_F(HistoryViewsTest, NormalAccountDetailHasNoDeveloperSection) {
  TavikHistoryEntry entry = entryAt(0);
  entry.finalText = "";
  entry.status = "PASTED";
  entry.mode = "Translation";
  entry.recordingMs = 999;
  entry.stopToPasteMs = 1000;
  entry.finalChars = 0;
  entry.id = "0E1D2C3B-4A59-4687-9A6B-5C4D3E2F1A0B";  // a recording is named after its turn
  entry.audioPath = (recordingsFolder() / (entry.id + ".wav")).string();  // a recording cleaned up since
  TavikHistoryDetailViewController detail(entry, false, &store);
  detail.show();
  sim::runUntilIdle();
  EXPECT_EQ(detail.size(), QSize(680, 620));
  const auto texts = labelTexts(detail);
  for (const char* text : {"输入详情", "1月1日 08:00 · Unknown App", "已输入", "最终文本", "-", "录音",
                           "999ms", "处理", "1.0s", "字数", "0", "模式", "翻译", "使用位置",
                           "当前应用 · note", "未保存录音", "数据", "文本记录按账号同步，录音文件不上传"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  EXPECT_FALSE(texts.contains("原始识别"));
  EXPECT_FALSE(texts.contains("已保存在本机"));
  EXPECT_FALSE(detail.developerLoadingBlock);
  EXPECT_FALSE(detail.developerDiagnosticsLoading);
  EXPECT_FALSE(detail.developerReportTextView);
  testing::saveOffscreenPng(detail, "history_detail_normal");

  // A recording still on disk is reported as kept.
  ASSERT_TRUE(platform::files::createDirectories(recordingsFolder()));
  ASSERT_TRUE(platform::files::atomicReplace(*entry.audioPath, "RIFF").hasValue());
  TavikHistoryDetailViewController kept(entry, false, &store);
  EXPECT_TRUE(labelTexts(kept).contains("已保存在本机"));
}

// The detail's status badge is green only for a text that went where it was meant to: a failed translation's
// original, a Quick Ask without an answer, a copy panel or a status this build does not know never look like
// a success.
TEST_F(HistoryViewsTest, DetailBadgeIsGreenOnlyForASuccess) {
  const std::pair<const char*, bool> cases[] = {
      {"pasted", true},
      {"answer-panel", true},
      {"copied", true},
      {"pasted-original", false},
      {"no-answer", false},
      {"answer-cut", false},
      {"copy-panel", false},
      {"paste-unverified", false},
      {"failed", false},
      {"cancelled", false},
      {"", false},
      {"from-a-newer-build", false},
      {"recognition-failed", false},
  };
  for (const auto& [status, success] : cases) {
    TavikHistoryEntry entry = entryAt(0);
    entry.status = status;
    TavikHistoryDetailViewController detail(entry, false, &store);
    const QLabel* badge = nullptr;
    for (const QLabel* label : detail.findChildren<QLabel*>()) {
      if (label->text().toStdString() == historyStatusLabel(status)) badge = label;
    }
    ASSERT_TRUE(badge) << status;
    if (std::string_view(status) == kRecognitionFailedStatus) {
      EXPECT_EQ(historyStatusLabel(status), "识别失败");
    }
    const bool green = badge->palette().color(QPalette::WindowText) == paletteSuccessGreenColor();
    EXPECT_EQ(green, success) << "status \"" << status << "\"";
  }
}

TEST_F(HistoryViewsTest, PrimaryAccountDetailLoadsTheDeveloperCards) {
  TavikHistoryEntry entry = entryAt(1);
  entry.id = "T-relay";
  entry.rawText = "";
  TavikHistoryDetailViewController detail(entry, true, &store);
  detail.show();
  EXPECT_EQ(detail.size(), QSize(860, 820));
  ASSERT_TRUE(detail.developerLoadingBlock);
  EXPECT_TRUE(labelTexts(detail).contains("正在加载完整处理链路..."));
  EXPECT_TRUE(labelTexts(detail).contains("原始识别"));
  EXPECT_TRUE(detail.developerDiagnosticsLoading);
  detail.loadDeveloperDiagnosticsIfNeeded();  // a second call starts nothing

  sim::runUntilIdle();
  EXPECT_FALSE(detail.developerLoadingBlock);
  ASSERT_TRUE(detail.developerReportTextView);
  ASSERT_TRUE(detail.developerLogTextView);
  EXPECT_EQ(detail.developerReportTextView->height(), 620);
  EXPECT_EQ(detail.developerLogTextView->height(), 430);
  const auto texts = labelTexts(detail);
  for (const char* text : {"处理链路", "ASR", "已识别", "12 字 · 1.7s", "大模型", "已采用", "词典", "7 词",
                           "粘贴", "paste · focused-editable", "Tavik Cloud Text · tavik-cloud-text", "2.5s",
                           "完整链路详情", "原始开发日志"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  EXPECT_TRUE(detail.developerReportTextView->toPlainText().startsWith("【总览】\nturnID：T-relay"));
  EXPECT_TRUE(detail.developerLogTextView->toPlainText().startsWith("【记录】\nturnID：T-relay"));
  // The cards come in order: summary, report, log, after the info card.
  auto* stack = detail.contentStack->layout();
  const int count = stack->count() - 1;  // the last item is the stretch below the cards
  EXPECT_TRUE(labelTexts(*stack->itemAt(count - 3)->widget()).contains("处理链路"));
  EXPECT_TRUE(labelTexts(*stack->itemAt(count - 2)->widget()).contains("完整链路详情"));
  EXPECT_TRUE(labelTexts(*stack->itemAt(count - 1)->widget()).contains("原始开发日志"));
  EXPECT_GT(detail.contentStack->height(), 620 + 430);  // the stack grew to hold the developer cards
  testing::saveOffscreenPng(detail, "history_detail_primary");
  testing::saveOffscreenPng(*detail.contentStack, "history_detail_primary_all_cards");
}

// The paste cell's detail is the insert method and the target's reason as the turn recorded them: the real
// methods take two lines of the cell, shown whole; a longer text ends in "…" on the second line.
TEST_F(HistoryViewsTest, StageCellsShowTwoLinesOfTheirDetail) {
  struct Case {
    const char* method;
    const char* reason;
    bool elided;
  };
  for (const Case& c : {Case{"paste", "focused-editable", false},
                        Case{"paste-at-cursor-target-activate", "focused-text-role", false},
                        Case{"paste-at-cursor-click-target-activate", "focused-text-role", false},
                        Case{"paste-at-cursor-click-target-activate-after-retry-with-fallback-to-copy-panel",
                             "focused-text-role-inside-a-web-area-of-an-unknown-browser", true}}) {
    SCOPED_TRACE(c.method);
    TavikHistoryDetailViewController detail(entryAt(4), true, &store);
    detail.show();
    AnyValue::Map values{{"insertMethod", AnyValue(std::string(c.method))},
                         {"pasteTargetReason", AnyValue(std::string(c.reason))},
                         {"hasPasteTarget", AnyValue(true)}};
    detail.showDeveloperDiagnostics({{{"values", AnyValue(values)}}, {}});
    QApplication::processEvents();
    const std::string whole = std::string(c.method) + " · " + c.reason;
    QLabel* shown = nullptr;
    for (QLabel* label : detail.findChildren<QLabel*>()) {
      if (label->text().toStdString() == whole || label->toolTip().toStdString() == whole) shown = label;
    }
    ASSERT_NE(shown, nullptr);
    const QString drawn = testing::drawnText(*shown);
    EXPECT_EQ(drawn.endsWith(QStringLiteral("…")), c.elided) << drawn.toStdString();
    EXPECT_EQ(shown->toolTip().toStdString(), c.elided ? whole : "") << "the whole text stays reachable";
    EXPECT_EQ(joined(testing::textFaults(detail)), "");
  }
}

TEST_F(HistoryViewsTest, PrimaryDetailWithoutJournalsAndClosedBeforeTheRead) {
  TavikHistoryDetailViewController detail(entryAt(4), true, &store);
  sim::runUntilIdle();
  ASSERT_TRUE(detail.developerReportTextView);
  EXPECT_EQ(detail.developerReportTextView->height(), 180);
  EXPECT_EQ(detail.developerLogTextView->height(), 112);
  EXPECT_TRUE(detail.developerLogTextView->toPlainText().startsWith("没有找到这条记录对应的本机过程日志。"));

  auto closed = std::make_unique<TavikHistoryDetailViewController>(entryAt(5), true, &store);
  closed.reset();
  sim::runUntilIdle();  // the hand-off finds the controller gone and does nothing
}

// ---- Back-case sheet

TEST_F(HistoryViewsTest, BackCaseSheetOffersTheRecordingOnlyWhenItExists) {
  auto list = makeList(2);
  std::vector<std::tuple<std::string, std::string, bool>> submitted;
  TavikHistoryListView::BackCaseCompletion pending;
  list->submitBackCase = [&](const TavikHistoryEntry& entry, const std::string& note, bool includeAudio,
                             TavikHistoryListView::BackCaseCompletion completion) {
    submitted.emplace_back(entry.id, note, includeAudio);
    pending = std::move(completion);
  };

  TavikHistoryEntry noAudio = entryAt(0);
  TavikBackCaseSheet without(noAudio);
  EXPECT_EQ(without.audioCheckbox->text().toStdString(), "本次没有可上传录音");
  EXPECT_FALSE(without.audioCheckbox->isEnabled());
  without.audioCheckbox->setChecked(true);
  EXPECT_FALSE(without.includeAudio());
  EXPECT_EQ(without.accessoryView->size(), QSize(420, 178));

  TavikHistoryEntry withAudio = entryAt(1);
  withAudio.id = "0E1D2C3B-4A59-4687-9A6B-5C4D3E2F1A0B";  // a recording is named after its turn
  withAudio.audioPath = (recordingsFolder() / (withAudio.id + ".wav")).string();
  ASSERT_TRUE(platform::files::createDirectories(recordingsFolder()));
  ASSERT_TRUE(platform::files::atomicReplace(*withAudio.audioPath, "RIFF").hasValue());
  TavikBackCaseSheet with(withAudio);
  EXPECT_EQ(with.audioCheckbox->text().toStdString(), "同时上传本次录音用于分析（默认关闭）");
  EXPECT_TRUE(with.audioCheckbox->isEnabled());
  EXPECT_FALSE(with.audioCheckbox->isChecked());

  // Cancel submits nothing; submit passes the trimmed note and the audio choice.
  list->backCaseSheetDidEnd(QDialog::Rejected, with, withAudio);
  EXPECT_TRUE(submitted.empty());
  with.noteTextView->setPlainText("  \n 输出少了标点 \n");
  list->backCaseSheetDidEnd(TavikBackCaseSheet::kSubmitResponse, with, withAudio);
  with.audioCheckbox->setChecked(true);
  without.noteTextView->setPlainText(" \n ");
  list->backCaseSheetDidEnd(TavikBackCaseSheet::kSubmitResponse, with, withAudio);
  list->backCaseSheetDidEnd(TavikBackCaseSheet::kSubmitResponse, without, noAudio);
  EXPECT_EQ(submitted,
            (std::vector<std::tuple<std::string, std::string, bool>>{{withAudio.id, "输出少了标点", false},
                                                                     {withAudio.id, "输出少了标点", true},
                                                                     {"turn-0", "", false}}));

  pending(std::nullopt);
  EXPECT_EQ(list->lastBackCaseResult,
            (std::pair<std::string, std::string>{"已提交", "这条记录已经进入反馈样本库。"}));
  pending(platform::Error{"TavikBackCase", 413, "这条录音太大，先提交文本和日志。"});
  EXPECT_EQ(list->lastBackCaseResult,
            (std::pair<std::string, std::string>{"提交失败", "这条录音太大，先提交文本和日志。"}));

  // The feedback button opens the sheet for its row; a list gone by the result shows nothing.
  list->showFeedback(list->rowView(1)->feedbackButton);
  ASSERT_TRUE(list->backCaseSheet);
  EXPECT_EQ(list->selectedRowIndex, 1);
  EXPECT_NE(plainLog().find("history feedback open row=1"), std::string::npos);
  list->backCaseSheet->reject();
  list.reset();
  pending(std::nullopt);
}

}  // namespace
}  // namespace tavik
