#include "history/history_detail_view_controller.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/developer_reports/history_texts.h"
#include "core/developer_reports/pipeline_report.h"
#include "core/developer_reports/process_log.h"
#include "core/display_formats.h"
#include "hud/plain_text_edit.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

QColor whiteWithAlpha(double alpha) {
  return QColor::fromRgbF(1, 1, 1, alpha);
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

// What is not a success: a stage that fell back, a status that is no success.
const QColor kSystemOrange(255, 149, 0);

// A wrapping, selectable, read-only label.
QLabel* makeBodyLabel(const std::string& text, double points, FontWeight weight, const QColor& color) {
  QLabel* label = makeLabel(text.empty() ? std::string("-") : text, points, weight, color, true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// At most `lines` lines of `text` ("-" when empty), the last ending in "…" when it needs more.
QLabel* makeCellLabel(const std::string& text, int lines, double points, FontWeight weight,
                      const QColor& color) {
  return makeLineLimitedLabel(text.empty() ? std::string("-") : text, lines, points, weight, color);
}

QFont monospacedFont(double points) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  return font;
}

}  // namespace

TavikHistoryDetailViewController::TavikHistoryDetailViewController(TavikHistoryEntry entryValue,
                                                                   bool includesDeveloper,
                                                                   TavikDeveloperDiagnosticsStore* store,
                                                                   QWidget* parent)
    : QWidget(parent),
      entry(std::move(entryValue)),
      includesDeveloperDiagnostics(includesDeveloper),
      store_(store) {
  loadView();
}

QSize TavikHistoryDetailViewController::rootSize(bool includesDeveloper) {
  return includesDeveloper ? QSize(860, 820) : QSize(680, 620);
}

std::string TavikHistoryDetailViewController::appSceneLine() const {
  return historyAppSceneLine(entry);
}

void TavikHistoryDetailViewController::loadView() {
  resize(rootSize(includesDeveloperDiagnostics));
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, paletteCardColor());
  setPalette(background);

  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(false);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeTransparent(*scroll->viewport());
  scroll->viewport()->installEventFilter(this);
  auto* rootLayout = new QVBoxLayout(this);
  rootLayout->setContentsMargins(0, 0, 0, 0);
  rootLayout->addWidget(scroll);

  auto* stack = new QWidget;
  makeTransparent(*stack);
  stackLayout_ = new QVBoxLayout(stack);
  stackLayout_->setSpacing(14);
  stackLayout_->setContentsMargins(28, 24, 28, 28);
  stackLayout_->addStretch(1);  // cards keep their heights and sit at the top
  scroll->setWidget(stack);
  contentStack = stack;

  addCard(makeHeader());
  addCard(makeHistoryTextCard("最终文本", entry.finalText, true));
  if (includesDeveloperDiagnostics) addCard(makeHistoryTextCard("原始识别", entry.rawText, false));
  addCard(makeFigureGrid());
  addCard(makeInfoCard());

  if (!includesDeveloperDiagnostics) return;
  auto* loading = new TavikCardView(whiteWithAlpha(0.48), 14);
  auto* loadingLayout = new QVBoxLayout(loading);
  loadingLayout->setContentsMargins(16, 16, 16, 16);
  loadingLayout->addWidget(
      makeLabel("正在加载完整处理链路...", 12.5, FontWeight::medium, paletteMutedInkColor(), true));
  developerLoadingBlock = loading;
  addCard(loading);
  loadDeveloperDiagnosticsIfNeeded();
}

void TavikHistoryDetailViewController::addCard(QWidget* card) {
  stackLayout_->insertWidget(stackLayout_->count() - 1, card);
  card->show();  // a card added to a shown stack would otherwise only show on the next event loop pass
}

