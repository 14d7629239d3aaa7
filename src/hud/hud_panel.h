// The panel base every HUD window derives from: a borderless, non-activating top-level widget that floats
// above other applications' windows, with the platform panel's state as plain members (level, collection
// behaviour, key-window policy, alpha, frame in screen coordinates, ordered in or out), fades with
// completions, and animation groups and delayed work that run on the main dispatch queue (so virtual time
// drives them in tests).
//
// Show generation: every `orderFrontRegardless` starts a new generation. Animation frames, animation
// completions and delayed work (`afterDelay`) remember the generation they were started in and do nothing
// once the panel has been shown again since. So a fade-out (or a delayed close) that was still pending when
// the panel was shown again can never order the new showing out, and a stale animation stops driving values
// the show has just set. A show that comes after a fade-out was started in the current generation puts the
// alpha back to 1, where the fade-out's completion would have left it: a show that does not fade in (the
// overlay's processing state) is then seen in full rather than frozen at a fade's last frame. This is kept
// per generation rather than as one pending flag because fade-outs overlap: a second hide starts a second
// fade-out, and the first one's completion (which orders out and resets the alpha) runs while the second
// still drives the alpha down. An alpha the owner sets itself after the fade-out started (`setAlphaValue`,
// say 0 before a fade-in) is left as it is.
//
// Thread: main thread only. Closures hold the panel weakly (QPointer) and do nothing once it is destroyed.
// Nothing here fails.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hud/hud_style.h"
#include "hud/hud_view.h"
#include "platform/dispatch.h"
#include "platform/screen.h"

namespace tavik {

class HudPanel : public QWidget {
 public:
  struct Configuration {
    int level = 0;
    uint32_t collectionBehavior = kHudCollectionBehaviorA;
    bool canBecomeKey = false;
    // The panel holds controls the person reads and clicks (a notice, a card, the copy panel, the answer
    // panel): no other such panel is placed over it, nor it over another (`setHudPlacement`).
    bool holdsControls = false;
  };

  // Builds the panel at `firstFrame` (screen coordinates); it is not shown.
  HudPanel(const Configuration& configuration, const platform::Rect& firstFrame);
  ~HudPanel() override;

  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }
  uint32_t collectionBehavior() const { return collectionBehavior_; }
  bool canBecomeKeyWindow() const { return canBecomeKey_; }
  bool holdsControls() const { return holdsControls_; }
  bool canBecomeMainWindow() const { return false; }
  bool hidesOnDeactivate() const { return false; }

  double alphaValue() const { return alpha_; }
  // Sets the alpha; a show that follows keeps it even when a fade-out ran before.
  void setAlphaValue(double alpha);

  // The frame in screen coordinates (origin bottom left). The content view takes its size.
  const platform::Rect& frame() const { return frame_; }
  void setFrame(const platform::Rect& frame, bool display);
  // Whether the panel already has `frame`, on the screens as they are now (the same frame lands elsewhere in
  // Qt's coordinates once the primary screen's height changed).
  bool isAt(const platform::Rect& frame) const;

  // Shows the panel without activating the application (and starts a new show generation); the alpha goes
  // back to 1 when a fade-out was started since the previous show.
  void orderFrontRegardless();
  // `orderFrontRegardless`, then key focus when the panel may take it and is not key already.
  void makeKeyAndOrderFront();
  void orderOut();
  // A fade-out's completion: ordered out, alpha back to 1 so a later show without a fade-in is visible.
  void orderOutAndResetAlpha();
  uint64_t showGeneration() const { return showGeneration_; }

  // Alpha 0, ordered front, then `fade` up to its alpha.
  void orderFrontWithFade(const HudFade& fade);
  // Runs `fade` from the current alpha; a fade-out ends in `orderOutAndResetAlpha`.
  void runFade(const HudFade& fade);

  // One value driven by an animation group. A newer animation of the same key takes the value over.
  struct AnimatedValue {
    std::string key;
    double from = 0;
    double to = 0;
    std::function<void(double)> apply;
  };
  // Animates the values over `duration` seconds with the ease-out curve and runs `completion` at the end, on
  // the main queue. Dropped (completion included) when the panel is shown again meanwhile or destroyed.
  void runAnimationGroup(double duration, std::vector<AnimatedValue> values,
                         std::function<void()> completion = {});
  bool isAnimating(const std::string& key) const { return animationOwners_.count(key) != 0; }
  // Runs `block` on the main queue after `seconds`, unless cancelled, the panel was shown again or destroyed.
  std::shared_ptr<platform::WorkItem> afterDelay(double seconds, std::function<void()> block);

  HudView& contentView() { return contentView_; }
  // Lays the content out at once (the platform's layoutSubtreeIfNeeded).
  void layoutNow() { layoutContent(); }

