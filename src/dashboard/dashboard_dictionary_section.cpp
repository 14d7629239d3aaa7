// The dictionary section of the dashboard: the input card, the grid of terms and the reason popover.
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "dashboard/dictionary_grid_view.h"
#include "dashboard/dictionary_term_button.h"
#include "hud/dashboard_palette.h"
#include "hud/line_limited_label.h"
#include "platform/files.h"

namespace tavik {
namespace {

constexpr const char* kSignInFirstStatus = "请先登录。登录后才能维护你的个人词典。";
constexpr int kReasonPopoverWidth = 320;
constexpr int kReasonPopoverHeight = 178;

const QColor& kindColor(bool manual) {
  return manual ? paletteAccentBlueColor() : paletteSuccessGreenColor();
}

}  // namespace

TavikDictionaryTermButton::TavikDictionaryTermButton(TavikDictionaryTerm term, QWidget* parent)
    : QPushButton(parent),
      dictionaryTerm(std::move(term)),
      manual(isManualDictionarySource(dictionaryTerm->source)) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(42);
  setFont(systemFont(14, FontWeight::semibold));
  setText(QStringLiteral("   ") + QString::fromUtf8(marker()) + QStringLiteral("  ") +
          qs(dictionaryTerm->term));
  setToolTip(qs(dictionaryTerm->term));
}

void TavikDictionaryTermButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(path, QColor::fromRgbF(1, 1, 1, isDown() ? 0.9f : 0.68f));
  painter.setPen(QPen(paletteCardBorderColor(), 1));
  painter.drawPath(path);
  painter.setFont(font());
  const QString prefix = QStringLiteral("   ") + QString::fromUtf8(marker()) + QStringLiteral("  ");
  const QFontMetrics metrics(font());
  const double baseline = (height() + metrics.ascent() - metrics.descent()) / 2.0;
  painter.setPen(kindColor(manual));
  painter.drawText(QPointF(0, baseline), prefix);
  const int left = metrics.horizontalAdvance(prefix);
  painter.setPen(paletteInkColor());
  painter.drawText(QPointF(left, baseline),
                   metrics.elidedText(qs(dictionaryTerm->term), Qt::ElideRight, width() - left - 10));
}

QWidget* TavikDashboardWindowController::buildDictionarySection() {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(
      makeSectionHeader("用户词典", "把你常说的产品名、项目名和人名记下来，Tavik 会越用越贴合你。"));
  layout->addSpacing(24);

  auto* input = new TavikCardView(paletteCardColor(), 18);
  input->setFixedHeight(96);
  auto* inputLayout = new QVBoxLayout(input);
  inputLayout->setContentsMargins(18, 8, 18, 8);
  inputLayout->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  dictionaryField->setPlaceholderText(QStringLiteral("添加一个词，比如 Tavik、项目名或人名"));
  dictionaryField->setFont(systemFont(14, FontWeight::regular));
  dictionaryField->setFixedHeight(34);
  row->addWidget(dictionaryField, 1);
  QPushButton* add = makePrimaryButton("添加", [this] { addDictionaryTermPressed(); });
  add->setFixedWidth(80);
  row->addWidget(add);
  inputLayout->addLayout(row);
  inputLayout->addWidget(dictionaryStatusLabel, 1);
  layout->addWidget(input);
  layout->addSpacing(16);

  auto* frame = new TavikCardView(paletteCardColor(), 18);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  dictionaryGrid = new TavikDictionaryGridView(*scroll);
  dictionaryGrid->onTermPressed = [this](const TavikDictionaryTerm& term, QWidget& button) {
    showDictionaryTermReason(term, button);
  };
  scroll->viewport()->setAutoFillBackground(false);
  frameLayout->addWidget(scroll);
  layout->addWidget(frame, 1);
  return section;
}