QWidget* TavikHistoryDetailViewController::makeHeader() const {
  auto* block = new QWidget;
  auto* header = new QVBoxLayout(block);
  header->setContentsMargins(0, 0, 0, 2);
  header->setSpacing(8);
  header->addWidget(makeLabel("输入详情", 22, FontWeight::semibold, paletteInkColor(), true));

  auto* meta = new QHBoxLayout;
  meta->setSpacing(10);
  const std::string app = entry.appName.empty() ? std::string("Unknown App") : entry.appName;
  meta->addWidget(makeLabel(formatHistoryTimestamp(entry.createdAtMs) + " · " + app, 12, FontWeight::medium,
                            paletteMutedInkColor(), true),
                  0, Qt::AlignVCenter);
  // Green only for a success: a failed outcome ("已输入原文", "没有回答") never looks like one.
  const QColor& statusColor =
      historyStatusIsSuccess(entry.status) ? paletteSuccessGreenColor() : kSystemOrange;
  auto* badge = new TavikCardView(withAlpha(statusColor, 0.12), 8);
  badge->borderColor = Qt::transparent;
  badge->shadowOpacity = 0;
  badge->setFixedHeight(24);
  badge->setMinimumWidth(62);
  auto* badgeLayout = new QHBoxLayout(badge);
  badgeLayout->setContentsMargins(10, 0, 10, 0);
  QLabel* status = makeLabel(historyStatusLabel(entry.status), 11, FontWeight::semibold, statusColor);
  status->setAlignment(Qt::AlignCenter);
  badgeLayout->addWidget(status, 0, Qt::AlignVCenter);
  meta->addWidget(badge, 0, Qt::AlignVCenter);
  meta->addStretch(1);
  header->addLayout(meta);
  return block;
}

QWidget* TavikHistoryDetailViewController::makeFigureGrid() const {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(10);
  layout->setVerticalSpacing(10);
  const std::pair<std::string, std::string> cells[] = {
      {"录音", formatDurationMs(entry.recordingMs)},
      {"处理", formatDurationMs(entry.stopToPasteMs)},
      {"字数", std::to_string(entry.finalChars)},
      {"模式", historyModeDisplayName(entry.mode)},
  };
  int column = 0;
  for (const auto& [title, value] : cells) {
    layout->addWidget(makeHistoryMetricCell(title, value), 0, column);
    layout->setColumnStretch(column++, 1);
  }
  return grid;
}

QWidget* TavikHistoryDetailViewController::makeInfoCard() const {
  auto* card = new TavikCardView(whiteWithAlpha(0.5), 14);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(16, 12, 16, 12);
  rows->setSpacing(2);
  rows->addWidget(makeHistoryInfoRow("使用位置", appSceneLine()));
  // Only a recording still on disk counts as kept: a path whose file was cleaned up is not.
  rows->addWidget(makeHistoryInfoRow("录音", historyRecordingExists(entry) ? "已保存在本机" : "未保存录音"));
  rows->addWidget(makeHistoryInfoRow("数据", "文本记录按账号同步，录音文件不上传"));
  return card;
}

TavikCardView* TavikHistoryDetailViewController::makeHistoryTextCard(const std::string& title,
                                                                     const std::string& text,
                                                                     bool emphasized) {
  auto* card = new TavikCardView(whiteWithAlpha(emphasized ? 0.78 : 0.48), 14);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(8);
  layout->addWidget(makeLabel(title, 11.5, FontWeight::semibold, paletteMutedInkColor(), true));
  layout->addWidget(emphasized ? makeBodyLabel(text, 14, FontWeight::medium, paletteInkColor())
                               : makeBodyLabel(text, 13, FontWeight::regular, paletteMutedInkColor()));
  return card;
}

TavikCardView* TavikHistoryDetailViewController::makeHistoryMetricCell(const std::string& title,
                                                                       const std::string& value) {
  auto* cell = new TavikCardView(whiteWithAlpha(0.58), 12);
  cell->setFixedHeight(62);
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(14, 11, 14, 0);
  layout->setSpacing(5);
  layout->addWidget(makeLabel(title, 11, FontWeight::semibold, paletteMutedInkColor(), true));
  layout->addWidget(makeLabel(value, 15, FontWeight::semibold, paletteInkColor(), true));
  layout->addStretch(1);
  return cell;
}

QWidget* TavikHistoryDetailViewController::makeHistoryInfoRow(const std::string& title,
                                                              const std::string& value) {
  auto* row = new QWidget;
  row->setMinimumHeight(36);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 4, 8);
  layout->setSpacing(12);
  QLabel* titleLabel = makeLabel(title, 11.5, FontWeight::semibold, paletteMutedInkColor(), true);
  titleLabel->setFixedWidth(72);
  titleLabel->setContentsMargins(0, 2, 0, 0);
  layout->addWidget(titleLabel, 0, Qt::AlignTop);
  // At most three lines, shown whole (a longer value ends in "…").
  QLabel* valueLabel = makeCellLabel(value, 3, 12.5, FontWeight::medium, paletteInkColor());
  valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(valueLabel, 1, Qt::AlignTop);
  return row;
}

