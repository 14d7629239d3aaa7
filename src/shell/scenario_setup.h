// Puts a scenario (shell/scenario.h) into the world: the simulated Mac's desktop, microphones and privacy
// settings; the service stand-in's recognition script, faults and account through its control routes; and a
// runner that plays the timeline's key presses on the simulated keyboard.
//
// The control routes are reached over the platform's URL loading, so one path serves both worlds: the
// stand-in in-process behind the simulated network (tests, virtual time) and `tavik-standin --control` on
// loopback (scripts/run, real time). The stand-in must have been started with a control token.
//
// Errors: domain "Scenario", naming what failed ("stand-in /standin/accounts: HTTP 403 ...").
// Thread: the main thread; `prepareService` waits for the stand-in's answers (in virtual time the wait runs
// the clock).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/account_session_store.h"
#include "platform/error.h"
#include "platform/net/url.h"
#include "platform/sim/desktop_scenario.h"
#include "platform/sim/mac.h"
#include "shell/scenario.h"

namespace tavik::shell {

// The desktop, the microphones, the permissions and, on a new home, the user defaults. A home kept from an
// earlier run keeps the defaults the app and the user wrote there.
platform::Expected<sim::DesktopHandles> loadScenarioIntoMac(sim::Mac& mac, const Scenario& scenario,
                                                            bool newHome = true);
// The privacy settings alone (also what a "permission" event changes).
void applyScenarioPermissions(sim::Mac& mac, const ScenarioPermissions& permissions);
// Adds the microphone, or gives the device of its uid its name, transport and signal (also what a "plug"
// event does).
void plugScenarioMicrophone(sim::Mac& mac, const ScenarioMicrophone& microphone);

// The stand-in at `base` with the control token it printed.
struct StandinAddress {
  platform::URL base;
  std::string controlToken;
};

// Queues the transcripts and the Quick Ask stream scripts, adds the faults and, on a new home, sets the account up: a signed-in one is
// created on the stand-in and its session saved in `sessions`, a signed-out scenario clears the session. A
// home kept from an earlier run keeps the sign-in it holds.
platform::Expected<void> prepareService(const Scenario& scenario, const StandinAddress& standin,
                                        TavikAccountSessionStore& sessions, bool newHome = true);

// Plays a timeline on the keyboard: each step runs on the main queue `at` seconds after `start`, or, when the
// main thread was held up, once the step before it has gone through the keyboard's route and the distance
// between their times has passed again, so a late step never catches up with the one before it. Dropping the
// runner (or `stop`) cancels the steps still to come.
class ScenarioRunner : public std::enable_shared_from_this<ScenarioRunner> {
 public:
  static std::shared_ptr<ScenarioRunner> start(sim::Keyboard& keyboard, std::vector<ScenarioStep> timeline);
  void stop() { stopped_ = true; }
  size_t playedCount() const { return played_; }
  bool finished() const { return played_ == timeline_.size(); }

 private:
  ScenarioRunner(std::shared_ptr<sim::Keyboard> keyboard, std::vector<ScenarioStep> timeline)
      : keyboard_(std::move(keyboard)), timeline_(std::move(timeline)) {}
  void schedule(size_t index, double delay);
  void play(size_t index);

  std::shared_ptr<sim::Keyboard> keyboard_;
  std::vector<ScenarioStep> timeline_;
  size_t played_ = 0;
  bool stopped_ = false;
};

}  // namespace tavik::shell
