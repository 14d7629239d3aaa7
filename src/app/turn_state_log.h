// `AppDelegate.logState`: the delegate's diagnostics event. The caller's fields merged over a snapshot of the
// turn state (the four flags, the mode, the session identifier, the overlay and the input badge, the target
// screen and, when known, the focused application with its paste target), written through
// `recordDiagnosticEvent` under the current turn's identifier.
//
// The panels are read through `TurnStatePanels`, which the delegate fills from its lazily created overlay
// and badge (reading them creates them). A call from another queue never reads main-thread state: it uses
// the snapshot and turn identifier that the last main-thread call (or `publish`) left behind.
//
// Thread: `logState` from any thread; `snapshot` and `publish` on the main thread. Never fails towards the
// caller (the journal writer handles its own failures).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_delegate_state.h"
#include "core/diagnostics.h"

namespace tavik {

// What the snapshot reads of the overlay and the input badge.
struct TurnStatePanels {
  bool overlayVisible = false;
  double overlayAlpha = 1;
  platform::Rect overlayFrame;
  bool badgeVisible = false;
  std::string badgeAnchor = "none";
};

class TurnStateLog {
 public:
  TurnStateLog(const AppDelegateState& state, std::function<TurnStatePanels()> panels);

  void logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& fields = {});
  // The 11 fixed entries and up to 5 more, as of now. Main thread.
  DiagnosticValues snapshot();
  // Keeps the copy that calls from other queues use current. Main thread.
  void publish();

 private:
  // Publishes a snapshot and its turn identifier and hands both back. Main thread.
  DiagnosticValues publishSnapshot(std::optional<std::string>& turnID);

  const AppDelegateState& state_;
  std::function<TurnStatePanels()> panels_;
  std::mutex mutex_;
  DiagnosticValues published_;
  std::optional<std::string> publishedTurnID_;
};

}  // namespace tavik
