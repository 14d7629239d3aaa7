// The entry points of a dictation turn as the rest of the application calls them: toggle, start, stop,
// cancel, the Quick Ask cancellation and the relay prewarm. The turn component implements them; the
// shortcut routing, the gates, the overlay's buttons and the lifecycle handlers only call them.
//
// `RoutingOnlyTurnEntries` stands in for the dictation turn where a test watches only the routing (the
// delegate takes it from its environment): it records each call (plain log line "turn entry <call> ...") and
// changes no turn state.
//
// Thread: main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/recording_mode.h"

namespace tavik {

class TurnEntries {
 public:
  virtual ~TurnEntries() = default;
  // The debounced start-or-stop of the shortcuts (0.12 s from the last accepted toggle).
  virtual void toggleRecording(const RecordingMode& mode) = 0;
  // Starts a turn in `mode` directly (the style digit), with its own gates.
  virtual void startRecording(const RecordingMode& mode) = 0;
  virtual void stopRecording(bool force) = 0;
  virtual void cancelRecording(const std::string& source) = 0;
  virtual void cancelQuickAskProcessing(const std::string& reason) = 0;
  // Prewarms the recognition relay `delay` seconds from now.
  virtual void scheduleASRRelayPrewarm(double delay, const std::string& reason) = 0;
  // The quit's one question to the turn in flight, whatever its phase: from now on no turn starts and nothing
  // is pasted; a recording stops, the service's answer is waited for at most `bound` seconds, and a turn
  // still open then is recorded with its recording and what had come ("ended-by-quit"). `done` runs on the
  // main queue once no turn is open (at once when none was).
  virtual void endForQuit(double bound, std::function<void()> done) = 0;
};

class RoutingOnlyTurnEntries final : public TurnEntries {
 public:
  void toggleRecording(const RecordingMode& mode) override;
  void startRecording(const RecordingMode& mode) override;
  void stopRecording(bool force) override;
  void cancelRecording(const std::string& source) override;
  void cancelQuickAskProcessing(const std::string& reason) override;
  void scheduleASRRelayPrewarm(double delay, const std::string& reason) override;
  void endForQuit(double bound, std::function<void()> done) override;

  // Every call so far, as its log text ("toggle mode=dictation", "prewarm reason=launch delayMs=50").
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  void note(std::string call);
  std::vector<std::string> calls_;
};

}  // namespace tavik
