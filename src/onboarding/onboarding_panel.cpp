#include "onboarding/onboarding_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "hud/dashboard_palette.h"
#include "hud/key_window.h"
#include "hud/screen_area.h"
#include "onboarding/onboarding_page_views.h"

namespace tavik {
namespace {

QPushButton* makeFooterButton(const char* title, int width) {
  auto* button = new QPushButton(QString::fromUtf8(title));
  button->setFont(systemFont(13, FontWeight::semibold));
  button->setFixedSize(width, 34);
  return button;
}

}  // namespace

TavikOnboardingPracticeTarget::PracticeContext practiceContext(const GuidePage& page) {
  return {page.title, page.prompt.value_or(""), page.expected.value_or(""), page.tab};
}

void replaceContent(QWidget& container, QWidget* content) {
  for (QWidget* child : container.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->hide();
    child->deleteLater();
    child->setParent(nullptr);
  }
  delete container.layout();
  auto* layout = new QVBoxLayout(&container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
}

// ---- Construction

TavikOnboardingPanel::TavikOnboardingPanel(std::shared_ptr<KeyboardCoachEventSources> eventSources)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      leftContainer(new QWidget),
      rightContainer(new QWidget),
      state_(std::make_shared<OnboardingPanelState>(TavikKeyboardProfile::detect())),
      eventSources_(eventSources ? std::move(eventSources) : makePlatformKeyboardCoachEventSources()) {
  state_->setHost(this);
  pageIndicatorLabel = makeOnboardingLabel("", 12, FontWeight::medium, paletteMutedInkColor(), 1);
  previousButton = makeFooterButton("上一步", 88);
  nextButton = makeFooterButton("继续", 104);
  finishButton = makeFooterButton("开始使用", 108);
  setLabelColor(*pageIndicatorLabel, paletteMutedInkColor());
  finishButton->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; }").arg(paletteAccentBlueColor().name()));

  setWindowTitle(QStringLiteral("Tavik 入门"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(kContentWidth, kContentHeight);
  setMinimumSize(kContentWidth, kContentHeight);
  setMaximumSize(kContentWidth, kContentHeight);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(14, 14, 14, 14);
  auto* card = new TavikCardView(paletteCardColor(), 26);
  root->addWidget(card);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(24, 18, 24, 18);
  cardLayout->setSpacing(0);
  QWidget* header = makeHeaderView();
  header->setFixedHeight(36);
  cardLayout->addWidget(header);
  cardLayout->addSpacing(14);
  auto* body = new QWidget;
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(20);
  leftContainer->setFixedWidth(328);
  rightContainer->setMinimumWidth(520);
  bodyLayout->addWidget(leftContainer);
  bodyLayout->addWidget(rightContainer, 1);
  cardLayout->addWidget(body, 1);
  cardLayout->addSpacing(12);
  auto* footer = new QWidget;
  footer->setFixedHeight(34);
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(0, 0, 0, 0);
  footerLayout->setSpacing(10);
  footerLayout->addWidget(pageIndicatorLabel, 1);
  footerLayout->addWidget(previousButton);
  footerLayout->addWidget(nextButton);
  footerLayout->addWidget(finishButton);
  cardLayout->addWidget(footer);

  QObject::connect(previousButton, &QPushButton::clicked, this, [this] { previousPressed(); });
  QObject::connect(nextButton, &QPushButton::clicked, this, [this] { nextPressed(); });
  QObject::connect(finishButton, &QPushButton::clicked, this, [this] { finishPressed(); });

  startKeyboardMonitors();
  renderPage();
  enforceFixedSize();
}

TavikOnboardingPanel::~TavikOnboardingPanel() {
  OnboardingPanelState::clearShortcutPracticePanel(state_.get());
  stopKeyboardMonitors();
  setActivePracticeTextView({});
  TavikOnboardingPracticeTarget::setCurrent(std::nullopt);
  state_->cancelShortcutFlashes();
  state_->setHost(nullptr);
}

QWidget* TavikOnboardingPanel::makeHeaderView() {
  auto* header = new QWidget;
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(7);
  layout->addWidget(makeOnboardingLabel("Tavik 入门", 18, FontWeight::semibold, paletteInkColor(), 0));
  layout->addStretch(1);
  const std::vector<GuidePage>& pages = state_->pages();
  for (size_t i = 0; i < pages.size(); ++i) {
    auto* button = new QPushButton(qs(pages[i].tab));
    button->setFont(systemFont(11.5, FontWeight::semibold));
    button->setFixedSize(i == 0 ? 68 : 58, 28);
    const int tag = static_cast<int>(i);
    QObject::connect(button, &QPushButton::clicked, this, [this, tag] { stepPressed(tag); });
    layout->addWidget(button);
    stepButtons.push_back(button);
  }
  exitButton = new QPushButton(QStringLiteral("✕"));
  exitButton->setAccessibleDescription(QStringLiteral("退出引导"));
  exitButton->setFont(systemFont(11.5, FontWeight::semibold));
  exitButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(paletteInkColor().name()));
  exitButton->setFixedSize(34, 28);
  QObject::connect(exitButton, &QPushButton::clicked, this, [this] { finishPressed(); });
  layout->addWidget(exitButton);
  return header;
}

void TavikOnboardingPanel::enforceFixedSize() {
  setMinimumSize(kContentWidth, kContentHeight);
  setMaximumSize(kContentWidth, kContentHeight);
  if (std::abs(width() - kContentWidth) <= 0.5 && std::abs(height() - kContentHeight) <= 0.5) return;
  resize(kContentWidth, kContentHeight);
}

void TavikOnboardingPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
}

// ---- Host

bool TavikOnboardingPanel::isPanelVisible() const {
  return isVisible();
}

bool TavikOnboardingPanel::isApplicationActive() const {
  return isApplicationActiveNow();
}

bool TavikOnboardingPanel::isPanelKeyWindow() const {
  return isKeyWindow(this);
}

void TavikOnboardingPanel::enableCoachEventTap() {
  if (keyboardCoachEventTap) keyboardCoachEventTap->setEnabled(true);
}

// ---- Input sources

void TavikOnboardingPanel::startKeyboardMonitors() {
  if (keyboardLocalMonitor || keyboardGlobalMonitor || keyboardCoachEventTap) return;
  std::weak_ptr<OnboardingPanelState> weak = state_;
  if (eventSources_) {
    auto handler = [weak](const platform::AppKitEvent& event) {
      if (auto state = weak.lock()) state->handleCoachKeyEvent(event);
    };
    keyboardLocalMonitor = eventSources_->addLocalMonitor(handler);
    keyboardGlobalMonitor = eventSources_->addGlobalMonitor(handler);
    auto callback = [weak](uint32_t type, const platform::KeyboardEvent& event) {
      return OnboardingPanelState::coachTapCallback(weak, type, event);
    };
    keyboardCoachEventTap = eventSources_->createTap(KeyboardCoachEventSources::TapLocation::hid, callback);
    if (!keyboardCoachEventTap) {
      keyboardCoachEventTap =
          eventSources_->createTap(KeyboardCoachEventSources::TapLocation::session, callback);
    }
  }
  if (!keyboardCoachEventTap) {
    debugLog("keyboard coach event tap failed");
    return;
  }
  eventSources_->addTapToMainRunLoop(keyboardCoachEventTap);
  keyboardCoachEventTapSourceInstalled = true;
  keyboardCoachEventTap->setEnabled(true);
}

void TavikOnboardingPanel::stopKeyboardMonitors() {
  if (eventSources_) {
    if (keyboardLocalMonitor) eventSources_->removeMonitor(keyboardLocalMonitor);
    if (keyboardGlobalMonitor) eventSources_->removeMonitor(keyboardGlobalMonitor);
  }
  keyboardLocalMonitor.reset();
  keyboardGlobalMonitor.reset();
  if (keyboardCoachEventTap) keyboardCoachEventTap->setEnabled(false);
  if (keyboardCoachEventTapSourceInstalled && eventSources_ && keyboardCoachEventTap) {
    eventSources_->removeTapFromMainRunLoop(keyboardCoachEventTap);
  }
  keyboardCoachEventTapSourceInstalled = false;
  keyboardCoachEventTap.reset();
}

// ---- Navigation and lifecycle

void TavikOnboardingPanel::previousPressed() {
  if (state_->pageIndex < 1) return;
  state_->cancelShortcutFlashes();
  state_->pageIndex -= 1;
  renderPage();
}

void TavikOnboardingPanel::nextPressed() {
  const int demoCount = static_cast<int>(kAllShortcutDemos.size());
  if (state_->isCoachingCurrentPage() && state_->shortcutCoachNextIndex < demoCount) {
    if (auto demo = shortcutDemoFromRawValue(state_->shortcutCoachNextIndex))
      state_->advanceShortcutCoach(*demo);
    return;
  }
  if (state_->pageIndex >= static_cast<int>(state_->pages().size()) - 1) {
    finish();
    return;
  }
  state_->cancelShortcutFlashes();
  state_->pageIndex += 1;
  renderPage();
}

void TavikOnboardingPanel::stepPressed(int tag) {
  if (tag < 0 || tag >= static_cast<int>(state_->pages().size())) return;
  state_->cancelShortcutFlashes();
  state_->pageIndex = tag;
  renderPage();
}

void TavikOnboardingPanel::releasePracticeGlobalsOfThisPanel() {
  std::shared_ptr<OwnTextView> active = activePracticeTextView();
  if (!livePracticeTextView || (active && active == livePracticeTextView->ownTextAccess())) {
    setActivePracticeTextView({});
    TavikOnboardingPracticeTarget::setCurrent(std::nullopt);
  }
}

void TavikOnboardingPanel::finish() {
  OnboardingPanelState::clearShortcutPracticePanel(state_.get());
  stopKeyboardMonitors();
  releasePracticeGlobalsOfThisPanel();
  if (onFinish) onFinish();
  if (sheetParent) {
    // The sheet's parent ends the sheet: the panel goes away and the presenter drops it.
    hide();
    sheetParent = nullptr;
    if (auto ended = std::move(sheetEnded_)) ended();
    return;
  }
  closePanel();
}

void TavikOnboardingPanel::closePanel() {
  OnboardingPanelState::clearShortcutPracticePanel(state_.get());
  stopKeyboardMonitors();
  closing_ = true;
  close();
  closing_ = false;
}

void TavikOnboardingPanel::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    OnboardingPanelState::clearShortcutPracticePanel(state_.get());
    stopKeyboardMonitors();
  }
  QWidget::closeEvent(event);
}

