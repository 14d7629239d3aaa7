// The onboarding panel's render pass and what it builds: the page column, the keyboard card and picture, and
// the live practice card.
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "hud/dashboard_palette.h"
#include "hud/wrapped_text.h"
#include "onboarding/onboarding_page_views.h"
#include "onboarding/onboarding_panel.h"

namespace tavik {
namespace {

constexpr double kPracticeFocusDelay = 0.12;

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

std::string layoutName(TavikKeyboardLayoutKind kind) {
  switch (kind) {
    case TavikKeyboardLayoutKind::ansi:
      return "ANSI";
    case TavikKeyboardLayoutKind::iso:
      return "ISO";
    case TavikKeyboardLayoutKind::jis:
      return "JIS";
    case TavikKeyboardLayoutKind::unknown:
      break;
  }
  return "通用";
}

// The keyboard card of the shortcuts page: title and detail at the top left, the picture centred 18 below the
// card's centre, 94 % of its width and 300 high.
class KeyboardCard : public TavikLayerView {
 public:
  KeyboardCard(QLabel* title, QLabel* detail, QWidget* picture)
      : title_(title), detail_(detail), picture_(picture) {
    title->setParent(this);
    detail->setParent(this);
    picture->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int textWidth = std::max(width() - 56, 0);
    const int titleHeight = std::max(title_->heightForWidth(textWidth), title_->sizeHint().height());
    title_->setGeometry(28, 26, textWidth, titleHeight);
    detail_->setGeometry(28, 26 + titleHeight + 5, textWidth, detail_->sizeHint().height());
    const int pictureWidth = static_cast<int>(std::lround(width() * 0.94));
    picture_->setGeometry((width() - pictureWidth) / 2, height() / 2 + 18 - 150, pictureWidth, 300);
  }

