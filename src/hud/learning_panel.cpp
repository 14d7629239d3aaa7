#include "hud/learning_panel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>

#include <algorithm>
#include <utility>

#include "hud/hud_style.h"
#include "platform/dispatch.h"

namespace tavik {

namespace {

constexpr uint32_t kLearningCollectionBehavior = kCollectionCanJoinAllSpaces | kCollectionTransient |
                                                 kCollectionIgnoresCycle | kCollectionFullScreenAuxiliary;
constexpr double kButtonWidth = 68;
constexpr double kButtonHeight = 30;
constexpr double kCloseSide = 32;

platform::Rect centredOn(const platform::Rect& visible) {
  using P = TavikLearningPanel;
  return platform::Rect{visible.midX() - P::kWidth / 2, visible.midY() - P::kHeight / 2, P::kWidth,
                        P::kHeight};
}

}  // namespace

// ---- Explicit-click button

TavikExplicitClickButton::TavikExplicitClickButton(QWidget* parent) : HudTextButton(parent) {
  setFocusPolicy(Qt::NoFocus);  // never the first responder, so no key reaches it
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { sendAction(); });
}

bool TavikExplicitClickButton::sendAction() {
  if (!explicitMouseClickInProgress || !action) return false;
  action();
  return true;
}

void TavikExplicitClickButton::mousePressEvent(QMouseEvent* event) {
  if (platform::Clock::monotonic() < acceptsClicksAfter) {
    event->accept();  // dropped entirely: no pressed look, no action
    return;
  }
  explicitMouseClickInProgress = true;
  HudTextButton::mousePressEvent(event);
}

void TavikExplicitClickButton::mouseReleaseEvent(QMouseEvent* event) {
  if (explicitMouseClickInProgress) HudTextButton::mouseReleaseEvent(event);
  explicitMouseClickInProgress = false;
}

void TavikExplicitClickButton::keyPressEvent(QKeyEvent* event) {
  event->ignore();  // no key equivalent ever presses it
}

// ---- Panel

TavikLearningPanel::TavikLearningPanel()
    : HudPanel(Configuration{hudWindowLevel(), kLearningCollectionBehavior, false, true},
               centredOn(hudVisibleFrame())),
      primaryButton(new TavikExplicitClickButton(this)),
      secondaryButton(new TavikExplicitClickButton(this)),
      closeButton(new HUDControlButton(HUDControlButton::Style::cancel, "xmark", this)) {
  container.cornerRadius = 18;
  container.masksToBounds = true;
  QColor fill;
  fill.setRgbF(0.09f, 0.09f, 0.09f, 0.97f);
  container.backgroundColor = fill;
  container.borderColor = whiteAlpha(0.18);
  container.borderWidth = 0.8;
  contentView().addSubview(container);

  titleLabel.font = systemFont(15, FontWeight::semibold);
  titleLabel.textColor = whiteAlpha(1);
  titleLabel.truncatesTail = true;
  messageLabel.font = systemFont(12, FontWeight::regular);
  messageLabel.textColor = whiteAlpha(0.78);
  messageLabel.wraps = true;
  messageLabel.maximumNumberOfLines = 3;
  messageLabel.truncatesTail = true;
  container.addSubview(titleLabel);
  container.addSubview(messageLabel);

  primaryButton->cornerRadius = 10;
  primaryButton->backgroundColor = whiteAlpha(0.94);
  secondaryButton->cornerRadius = 10;
  secondaryButton->backgroundColor = whiteAlpha(0.14);
  setButtonTitles("记录", "忽略");
  primaryButton->action = [this] { primaryPressed(); };
  secondaryButton->action = [this] { closePressed(); };
  // On a card the close button declines it as the secondary button does, and no sooner: the notice a card
  // waited behind has its close button in the same place, and a second click meant for that (or one landing
  // as the card comes back) must not decline a card not yet seen.
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] {
    if (showing_ == Showing::card && platform::Clock::monotonic() < secondaryButton->acceptsClicksAfter)
      return;
    closePressed();
  });
  closeButton->setToolTip(QStringLiteral("关闭"));
  layoutContent();
}

TavikLearningPanel::~TavikLearningPanel() = default;

void TavikLearningPanel::layoutContent() {
  const QRectF content = contentView().bounds();
  container.frame = content;
  const double width = content.width();
  const double closeX = width - 14 - kCloseSide;
  closeButton->setGeometry(roundedGeometry(closeX, 14, kCloseSide, kCloseSide));
  titleLabel.frame = QRectF(22, 18, std::max(closeX - 12 - 22, 0.0), titleLabel.intrinsicSize().height());
  const double messageWidth = std::max(width - 22 - 22, 0.0);
  messageLabel.frame = QRectF(22, titleLabel.frame.bottom() + 8, messageWidth,
                              messageLabel.intrinsicSize(messageWidth).height());
  const double buttonY = content.height() - 18 - kButtonHeight;
  const double primaryX = width - 22 - kButtonWidth;
  primaryButton->setGeometry(roundedGeometry(primaryX, buttonY, kButtonWidth, kButtonHeight));
  secondaryButton->setGeometry(
      roundedGeometry(primaryX - 10 - kButtonWidth, buttonY, kButtonWidth, kButtonHeight));
}

