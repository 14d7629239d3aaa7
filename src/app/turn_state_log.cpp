#include "app/turn_state_log.h"

namespace tavik {

namespace {
AnyValue::Rect rectValue(const platform::Rect& r) {
  return {r.x, r.y, r.width, r.height};
}
}  // namespace

TurnStateLog::TurnStateLog(const AppDelegateState& state, std::function<TurnStatePanels()> panels)
    : state_(state), panels_(std::move(panels)) {}

DiagnosticValues TurnStateLog::snapshot() {
  TurnStatePanels panels = panels_ ? panels_() : TurnStatePanels{};
  DiagnosticValues values{
      {"isRecording", state_.isRecording},
      {"isStartingRecording", state_.isStartingRecording},
      {"isProcessing", state_.isProcessing},
      {"isReady", state_.isReady},
      {"mode", state_.currentRecordingMode.taskName()},
      {"sessionID", state_.sessionID},
      {"overlayVisible", panels.overlayVisible},
      {"overlayAlpha", panels.overlayAlpha},
      {"overlayFrame", rectValue(panels.overlayFrame)},
      {"badgeVisible", panels.badgeVisible},
      {"badgeAnchor", panels.badgeAnchor},
  };
  if (state_.currentTargetScreen) values["targetScreen"] = rectValue(state_.currentTargetScreen->frame);
  const InputContext& context = state_.currentContext;
  if (!context.appName.empty()) {
    auto reason = context.pasteTargetReason();
    values["contextApp"] = context.appName;
    values["contextScene"] = context.scene();
    values["pasteTargetReason"] = reason.value_or("none");
    values["hasPasteTarget"] = reason.has_value();
  }
  return values;
}

void TurnStateLog::publish() {
  std::optional<std::string> turnID;
  (void)publishSnapshot(turnID);
}

DiagnosticValues TurnStateLog::publishSnapshot(std::optional<std::string>& turnID) {
  DiagnosticValues values = snapshot();
  if (state_.currentMetrics) turnID = state_.currentMetrics->id;
  std::lock_guard lock(mutex_);
  // Between two events the state mostly stands still: the copy is made only when it moved.
  if (published_ != values) published_ = values;
  publishedTurnID_ = turnID;
  return values;
}

void TurnStateLog::logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& fields) {
  DiagnosticValues values;
  std::optional<std::string> turnID;
  if (platform::DispatchQueue::main().isCurrent()) {
    values = publishSnapshot(turnID);
  } else {
    std::lock_guard lock(mutex_);
    values = published_;
    turnID = publishedTurnID_;
  }
  for (const auto& [key, value] : fields) values.insert_or_assign(key, value);
  recordDiagnosticEvent(event, level, turnID, values);
}

}  // namespace tavik