  // The tool tip at `point` (in the panel's coordinates): the whole text of the drawn label there whose lines
  // leave part of it out (a suggestion's terms past the card's third line, a long question); empty elsewhere.
  // Shown on hover although the panel never activates the application.
  std::string toolTipAt(QPointF point) const;

 protected:
  bool event(QEvent* event) override;
  // Sets the frames of the panel's views for the content view's current size.
  virtual void layoutContent() {}
  void paintEvent(QPaintEvent* event) override;
  // For a panel whose views stand still once it fades out (the overlay stops its timer first): while a
  // fade-out is the only animation running, its frames blend one picture of the views, taken at its first
  // frame, at the current alpha, instead of painting every view again (a full repaint fills large rounded
  // shapes, which Qt hands to its thread pool). The result differs from painting at that alpha by rounding
  // alone.
  void setFadesOutFromSnapshot(bool on) { fadesOutFromSnapshot_ = on; }
  // The views changed outside an animation: a fade-out under way takes its snapshot again.
  void viewsChanged() { fadeSnapshot_ = QImage(); }

 private:
  struct AnimationGroup;
  // Sets the alpha for the panel's own fades and shows, leaving the fade-out bookkeeping alone.
  void applyAlpha(double alpha);
  // Puts the panel where the application's placement says (`setHudPlacement`).
  void placeClear();
  friend void placeShownHudPanelsAgain();
  void stepAnimation(const std::shared_ptr<AnimationGroup>& group);
  void releaseKeys(const AnimationGroup& group);
  // The Qt geometry of a frame in screen coordinates.
  static QRect geometryOf(const platform::Rect& frame);

  int level_;
  uint32_t collectionBehavior_;
  bool canBecomeKey_;
  bool holdsControls_;
  double alpha_ = 1;
  platform::Rect frame_;
  uint64_t showGeneration_ = 0;
  // The show generation the last fade-out was started in; a show in that generation restores the alpha.
  std::optional<uint64_t> fadeOutGeneration_;
  uint64_t nextAnimationID_ = 1;
  std::map<std::string, uint64_t> animationOwners_;  // key → the animation driving it
  HudView contentView_;
  bool fadesOutFromSnapshot_ = false;
  // The show generation a fade-out was started in, while it may paint from the snapshot, and the snapshot.
  std::optional<uint64_t> snapshotGeneration_;
  QImage fadeSnapshot_;
  // Whether this paint may blend the snapshot: a fade-out of this showing is the only animation running.
  bool paintsFromSnapshot() const;
  void dropSnapshot();
};

// Where a panel about to show is put instead of `frame` (screen coordinates), so that it covers none of the
// controls the person is told to use (the dashboard's account controls: the sign-in while a turn or the login
// gate asks for it, 退出登录 once signed in) nor, for a panel that holds controls, another shown panel that
// holds controls (`others`: their frames, the whole panel, its title included); `frame` itself when nothing
// is in its way. One, set by the application (an empty function: none); every show of a panel passes it
// (`HudPanel::orderFrontRegardless`), and so does every placing again. Main thread.
void setHudPlacement(
    std::function<platform::Rect(const platform::Rect& frame, const std::vector<platform::Rect>& others)>
        placement);
// The frames of the shown panels that hold controls, but `except`'s own (screen coordinates).
std::vector<platform::Rect> shownPanelsHoldingControls(const HudPanel* except);
// What the placement keeps clear of came forward or moved: every panel shown now is placed again, and raised,
// as its level keeps it above the application's windows (a window system without levels, X without a window
// manager, stacks a window raised later above it).
void placeShownHudPanelsAgain();
// A geometry in Qt's global coordinates (y downwards from the primary screen's top) in screen coordinates.
platform::Rect hudScreenRectOf(const QRect& geometry);

// The dark card of the copy panel and the answer panel: `card` added to `parent`, clipped to its corner
// radius, filled with white 0.08 at `fillAlpha` and bordered 0.8 pt with white at `borderAlpha`.
void makeDarkCard(HudView& parent, HudView& card, double cornerRadius, double fillAlpha, double borderAlpha);
// A frame in points as the integer geometry of a Qt child widget (each value rounded).
QRect roundedGeometry(double x, double y, double width, double height);

// The capsule look of the overlay, nudge, palette and badge: `capsule` added to `parent`, clipped to its
// corner radius, filled with `hudCapsuleFillColor` and bordered 0.8 pt with `hudCapsuleBorderColor`.
void makeCapsule(HudView& parent, HudView& capsule, double cornerRadius);
// The same capsule over a blurred backdrop (`visualEffect` added to `parent`, the capsule inside it), as the
// overlay and the nudge have.
void makeBlurredCapsule(HudView& parent, HudVisualEffectView& visualEffect, HudView& capsule,
                        double cornerRadius);

}  // namespace tavik