TavikCardView* TavikHistoryDetailViewController::makeDeveloperStageCell(const std::string& title,
                                                                        const std::string& status,
                                                                        const std::string& detail,
                                                                        const QColor& color) {
  auto* cell = new TavikCardView(withAlpha(color, 0.1), 12);
  // 76 high, or taller when the detail's two lines need it (an insert method as the turn recorded it, such
  // as "paste-at-cursor-target-activate · focused-text-role", takes both): the row's cells share the height.
  cell->setMinimumHeight(76);
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(12, 10, 12, 8);
  layout->setSpacing(0);
  layout->addWidget(makeLabel(title, 10.5, FontWeight::semibold, paletteMutedInkColor(), true));
  layout->addSpacing(5);
  layout->addWidget(makeLabel(status, 13.5, FontWeight::semibold, paletteInkColor(), true));
  layout->addSpacing(4);
  layout->addWidget(makeCellLabel(detail, 2, 10.5, FontWeight::regular, paletteMutedInkColor()));
  layout->addStretch(1);
  return cell;
}

QWidget* TavikHistoryDetailViewController::makeDeveloperPipelineSummaryCard(
    const AnyValue::Map& metrics) const {
  const DeveloperPipelineSummary summary = developerPipelineSummary(entry, metrics);
  auto* card = new TavikCardView(whiteWithAlpha(0.6), 14);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->setSpacing(0);
  layout->addWidget(makeLabel("处理链路", 14, FontWeight::semibold, paletteInkColor(), true));
  layout->addSpacing(5);
  layout->addWidget(makeLabel("仅主账号可见，快速确认这一条有没有经过 ASR、后处理模型、词典和粘贴。", 11.5,
                              FontWeight::regular, paletteMutedInkColor(), true));
  layout->addSpacing(14);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  grid->addWidget(makeDeveloperStageCell("ASR", summary.asrStatus, summary.asrDetail,
                                         summary.asrOK ? paletteSuccessGreenColor() : kSystemOrange),
                  0, 0);
  grid->addWidget(makeDeveloperStageCell("大模型", summary.llmStatus, summary.llmDetail,
                                         summary.llmOK ? paletteSuccessGreenColor() : kSystemOrange),
                  0, 1);
  grid->addWidget(makeDeveloperStageCell("词典", summary.dictionaryStatus, summary.dictionaryDetail,
                                         paletteAccentBlueColor()),
                  0, 2);
  grid->addWidget(makeDeveloperStageCell("粘贴", summary.pasteStatus, summary.pasteDetail,
                                         summary.pasteOK ? paletteSuccessGreenColor() : kSystemOrange),
                  0, 3);
  for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, 1);
  layout->addLayout(grid);
  layout->addSpacing(12);

  auto* rows = new QVBoxLayout;
  rows->setSpacing(2);
  const std::pair<const char*, const std::string*> rowTexts[] = {
      {"ASR 路径", &summary.asrProvider}, {"ASR 耗时", &summary.asrDuration},
      {"模型路径", &summary.llmProvider}, {"模型耗时", &summary.llmDuration},
      {"模型等待", &summary.llmTimeout},  {"最终来源", &summary.finalProvider}};
  for (const auto& [title, value] : rowTexts) rows->addWidget(makeHistoryInfoRow(title, *value));
  layout->addLayout(rows);
  return card;
}