void TavikLearningPanel::setButtonTitles(const std::string& primary, const std::string& secondary) {
  primaryButton->setAttributedTitle(primary, systemFont(12, FontWeight::semibold), blackAlpha(1));
  secondaryButton->setAttributedTitle(secondary, systemFont(12, FontWeight::medium), whiteAlpha(1));
}

void TavikLearningPanel::position(const std::optional<platform::Screen>& screen) {
  setFrame(centredOn(hudVisibleFrame(screen)), false);
}

void TavikLearningPanel::presentWithFadeIn() {
  // Whatever is shown now owns the panel: an earlier notice's dismissal must not close it.
  cancelNoticeDismissal();
  setLevel(hudWindowLevel());
  orderFrontWithFade(panelFadeInAnimation);
}

void TavikLearningPanel::cancelNoticeDismissal() {
  if (noticeDismissal_) noticeDismissal_->cancel();
  noticeDismissal_.reset();
}

void TavikLearningPanel::showNotice(const std::string& title, const std::string& message,
                                    const std::optional<platform::Screen>& screen) {
  WaitingNotice notice{title, message, screen};
  // A notice on screen is not cut short by the next one: that one waits its turn.
  if (showing_ == Showing::notice) {
    // The same words on screen or already waiting say nothing new.
    auto same = [&](const std::string& t, const std::string& m) { return t == title && m == message; };
    if (same(titleLabel.text, messageLabel.text)) return;
    for (const WaitingNotice& waiting : waitingNotices_)
      if (same(waiting.title, waiting.message)) return;
    // Beyond the bound the latest takes the last place in line.
    if (waitingNotices_.size() >= kMaxWaitingNotices) waitingNotices_.pop_back();
    waitingNotices_.push_back(std::move(notice));
    return;
  }
  presentNotice(notice);
}

void TavikLearningPanel::presentNotice(const WaitingNotice& notice) {
  // A card on screen is not answered by being covered: it stays first in line and comes back after this.
  showing_ = Showing::notice;
  confirmAction = nullptr;
  dismissAction = nullptr;
  titleLabel.text = notice.title;
  messageLabel.text = notice.message;
  primaryButton->setVisible(false);
  secondaryButton->setVisible(false);
  layoutContent();
  position(notice.screen);
  presentWithFadeIn();
  // Dropped when cancelled or when the panel is shown again meanwhile (its show generation).
  noticeDismissal_ = afterDelay(kNoticeDuration, [this] {
    noticeDismissal_.reset();
    closePressed();
  });
}

void TavikLearningPanel::showConfirmCard(TavikConfirmCard card,
                                         const std::optional<platform::Screen>& screen) {
  offeredCards_.push_back(OfferedCard{std::move(card), screen});
  // A card waits for the cards offered before it and for the notices: the one on screen keeps its 2.4 s (a
  // card that took its place left it unread, and nothing brings it back), then those waiting behind it.
  // The notice's dismissal shows the card.
  if (offeredCards_.size() == 1 && waitingNotices_.empty() && showing_ != Showing::notice) showFirstCard();
}

void TavikLearningPanel::showFirstCard() {
  if (offeredCards_.empty()) return;
  const OfferedCard& offered = offeredCards_.front();
  showing_ = Showing::card;
  // Copies: the card stays offered until it is answered, also while a notice covers it.
  confirmAction = offered.card.confirmAction;
  dismissAction = offered.card.dismissAction;
  titleLabel.text = offered.card.title;
  messageLabel.text = offered.card.message;
  setButtonTitles(offered.card.primaryTitle, offered.card.secondaryTitle);
  // Key equivalents: the buttons take no key at all. The click delays start again at every showing, a card
  // coming back after a notice included: the card has just appeared under the pointer again.
  const double now = platform::Clock::monotonic();
  primaryButton->acceptsClicksAfter = now + kPrimaryClickDelay;
  secondaryButton->acceptsClicksAfter = now + kSecondaryClickDelay;
  primaryButton->setVisible(true);
  secondaryButton->setVisible(true);
  layoutContent();
  position(offered.screen);
  presentWithFadeIn();
}

void TavikLearningPanel::primaryPressed() {
  dismiss(true);
}

void TavikLearningPanel::closePressed() {
  dismiss(false);
}

void TavikLearningPanel::dismiss(bool confirm) {
  cancelNoticeDismissal();
  std::function<void()> chosen = std::move(confirm ? confirmAction : dismissAction);
  confirmAction = nullptr;
  dismissAction = nullptr;
  if (showing_ == Showing::card && !offeredCards_.empty()) offeredCards_.pop_front();
  showing_ = Showing::nothing;
  // The fade-out's completion orders out and resets the alpha, but only within this show: a card or notice
  // the callback shows starts a new generation and stays. Callbacks are already empty; a newer show sets its
  // own.
  runFade(hudFadeOutAnimation);
  if (chosen) chosen();
  if (showing_ != Showing::nothing) return;
  if (!waitingNotices_.empty()) {
    const WaitingNotice next = std::move(waitingNotices_.front());
    waitingNotices_.pop_front();
    presentNotice(next);
    return;
  }
  showFirstCard();
}

}  // namespace tavik
