// OverlayWindow: the recording overlay, the small capsule at the bottom centre of the turn's screen.
//
// While the microphone is being prepared it shows a text over a progress fill; while recording, nine level
// bars that move with the voice, a cancel and a confirm button and, for every mode but plain dictation, the
// mode's title; while the transcript is processed, the mode's status word over the same progress fill. A
// transient hint can replace the bars for a while. One 0.055 s timer on the main run loop drives every
// animation; `hide` after preparing or processing completes the fill before fading out. A tick repaints
// only the rectangle of the views it changed (the bars while recording; the fill and the label while
// preparing or processing, the whole capsule only while its border's alpha changes), never the buttons.
//
// The owner writes `audioLevel` (already shaped into 0.035…1) and places the overlay on the turn's screen;
// the overlay starts and stops nothing itself and only reports the two button presses (`onCancel`,
// `onConfirm`). A show started while a `hide` is still completing the fill or fading out wins: the stale
// fade-out does not order it out (the panel's show generation).
//
// Thread: main thread only; the timer, the delayed fade-out, the hint expiry and animation completions hold
// the overlay weakly. Nothing here fails.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/recording_mode.h"
#include "hud/hud_control_button.h"
#include "hud/hud_panel.h"
#include "hud/hud_view.h"

namespace tavik {

class OverlayWindow : public HudPanel {
 public:
  static constexpr double kWidth = 166;
  static constexpr double kHeight = 38;
  static constexpr int kBarCount = 9;
  static constexpr double kTickInterval = 0.055;

  OverlayWindow();
  ~OverlayWindow() override;

  // The overlay's frame on a visible frame: centred, just above the bottom.
  static platform::Rect placement(const platform::Rect& visibleFrame);
  // The status word shown while processing a turn of `mode`.
  static std::string processingStatusWord(const RecordingMode& mode);

  void position(const std::optional<platform::Screen>& screen);
  void showPreparing(const std::string& text);
  void showRecording(const RecordingMode& mode);
  void updateRecordingModeTitle(const RecordingMode& mode);
  void showProcessing(const RecordingMode& mode);
  void hide();
  void showTransientHint(const std::string& text, double duration);
  void cancelPressed();
  void confirmPressed();

  // Views and state, in the platform panel's order.
  HudVisualEffectView visualEffect;
  HudView capsule;
  HudView highlight;
  HUDControlButton* cancelButton;   // owned by the panel (Qt parent)
  HUDControlButton* confirmButton;  // owned by the panel (Qt parent)
  HudView shimmerView;
  HudLabel processingLabel;
  HudLabel modeLabel;
  std::array<HudView, kBarCount> bars;
  std::array<LayoutConstraint, kBarCount> barHeightConstraints;
  std::optional<LayoutConstraint> progressWidthConstraint;
  std::unique_ptr<platform::Timer> timer;
  int tick = 0;
  double audioLevel = 0.05;
  double smoothedAudioLevel = 0.05;
  bool isProcessingAnimation = false;
  bool isPreparingHUD = false;
  std::optional<std::string> recordingModeTitle;
  std::shared_ptr<platform::WorkItem> recordingHintWorkItem;
  std::function<void()> onCancel;
  std::function<void()> onConfirm;

 protected:
  void layoutContent() override;

 private:
  // The preparing and processing states: a text over the progress fill.
  void showProgress(const std::string& text, bool preparing);
  void startLevelTimer();
  void animationTick();
  void fadeOut();
  void completeProgress(double width);
  void hintFadeIn();
  void hintExpiry();
  void cancelHint();
  void stopTimer();
  void applyModeLabel();
  void setBarsHidden(bool hidden);
  void setButtonsShown(bool shown);
  void setProgressWidth(double width);
  // The frames of the views a tick animates (the bars and the fill), from their constraints.
  void layoutAnimatedViews();
};

}  // namespace tavik