void TavikOnboardingPanel::beginSheet(QWidget& window, std::function<void()> finish,
                                      std::function<void()> ended) {
  onFinish = std::move(finish);
  sheetEnded_ = std::move(ended);
  sheetParent = &window;
  // A sheet stays above its window and takes the keys while it is up; the window keeps owning nothing of it.
  winId();
  if (QWindow* handle = windowHandle(); handle != nullptr && window.windowHandle() != nullptr) {
    handle->setTransientParent(window.windowHandle());
  }
  setWindowModality(Qt::WindowModal);
  placeOnSheetParent();
  show();
  raise();
  activateWindow();
}

void TavikOnboardingPanel::placeOnSheetParent() {
  if (sheetParent == nullptr) return;
  const QRect parentFrame = sheetParent->geometry();
  const QRect area = availableScreenArea(parentFrame.center());
  move(std::clamp(parentFrame.center().x() - width() / 2, area.left(),
                  std::max(area.left(), area.right() + 1 - width())),
       std::clamp(parentFrame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
}

// ---- Practice field

void TavikOnboardingPanel::retitleNextButtonAfterEdit() {
  const bool last = state_->pageIndex == static_cast<int>(state_->pages().size()) - 1;
  nextButton->setText(last ? QStringLiteral("完成") : QStringLiteral("下一步"));
}

void TavikOnboardingPanel::textDidChange(QObject* sender) {
  auto* view = qobject_cast<QPlainTextEdit*>(sender);
  if (view != livePracticeTextView.data()) return;
  retitleNextButtonAfterEdit();
}

}  // namespace tavik
