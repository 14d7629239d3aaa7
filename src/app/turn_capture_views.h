// `TurnCaptureViews`: every panel operation the capture half of a dictation turn needs (toggle, start, stop,
// cancel, speech start, silence watch, watchdogs, recording-time context), without knowing the toolkit. The
// application delegate implements it by forwarding to its lazily created overlay, input badge, shortcut
// nudge, Quick Ask answer panel, dashboard and learning panel; component tests use a recording fake.
//
// The operations that `TurnResultViews` names too (`hideOverlay`, `isQuickAskPanelVisible`,
// `showQuickAskPending`, `showNotice`, `beep`) keep the same signature, so one implementation serves both.
//
// Thread: main thread only. Nothing here fails.
#pragma once

#include <optional>
#include <string>

#include "core/recording_mode.h"
#include "platform/screen.h"

namespace tavik {

class TurnCaptureViews {
 public:
  virtual ~TurnCaptureViews() = default;

  // --- Overlay ---
  virtual bool isOverlayVisible() = 0;
  virtual double overlayAlpha() = 0;
  virtual void positionOverlay(const std::optional<platform::Screen>& screen) = 0;
  virtual void showOverlayPreparing(const std::string& text) = 0;
  virtual void showOverlayRecording(const RecordingMode& mode) = 0;
  virtual void showOverlayProcessing(const RecordingMode& mode) = 0;
  virtual void hideOverlay() = 0;
  // A short hint under the bars; the overlay shows it only while visible and not processing.
  virtual void showOverlayHint(const std::string& text, double duration) = 0;

  // --- Input badge and shortcut nudge ---
  virtual void hideInputBadge() = 0;
  virtual void hideShortcutNudge() = 0;

  // --- Quick Ask answer panel ---
  virtual bool isQuickAskPanelVisible() const = 0;
  virtual void showQuickAskListening(const std::optional<platform::Screen>& screen) = 0;
  virtual void showQuickAskPending(const std::optional<platform::Screen>& screen) = 0;

  // --- Notices ---
  // The learning panel's notice card on `screen`.
  virtual void showNotice(const std::string& title, const std::string& message,
                          const std::optional<platform::Screen>& screen) = 0;
  // The dashboard on its settings section with `message` in orange, and the microphone selection panel.
  virtual void showMicrophoneUnavailable(const std::string& message) = 0;
  // The system alert sound, once.
  virtual void beep() = 0;
  // Restarts and plays the microphone-ready cue; false when the sound is missing or did not play.
  virtual bool playMicrophoneReadyCue() = 0;
};

}  // namespace tavik
