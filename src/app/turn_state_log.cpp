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
  DiagnosticValues values = snapshot();
  std::optional<std::string> turnID;
  if (state_.currentMetrics) turnID = state_.currentMetrics->id;
  std::lock_guard lock(mutex_);
  published_ = std::move(values);
  publishedTurnID_ = std::move(turnID);
}

void TurnStateLog::logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& fields) {
  DiagnosticValues values;
  std::optional<std::string> turnID;
  if (platform::DispatchQueue::main().isCurrent()) {
    publish();
  }
  {
    std::lock_guard lock(mutex_);
    values = published_;
    turnID = publishedTurnID_;
  }
  for (const auto& [key, value] : fields) values[key] = value;
  recordDiagnosticEvent(event, level, turnID, values);
}

}  // namespace tavik