TavikCardView* TavikHistoryDetailViewController::makeDeveloperTextCard(
    bool report, const std::string& text, bool empty, QPointer<QPlainTextEdit>& textView) const {
  auto* card = new TavikCardView(whiteWithAlpha(report ? 0.68 : 0.56), 14);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 14, 0, 12);
  layout->setSpacing(0);
  QLabel* title = makeLabel(report ? "完整链路详情" : "原始开发日志", report ? 15 : 14, FontWeight::semibold,
                            paletteInkColor(), true);
  title->setContentsMargins(16, 0, 16, 0);
  layout->addWidget(title);
  layout->addSpacing(5);
  QLabel* caption =
      makeLabel(report ? "仅 zqv 主账号可见。这里用用户视角说明这一条从录音到最终输入发生了什么。"
                       : "仅主账号可见，保留原始字段用于必要时追查。日常先看上面的完整链路详情。",
                11.5, FontWeight::regular, paletteMutedInkColor(), true);
  caption->setContentsMargins(16, 0, 16, 0);
  layout->addWidget(caption);
  layout->addSpacing(10);

  auto* view = new PlainTextEdit;
  view->setReadOnly(true);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setFrameShape(QFrame::NoFrame);
  view->setFont(monospacedFont(report ? 11.2 : 11));
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view->viewport()->setAutoFillBackground(false);
  // Text container inset 12 horizontally and 10 vertically.
  view->setStyleSheet("QPlainTextEdit { background: transparent; padding: 10px 12px; }");
  QPalette colors = view->palette();
  colors.setColor(QPalette::Text, paletteInkColor());
  view->setPalette(colors);
  view->document()->setDocumentMargin(0);
  view->setPlainText(QString::fromStdString(text));
  view->setFixedHeight(report ? (empty ? 180 : 620) : (empty ? 112 : 430));
  textView = view;
  auto* inset = new QHBoxLayout;
  inset->setContentsMargins(12, 0, 12, 0);
  inset->addWidget(view);
  layout->addLayout(inset);
  return card;
}

void TavikHistoryDetailViewController::loadDeveloperDiagnosticsIfNeeded() {
  if (!includesDeveloperDiagnostics || developerDiagnosticsLoading) return;
  developerDiagnosticsLoading = true;
  TavikDeveloperDiagnosticsStore* store =
      store_ != nullptr ? store_ : &TavikDeveloperDiagnosticsStore::shared();
  // The read runs on the store's own queue, serialised with its other users; the main thread never waits.
  // Only the main queue's hand-off refers to the controller, weakly.
  QPointer<TavikHistoryDetailViewController> weakSelf(this);
  store->queue().async([store, turnID = entry.id, weakSelf] {
    TavikTurnDiagnostics diagnostics = store->load(turnID);
    platform::DispatchQueue::main().async([weakSelf, diagnostics = std::move(diagnostics)] {
      if (weakSelf) weakSelf->showDeveloperDiagnostics(diagnostics);
    });
  });
}

void TavikHistoryDetailViewController::showDeveloperDiagnostics(const TavikTurnDiagnostics& diagnostics) {
  if (!contentStack) return;
  if (developerLoadingBlock) {
    stackLayout_->removeWidget(developerLoadingBlock);
    delete developerLoadingBlock.data();
  }
  const bool empty = diagnostics.metrics.empty() && diagnostics.events.empty();
  addCard(makeDeveloperPipelineSummaryCard(diagnostics.metrics));
  addCard(makeDeveloperTextCard(true, developerPipelineReport(entry, diagnostics.metrics, diagnostics.events),
                                empty, developerReportTextView));
  addCard(makeDeveloperTextCard(false, localProcessLog(entry, diagnostics.metrics, diagnostics.events), empty,
                                developerLogTextView));
  layoutContent();
}

void TavikHistoryDetailViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

bool TavikHistoryDetailViewController::eventFilter(QObject* watched, QEvent* event) {
  // The viewport takes its size from the root layout after this view's own resize: the stack follows it, or
  // a popover sized before it was shown keeps a stack as narrow as the viewport was then.
  if (scroll_ != nullptr && watched == scroll_->viewport() && event->type() == QEvent::Resize)
    layoutContent();
  return QWidget::eventFilter(watched, event);
}

void TavikHistoryDetailViewController::layoutContent() {
  // The stack is as wide as the visible area and as tall as its cards need (at least the visible height).
  const int width = scroll_->viewport()->width();
  const int needed = stackLayout_->hasHeightForWidth() ? stackLayout_->totalHeightForWidth(width)
                                                       : stackLayout_->totalMinimumSize().height();
  contentStack->resize(width, std::max(needed, scroll_->viewport()->height()));
}

}  // namespace tavik
