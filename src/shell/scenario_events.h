// Changes of the world during a scenario, beside its key presses: the user copies something, a microphone
// is unplugged, the network goes away, an application hangs, a permission is taken back. A scenario lists
// them under "events" (shell/scenario.h):
//
//   "events": [{"at": seconds, "do": kind, ...}]
//     "copy"        {"text": "...", "app": "bundle"}   the user copies a text in an application
//     "plug"        {"uid": "...", "name", "transport", "default", "wav", "signal"}
//                                                      an input device arrives (as in "microphones")
//     "unplug"      {"uid": "..."}                     the input device leaves
//     "network"     {"offline": true}                  the network goes away (false: it comes back)
//     "hang"        {"app": "bundle", "hung": true}    the application stops answering (false: it recovers)
//     "focus"       {"element": "id"}                  the user moves the keyboard focus to another element
//     "focusNothing" {"app": "bundle"}                 the user clicks where nothing takes the focus
//     "select"      {"element": "id", "range": [location, length]}
//                                                      the user selects a range of a field (UTF-16 units)
//     "permission"  {"microphone": "denied" | ..., "accessibility": false}
//                                                      the user changes a privacy setting
//     "type"        {"app": "bundle", "text": "..."}    the user types into the application's focused field
//     "activate"    {"app": "bundle"}                  the user switches to the application
//     "media"       {"playing": true, "title": "..."}  a media player starts (false: the user pauses it)
//   Any other kind is handed to the player's `other` callback (a test's own action, say a panel's button);
//   when nobody takes it, the event is an error of the player ("events[2]: unknown \"do\": ...").
//
// Errors: domain "Scenario", naming the event ("events[1]: \"unplug\" has no \"uid\"").
// Thread: the main thread; each event runs as a main-queue task at its time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/error.h"
#include "platform/sim/desktop_scenario.h"
#include "platform/sim/mac.h"
#include "shell/scenario.h"

namespace tavik::shell {

struct ScenarioEvent {
  double at = 0;
  std::string kind;              // the "do"
  json::Json fields;             // the whole entry
  platform::Path baseDirectory;  // the scenario's, where a "plug" event's files are
};

// The scenario's "events", in time order (none when it has no such key).
platform::Expected<std::vector<ScenarioEvent>> scenarioEvents(const Scenario& scenario);

// Plays the events on the Mac. `other` takes the kinds this player does not know and answers whether it
// handled them. Dropping the player cancels the events still to come.
class ScenarioEventPlayer : public std::enable_shared_from_this<ScenarioEventPlayer> {
 public:
  using Other = std::function<bool(const ScenarioEvent&)>;
  static std::shared_ptr<ScenarioEventPlayer> start(sim::Mac& mac, sim::DesktopHandles handles,
                                                    std::vector<ScenarioEvent> events, Other other = {});
  size_t playedCount() const { return played_; }
  bool finished() const { return played_ == events_.size(); }
  // The events that could not be played, each as "events[i]: why".
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  ScenarioEventPlayer(sim::Mac& mac, sim::DesktopHandles handles, std::vector<ScenarioEvent> events,
                      Other other)
      : mac_(mac), handles_(std::move(handles)), events_(std::move(events)), other_(std::move(other)) {}
  void play(size_t index);
  std::optional<std::string> apply(const ScenarioEvent& event);

  sim::Mac& mac_;
  sim::DesktopHandles handles_;
  std::vector<ScenarioEvent> events_;
  Other other_;
  size_t played_ = 0;
  std::vector<std::string> failures_;
};

}  // namespace tavik::shell