 private:
  QLabel* title_;
  QLabel* detail_;
  QWidget* picture_;
};

// The width, at most `width`, at which the wrapped text does not leave one character (with its punctuation)
// alone on its last line: "吧。" under a full line reads as a mistake, so the line before gives one up.
int widthWithoutALoneLastCharacter(const QLabel& label, int width) {
  const int step = QFontMetrics(label.font()).averageCharWidth();
  for (int candidate = width; candidate > width / 2; candidate -= step) {
    if (!leavesALoneLastCharacter(label.text(), label.font(), candidate)) return candidate;
  }
  return width;
}

// A step button's look: the current page's in ink and bold, the others muted. Restyled only when that
// changes: the style draws a button's bevel once per palette and keeps the image in the process's pixmap
// cache, and a coach step renders the page again at every shortcut the user tries, so a new palette (or
// style sheet) per render kept nine more images per Fn tap.
void styleStepButton(QPushButton& button, bool current) {
  const QVariant styled = button.property("tavikCurrentStep");
  if (styled.isValid() && styled.toBool() == current) return;
  button.setProperty("tavikCurrentStep", current);
  button.setFont(systemFont(12, current ? FontWeight::bold : FontWeight::semibold));
  QPalette palette = button.palette();
  palette.setColor(QPalette::ButtonText, current ? paletteInkColor() : paletteMutedInkColor());
  button.setPalette(palette);
}

void focusPracticeTextView(QPointer<TavikOnboardingPanel> panel, QPointer<TavikPlainTextView> textView,
                           const GuidePage& page) {
  if (!panel || !textView) return;
  textView->setFocus(Qt::OtherFocusReason);
  const QString text = textView->toPlainText();
  if (page.selectedText) {
    const int found = text.indexOf(QString::fromStdString(*page.selectedText), 0, Qt::CaseSensitive);
    if (found >= 0) {
      QTextCursor cursor = textView->textCursor();
      cursor.setPosition(found);
      cursor.setPosition(found + static_cast<int>(QString::fromStdString(*page.selectedText).size()),
                         QTextCursor::KeepAnchor);
      textView->setTextCursor(cursor);
      textView->ensureCursorVisible();
      return;
    }
  }
  QTextCursor cursor = textView->textCursor();
  cursor.setPosition(static_cast<int>(text.size()));  // UTF-16 units, as the view counts
  textView->setTextCursor(cursor);
}

}  // namespace

void TavikOnboardingPanel::renderPage() {
  const std::vector<GuidePage>& pages = state_->pages();
  if (state_->pageIndex < 0 || state_->pageIndex >= static_cast<int>(pages.size())) return;
  const GuidePage page = pages[static_cast<size_t>(state_->pageIndex)];

  releasePracticeGlobalsOfThisPanel();
  livePracticeTextView = nullptr;
  state_->cancelShortcutFlashes();
  if (page.kind == OnboardingPageKind::practice) state_->selectedShortcutDemo = std::nullopt;
  shortcutDemoRows.clear();
  state_->resetPageState();
  keyboardKeyViews.clear();

  replaceContent(*leftContainer, makeGuideColumn(page));
  replaceContent(*rightContainer,
                 page.kind == OnboardingPageKind::practice ? makePracticeCard(page) : makeKeyboardCard());

  state_->setTargetKeyboardHighlights(state_->pageTargetKeys(page));

  pageIndicatorLabel->setText(QStringLiteral("第 %1 / %2 页").arg(state_->pageIndex + 1).arg(pages.size()));
  previousButton->setEnabled(state_->pageIndex > 0);
  if (page.kind == OnboardingPageKind::practice) {
    nextButton->setText(QStringLiteral("跳过 / 下一步"));
  } else {
    const bool coaching = state_->isCoachingCurrentPage() &&
                          state_->shortcutCoachNextIndex < static_cast<int>(kAllShortcutDemos.size());
    nextButton->setText(coaching ? QStringLiteral("下一步") : QStringLiteral("继续"));
  }
  const bool last = state_->pageIndex == static_cast<int>(pages.size()) - 1;
  nextButton->setVisible(!last);
  finishButton->setVisible(last);
  for (size_t i = 0; i < stepButtons.size() && i < pages.size(); ++i) {
    stepButtons[i]->setText(qs(pages[i].tab));
    styleStepButton(*stepButtons[i], static_cast<int>(i) == state_->pageIndex);
  }

  if (livePracticeTextView) {
    QPointer<TavikOnboardingPanel> panel(this);
    QPointer<TavikPlainTextView> textView = livePracticeTextView;
    platform::DispatchQueue::main().asyncAfter(
        kPracticeFocusDelay, [panel, textView, page] { focusPracticeTextView(panel, textView, page); });
  }
  enforceFixedSize();
  if (page.kind == OnboardingPageKind::shortcuts) {
    OnboardingPanelState::setShortcutPracticePanel(state_);
  } else {
    OnboardingPanelState::clearShortcutPracticePanel(state_.get());
  }
}

void TavikOnboardingPanel::refreshKeyHighlights() {
  for (auto& [identifier, views] : keyboardKeyViews) {
    const OnboardingPanelState::KeyLook look = state_->keyHighlightLook(identifier);
    for (const QPointer<TavikKeyboardKeyView>& view : views) {
      if (!view) continue;
      styleKeyboardKeyView(*view, look.state);
      view->alphaValue = look.alpha;
      view->update();
    }
  }
}

// ---- Keyboard picture

QWidget* TavikOnboardingPanel::makeKeyboardPicture(bool compact, bool cropsToFocus,
                                                   const KeyIdentifierSet& cropKeyIDs,
                                                   TavikKeyboardCropMode cropMode, bool flexibleHeight) {
  const TavikKeyboardLayoutSpec& spec = TavikKeyboardLayoutSpec::forKind(state_->keyboardProfile.layoutKind);
  const double padding = compact ? 2 : 14;
  std::vector<std::pair<TavikKeyboardKeySpec, TavikKeyboardKeyView*>> keyViews;
  for (const TavikKeyboardKeySpec& key : spec.keys) {
    TavikKeyboardKeyView* view = nullptr;
    if (!key.id) {
      view = makeKeyboardKeyView(key.title, KeyHighlightState::normal, compact);
      if (compact) view->alphaValue = 0.86;
    } else {
      const std::string& id = *key.id;
      const bool pressed =
          state_->pressedKeyHighlights.contains(id) || state_->pressedModifierHighlights.contains(id);
      const bool target = state_->targetKeyboardHighlights.contains(id);
      view = makeKeyboardKeyView(key.title,
                                 pressed ? KeyHighlightState::pressed
                                         : (target ? KeyHighlightState::target : KeyHighlightState::normal),
                                 compact);
      if (compact) view->alphaValue = (pressed || target) ? 1.0 : 0.86;
      keyboardKeyViews[id].push_back(view);
    }
    keyViews.emplace_back(key, view);
  }
  auto* canvas =
      new TavikKeyboardCanvasView(spec, padding, cropKeyIDs, cropsToFocus, cropMode, std::move(keyViews));
  auto* container = new TavikKeyboardPictureView(canvas, compact);
  if (!flexibleHeight) container->setFixedHeight(compact ? 112 : 300);
  return container;
}

QWidget* TavikOnboardingPanel::makeKeyboardCard() {
  const TavikKeyboardProfile& profile = state_->keyboardProfile;
  const std::string layout = layoutName(profile.layoutKind);
  const std::string model = profile.prefersBuiltInKeyboard ? "MacBook" : "外接 Mac";
  std::string detail = "系统识别：" + layout + " 布局";
  if (!profile.modelIdentifier.empty()) detail += " · " + profile.modelIdentifier;
  detail += " · 点击左侧入口后，蓝色会显示对应键位";
  QLabel* title =
      makeOnboardingLabel(model + " " + layout + " 键盘", 16, FontWeight::semibold, paletteInkColor(), 0);
  QLabel* detailLabel = makeOnboardingLabel(detail, 11.5, FontWeight::medium, paletteMutedInkColor(), 1);
  QWidget* picture = makeKeyboardPicture(false, false, {}, TavikKeyboardCropMode::fitTargets, false);
  auto* card = new KeyboardCard(title, detailLabel, picture);
  card->backgroundColor = withAlpha(paletteSoftSurfaceColor(), 0.55);
  card->cornerRadius = 22;
  card->setObjectName(QStringLiteral("keyboardCard"));
  return card;
}

// ---- Live practice card

QWidget* TavikOnboardingPanel::makePracticeCard(const GuidePage& page) {
  auto* field = new TavikPlainTextView;
  field->setPlainText(qs(page.beforeText.value_or("")));
  field->setReadOnly(false);
  field->setUndoRedoEnabled(true);
  field->setFont(systemFont(16, FontWeight::medium));
  field->setFrameShape(QFrame::NoFrame);
  field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field->document()->setDocumentMargin(0);
  field->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: rgba(255,255,255,230); color: %1; "
                     "border: 1px solid rgba(0,0,0,18); border-radius: 16px; padding: 12px 14px; }")
          .arg(paletteInkColor().name()));
  QPointer<TavikOnboardingPanel> weakPanel(this);
  QObject::connect(field, &QPlainTextEdit::textChanged, this, [this, field] { textDidChange(field); });
  field->onCommandMutation = [weakPanel] {
    if (weakPanel) weakPanel->retitleNextButtonAfterEdit();
  };
  field->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(field, &QPlainTextEdit::customContextMenuRequested, field, [field](const QPoint& at) {
    QMenu menu;
    menu.addAction(QStringLiteral("剪切"), field, &TavikPlainTextView::cutToPasteboard);
    menu.addAction(QStringLiteral("复制"), field, &TavikPlainTextView::copyToPasteboard);
    menu.addAction(QStringLiteral("粘贴"), field, &TavikPlainTextView::pasteFromPasteboard);
    menu.addSeparator();
    menu.addAction(QStringLiteral("全选"), field, &QPlainTextEdit::selectAll);
    menu.exec(field->mapToGlobal(at));
  });
  field->setMinimumHeight(190);
  field->setFixedHeight(300);
  field->setObjectName(QStringLiteral("practiceField"));

  livePracticeTextView = field;
  setActivePracticeTextView(field->ownTextAccess());
  TavikOnboardingPracticeTarget::setCurrent(practiceContext(page));

  auto* card = new TavikLayerView;
  card->backgroundColor = withAlpha(paletteSoftSurfaceColor(), 0.55);
  card->cornerRadius = 22;
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(10);
  stack->addWidget(makeOnboardingLabel("实时练习区", 16, FontWeight::semibold, paletteInkColor(), 0));
  stack->addWidget(makeOnboardingLabel(page.subtitle, 12, FontWeight::medium, paletteMutedInkColor(), 1));
  stack->addWidget(field);
  stack->addStretch(1);
  return card;
}

