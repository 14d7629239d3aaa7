// TavikLearningPanel: the small dark floating card the whole application uses for short notices (a title and
// a message that go by themselves after 2.4 s) and for confirm cards (a title, a message and two buttons that
// need the user's explicit consent: learned dictionary terms, a better microphone). It floats above every
// window and never takes keyboard focus from the application the user types in. Each owner keeps its own
// instance.
//
// TavikExplicitClickButton: a button that acts only on a real mouse click, never on a key, an accessibility
// press or a programmatic click, and that ignores clicks (not even a pressed look) until
// `acceptsClicksAfter`.
//
// What a click means lives in `confirmAction` and `dismissAction` (those of the card on screen), and only a
// click (or the close button) runs `dismissAction`. A card waits for the user, so nothing else may take it
// away unanswered: a notice shown over it is shown at once, and the card comes back, with its buttons armed
// afresh, when the notice goes; a card offered while another one waits is shown after that one is answered
// (cards in the order offered). A notice waits only for a notice: shown over a card it covers it, shown while
// another notice is up it waits until that one has gone (notices in the order shown, each for its whole
// time), so two notices of one moment both reach the user. A card offered while a notice shows comes after
// it (and after the notices waiting behind it): the notice keeps its whole time, as it does for another
// notice. A notice's 2.4 s dismissal belongs to that notice: showing anything afterwards cancels it, and the
// panel's show generation drops it (and an older fade-out) even if it is already due, so an old notice can
// never close a newer card or run its callbacks; a notice or card shown from a dismissal callback (the
// accepted-suggestion notice) stays on screen through the previous fade-out.
//
// Thread: main thread only; delayed work and fades hold the panel weakly. Nothing here fails.
#pragma once

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "hud/hud_control_button.h"
#include "hud/hud_panel.h"
#include "hud/hud_view.h"
#include "learning/confirm_card.h"
#include "platform/screen.h"

namespace tavik {

class TavikExplicitClickButton : public HudTextButton {
 public:
  explicit TavikExplicitClickButton(QWidget* parent = nullptr);

  // Monotonic seconds; a mouse-down before it is dropped. The distant past at first.
  double acceptsClicksAfter = -std::numeric_limits<double>::infinity();
  bool explicitMouseClickInProgress = false;
  // What the button does; sent only while an accepted mouse click is in progress.
  std::function<void()> action;
  // Runs `action` when a real click is in progress; false (nothing run) otherwise.
  bool sendAction();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

class TavikLearningPanel : public HudPanel {
 public:
  static constexpr double kWidth = 392;
  static constexpr double kHeight = 156;
  static constexpr double kNoticeDuration = 2.4;
  // Notices that wait behind the one on screen, at most: a flood (one failure told by every turn of a burst)
  // keeps the first ones and the latest, and the panel is free again within seconds.
  static constexpr size_t kMaxWaitingNotices = 3;
  static constexpr double kPrimaryClickDelay = 0.55;
  static constexpr double kSecondaryClickDelay = 0.15;

  TavikLearningPanel();
  ~TavikLearningPanel() override;

  // Shown at once, unless a notice is up: then after it (and after the notices waiting before it). A card it
  // covers waits and comes back after it.
  void showNotice(const std::string& title, const std::string& message,
                  const std::optional<platform::Screen>& screen = std::nullopt);
  // Offers a card: shown at once unless cards offered before it are still unanswered or a notice is up, then
  // after them.
  // Showing one is the confirm-card sequence: callbacks, texts, button titles, click delays, buttons shown,
  // placed and faded in.
  void showConfirmCard(TavikConfirmCard card, const std::optional<platform::Screen>& screen = std::nullopt);
  void position(const std::optional<platform::Screen>& screen);
  void presentWithFadeIn();
  void setButtonTitles(const std::string& primary, const std::string& secondary);
  void primaryPressed();
  void closePressed();

  HudView container;
  HudLabel titleLabel;
  HudLabel messageLabel;
  TavikExplicitClickButton* primaryButton;  // owned by the panel (Qt parent)
  TavikExplicitClickButton* secondaryButton;
  HUDControlButton* closeButton;
  std::function<void()> confirmAction;
  std::function<void()> dismissAction;

  bool noticeDismissalPending() const { return noticeDismissal_ && !noticeDismissal_->isCancelled(); }
  // Cards offered and not answered yet, the one on screen included.
  size_t waitingCardCount() const { return offeredCards_.size(); }
  // Notices waiting for the one on screen to go.
  size_t waitingNoticeCount() const { return waitingNotices_.size(); }

 protected:
  void layoutContent() override;

 private:
  struct OfferedCard {
    TavikConfirmCard card;
    std::optional<platform::Screen> screen;
  };
  struct WaitingNotice {
    std::string title;
    std::string message;
    std::optional<platform::Screen> screen;
  };
  enum class Showing { nothing, notice, card };

  // Puts the notice on screen for its 2.4 s.
  void presentNotice(const WaitingNotice& notice);

  // Closes what is shown. A card's confirm (true) or dismiss callback runs and the card is answered; the
  // other callback is dropped. Then the next waiting card is shown, unless the callback showed something.
  void dismiss(bool confirm);
  void cancelNoticeDismissal();
  // Shows the first waiting card.
  void showFirstCard();

  std::shared_ptr<platform::WorkItem> noticeDismissal_;
  // Every card offered and not answered, in the order offered; the first is the one shown or to be shown.
  std::deque<OfferedCard> offeredCards_;
  // Notices shown while another notice was up, in the order shown.
  std::deque<WaitingNotice> waitingNotices_;
  Showing showing_ = Showing::nothing;
};

}  // namespace tavik