void TavikDashboardWindowController::renderDictionary() {
  // Read on the store's queue like the figures and the list: the terms wait there behind whatever read is
  // under way (at launch, the figures' read far back in a long history), and the window must not. The store
  // hands back the same terms while the dictionary does not change, and the grid then makes nothing.
  // A file that is there but could not be read loads as no terms: whether it read is asked beside the terms,
  // so an unread dictionary is never shown as an empty one.
  // A file that did not decode and was set aside by a save (at launch, the account's terms merged in) leaves
  // only what the save wrote: the person is told where the rest went, the same way.
  struct FileState {
    bool unread = false;
    bool undecoded = false;
    std::optional<platform::Path> setAside;
  };
  auto state = std::make_shared<FileState>();
  readInBackground<std::shared_ptr<const TavikDataStore::DictionaryTerms>>(
      &TavikDashboardWindowController::dictionaryReadGeneration_,
      [state](TavikDataStore& store) {
        auto terms = store.dictionaryTerms();
        state->unread = store.dictionaryFileUnread();
        state->undecoded = store.dictionaryFileUndecoded();
        state->setAside = store.dictionarySetAside();
        return terms;
      },
      [state](TavikDashboardWindowController& self, const TavikAccountSession&,
              std::shared_ptr<const TavikDataStore::DictionaryTerms> terms) {
        if (state->unread) {
          self.showDictionaryFileNote("词典文件读不出来，已原样保留；这里暂时显示不了其中的词，请稍后再试。",
                                      false);
          return;
        }
        const bool anyTerms = !terms->terms.empty();
        self.showDictionaryTerms(std::move(terms));
        // What does not decode now is told before what an earlier save set aside: it is what the file holds.
        if (state->undecoded) {
          self.showDictionaryFileNote("词典文件有读不出的内容，已原样保留；这里只显示其余的词。", anyTerms);
        } else if (state->setAside) {
          self.showDictionaryFileNote("词典文件有读不出的内容，已另存为 " +
                                          state->setAside->filename().string() +
                                          "（在词典文件旁）；这里只显示其余的词。",
                                      anyTerms);
        }
      });
}

void TavikDashboardWindowController::showDictionaryFileNote(const std::string& why, bool withTerms) {
  // In place of a count (which would be none, or only what is left) or nothing; what an add just said stays.
  const std::string current = dictionaryStatusLabel->text().toStdString();
  if (dictionaryStatusAcceptsCount(current) || current == dictionaryCountStatus(0) ||
      text::startsWith(current, "已加载 ") || text::startsWith(current, "词典文件")) {
    dictionaryStatusLabel->setText(qs(why));
    setLabelColor(*dictionaryStatusLabel, paletteMutedInkColor());
  }
  if (!withTerms)
    dictionaryGrid->showMessage(makeLabel(why, 13, FontWeight::regular, paletteMutedInkColor(), true));
}

void TavikDashboardWindowController::showDictionaryTerms(
    std::shared_ptr<const TavikDataStore::DictionaryTerms> terms) {
  updateDictionaryStatus(terms->terms.size());
  if (terms->terms.empty()) {
    dictionaryGrid->showMessage(makeLabel("还没有词典词。你可以先手动添加几个最常说、最容易被听错的词。", 13,
                                          FontWeight::regular, paletteMutedInkColor(), true));
    return;
  }
  dictionaryGrid->setTerms(std::move(terms));
}

void TavikDashboardWindowController::updateDictionaryStatus(size_t termCount) {
  if (!currentSession()) return;
  if (!dictionaryStatusAcceptsCount(dictionaryStatusLabel->text().toStdString())) return;
  dictionaryStatusLabel->setText(qs(dictionaryCountStatus(termCount)));
  setLabelColor(*dictionaryStatusLabel, paletteMutedInkColor());
}

void TavikDashboardWindowController::addDictionaryTermPressed() {
  addDictionaryTerm();
}

