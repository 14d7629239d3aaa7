#include "app/turn_entries.h"

#include <cmath>

#include "core/log.h"

namespace tavik {

void RoutingOnlyTurnEntries::note(std::string call) {
  debugLog("turn entry " + call);
  calls_.push_back(std::move(call));
}

void RoutingOnlyTurnEntries::toggleRecording(const RecordingMode& mode) {
  note("toggle mode=" + std::string(mode.taskName()));
}

void RoutingOnlyTurnEntries::startRecording(const RecordingMode& mode) {
  note("start mode=" + std::string(mode.taskName()));
}

void RoutingOnlyTurnEntries::stopRecording(bool force) {
  note(std::string("stop force=") + (force ? "true" : "false"));
}

void RoutingOnlyTurnEntries::cancelRecording(const std::string& source) {
  note("cancel source=" + source);
}

void RoutingOnlyTurnEntries::cancelQuickAskProcessing(const std::string& reason) {
  note("quick-ask-cancel reason=" + reason);
}

void RoutingOnlyTurnEntries::scheduleASRRelayPrewarm(double delay, const std::string& reason) {
  note("prewarm reason=" + reason + " delayMs=" + std::to_string(std::llround(delay * 1000)));
}

void RoutingOnlyTurnEntries::endForQuit(double bound, std::function<void()> done) {
  note("end-for-quit boundMs=" + std::to_string(std::llround(bound * 1000)));
  done();
}

}  // namespace tavik