// ---- Page column

QWidget* TavikOnboardingPanel::makeGuideColumn(const GuidePage& page) {
  return page.kind == OnboardingPageKind::shortcuts ? makeShortcutsColumn(page) : makePracticeColumn(page);
}

QWidget* TavikOnboardingPanel::makeShortcutsColumn(const GuidePage& page) {
  auto* column = new QWidget;
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->addWidget(makeGuideBadge(page.badge), 0, Qt::AlignLeft);
  stack->addWidget(makeOnboardingLabel(page.title, 24, FontWeight::bold, paletteInkColor(), 0));
  auto* rows = new QVBoxLayout;
  rows->setSpacing(10);
  std::weak_ptr<OnboardingPanelState> weak = state_;
  for (ShortcutDemo demo : kAllShortcutDemos) {
    auto* row = new TavikOnboardingShortcutDemoView;
    shortcutDemoRows[demo] = row;
    row->isSelected = state_->selectedShortcutDemo == demo;
    row->updateAppearance();
    row->isCoached =
        state_->isCoachingCurrentPage() && state_->shortcutCoachNextIndex == shortcutDemoRawValue(demo);
    row->updateAppearance();
    row->onPress = [weak, demo] { OnboardingPanelState::scheduleShortcutCoachStep(weak, demo); };
    row->onRelease = [] {};
    row->setFixedSize(328, 50);
    row->keycap = makeKeyboardKeyView(onboardingShortcutLabel(shortcutDemoAction(demo)),
                                      KeyHighlightState::normal, false);
    row->keycap->setParent(row);
    row->keycap->setGeometry(8, 8, 156, 34);
    row->keycap->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->titleLabel = makeOnboardingLabel(std::string(shortcutDemoTitle(demo)), 13, FontWeight::semibold,
                                          paletteInkColor(), 1);
    row->titleLabel->setParent(row);
    row->titleLabel->setGeometry(8 + 156 + 14, 0, 328 - (8 + 156 + 14) - 8, 50);
    row->titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    rows->addWidget(row);
  }
  stack->addLayout(rows);
  stack->addStretch(1);
  return column;
}