void TavikDashboardWindowController::addDictionaryTerm() {
  auto status = [this](const std::string& text, const QColor& color) {
    dictionaryStatusLabel->setText(qs(text));
    setLabelColor(*dictionaryStatusLabel, color);
  };
  if (!currentSession()) {
    status(kSignInFirstStatus, paletteMutedInkColor());
    selectSection(TavikDashboardSection::account);
    if (collaborators_.beep) collaborators_.beep();
    return;
  }
  const std::string term = text::trim(dictionaryField->text().toStdString());
  if (term.empty()) {
    status("先输入一个词。", paletteMutedInkColor());
    return;
  }
  // The save rewrites the whole file on the store's queue; the window does not wait for it, and the line
  // says how it went once it has.
  status("正在加入：" + term + "…", paletteMutedInkColor());
  QPointer<QLabel> label = dictionaryStatusLabel;
  dataStore().addDictionaryTerm(term, "manual", std::string("用户在 Tavik 面板手动添加"),
                                [this, label, term](const platform::Expected<TavikDictionaryTerm>& stored) {
                                  if (label) dictionaryTermAdded(term, stored);
                                });
}

void TavikDashboardWindowController::dictionaryTermAdded(
    const std::string& term, const platform::Expected<TavikDictionaryTerm>& stored) {
  auto status = [this](const std::string& text, const QColor& color) {
    dictionaryStatusLabel->setText(qs(text));
    setLabelColor(*dictionaryStatusLabel, color);
  };
  if (!stored) {
    // Not saved: the field keeps the term for another try, and the line says why.
    status(stored.error().code == kDictionaryNotSaved
               ? "没能加入：" + term + "，词典没有保存（" + stored.error().message + "）。请稍后再试。"
           : stored.error().message == "这个词不适合加入词典" ? "这个词太短、太常见或格式不适合加入词典。"
                                                              : stored.error().message + "。",
           paletteMutedInkColor());
    if (collaborators_.beep) collaborators_.beep();
    return;
  }
  // The field keeps what was typed since the click; the term added goes.
  if (text::trim(dictionaryField->text().toStdString()) == term) dictionaryField->clear();
  status("已加入：" + stored->term + "。后续会更贴近你的说法。", paletteSuccessGreenColor());
  refresh();
}

void TavikDashboardWindowController::showDictionaryTermReason(const TavikDictionaryTerm& term,
                                                              QWidget& anchor) {
  if (dictionaryReasonPopover != nullptr) dictionaryReasonPopover->deleteLater();
  const bool manual = isManualDictionarySource(term.source);
  auto* popover = new TavikCardView(paletteCardColor(), 12, &window());
  auto* stack = new QVBoxLayout(popover);
  stack->setContentsMargins(18, 16, 18, 16);
  stack->setSpacing(8);
  // The term and the reason show whole lines, two and four at most, ending in "…" with the whole text as the
  // tool tip when they need more: a long Latin term does not run off the edge, a long reason is not sliced.
  stack->addWidget(makeLineLimitedLabel(term.term, 2, 18, FontWeight::semibold, paletteInkColor()));
  stack->addWidget(
      makeLabel(manual ? "手动添加" : "自动学习", 12, FontWeight::semibold, kindColor(manual), true));
  stack->addWidget(makeLabel("添加时间：" + formatHistoryTimestamp(term.createdAtMs), 12, FontWeight::regular,
                             paletteMutedInkColor(), true));
  stack->addWidget(makeLabel(
      "最近更新：" + formatHistoryTimestamp(term.updatedAtMs) + " · " + std::to_string(term.count) + " 次",
      12, FontWeight::regular, paletteMutedInkColor(), true));
  stack->addWidget(makeLineLimitedLabel("原因：" + dictionaryReasonText(term.reason), 4, 12,
                                        FontWeight::regular, paletteMutedInkColor()));
  stack->addStretch(1);
  // 320 wide and at least 178 tall, taller when the lines shown need it, never taller than the window.
  const int height = std::max(kReasonPopoverHeight, stack->totalHeightForWidth(kReasonPopoverWidth));
  popover->setFixedSize(kReasonPopoverWidth, std::min(height, window().height() - 24));
  QPoint at = anchor.mapTo(&window(), QPoint(0, anchor.height() + 6));
  at.setX(std::min(at.x(), window().width() - popover->width() - 12));
  at.setY(std::min(at.y(), window().height() - popover->height() - 12));
  popover->move(at);
  popover->show();
  popover->raise();
  dictionaryReasonPopover = popover;
}

}  // namespace tavik