QWidget* TavikOnboardingPanel::makePracticeColumn(const GuidePage& page) {
  auto* column = new QWidget;
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(makeGuideBadge(page.badge), 0, Qt::AlignLeft);
  stack->addSpacing(10);
  stack->addWidget(makeOnboardingLabel(page.title, 24, FontWeight::bold, paletteInkColor(), 0));
  stack->addSpacing(14);
  stack->addWidget(makeOnboardingLabel("现在试试", 13, FontWeight::semibold, paletteInkColor(), 0));
  stack->addSpacing(6);
  stack->addWidget(
      makeOnboardingLabel(page.instruction, 12.5, FontWeight::medium, paletteMutedInkColor(), 1));
  stack->addSpacing(10);

  auto* promptCard = new TavikLayerView;
  promptCard->backgroundColor = withAlpha(paletteSoftSurfaceColor(), 0.72);
  promptCard->cornerRadius = 16;
  promptCard->borderColor = blackAlpha(0.06);
  promptCard->borderWidth = 1;
  auto* promptLayout = new QVBoxLayout(promptCard);
  promptLayout->setContentsMargins(16, 14, 16, 14);
  promptLayout->setSpacing(8);
  QLabel* sayThis = makeOnboardingLabel("照着说", 11.5, FontWeight::semibold, paletteMutedInkColor(), 0);
  promptLayout->addWidget(sayThis);
  QLabel* prompt =
      makeOnboardingLabel(page.prompt.value_or(""), 15, FontWeight::semibold, paletteInkColor(), 0);
  prompt->setObjectName(QStringLiteral("promptLabel"));
  promptLayout->addWidget(prompt);
  promptLayout->addStretch(1);
  // 112 high at least, and as high as the sentence needs: the prompt is what the user reads aloud, so it is
  // never cut (three lines of the longest page's sentence do not fit 112).
  constexpr int kPromptCardWidth = 300;
  const int textWidth = kPromptCardWidth - 2 * 16;
  prompt->setMaximumWidth(widthWithoutALoneLastCharacter(*prompt, textWidth));
  const int sayThisHeight = sayThis->heightForWidth(textWidth);
  const int promptHeight = prompt->text().isEmpty() ? 0 : prompt->heightForWidth(prompt->maximumWidth());
  sayThis->setMinimumHeight(sayThisHeight);
  prompt->setMinimumHeight(promptHeight);
  const int needed = 14 + sayThisHeight + 8 + promptHeight + 14;
  promptCard->setFixedSize(kPromptCardWidth, std::max(112, needed));
  stack->addWidget(promptCard, 0, Qt::AlignLeft);
  stack->addSpacing(10);

  const auto& actions = page.shortcutActions;
  const bool cue =
      std::find(actions.begin(), actions.end(), TavikShortcutAction::quickAsk) != actions.end() ||
      std::find(actions.begin(), actions.end(), TavikShortcutAction::style) != actions.end();
  QWidget* picture = makeKeyboardPicture(
      true, true, focusKeyIdentifiers(page),
      cue ? TavikKeyboardCropMode::fillFocusedCue : TavikKeyboardCropMode::fitTargets, true);
  picture->setFixedWidth(300);
  stack->addWidget(picture, 1, Qt::AlignLeft);
  return column;
}

}  // namespace tavik
