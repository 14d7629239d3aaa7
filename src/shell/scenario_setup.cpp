#include "shell/scenario_setup.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/service_text.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/net/url_session.h"

namespace tavik::shell {

namespace {

platform::Error setupError(std::string message) {
  return platform::Error{kScenarioErrorDomain, 2, std::move(message)};
}

std::string baseText(const StandinAddress& standin) {
  std::string base = standin.base.string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// POSTs `body` to a control route and answers the parsed reply.
platform::Expected<json::Json> postControl(const StandinAddress& standin, const std::string& path,
                                           const json::Json& body) {
  auto url = platform::URL::parse(baseText(standin) + path);
  if (!url) return setupError("stand-in " + path + ": not a URL on " + baseText(standin));
  platform::URLRequest request(*url, 10);
  request.httpMethod = "POST";
  request.headers.set("Content-Type", "application/json");
  request.headers.set("X-Standin-Control", standin.controlToken);
  request.httpBody = json::encode(body);
  auto outcome = std::make_shared<std::optional<platform::Expected<platform::DataTaskResult>>>();
  platform::Semaphore done;
  platform::URLSession::shared()
      ->dataTask(std::move(request),
                 [outcome, done](platform::Expected<platform::DataTaskResult> result) mutable {
                   *outcome = std::move(result);
                   done.signal();
                 })
      ->resume();
  if (!done.wait(15) || !*outcome) return setupError("stand-in " + path + ": no answer");
  const auto& result = **outcome;
  if (!result) return setupError("stand-in " + path + ": " + result.error().message);
  if (result->response.statusCode != 200) {
    return setupError("stand-in " + path + ": HTTP " + std::to_string(result->response.statusCode) + " " +
                      result->body);
  }
  auto parsed = json::parseFromService(result->body);
  if (!parsed) return setupError("stand-in " + path + ": the answer is not JSON");
  return *parsed;
}

}  // namespace

void applyScenarioPermissions(sim::Mac& mac, const ScenarioPermissions& permissions) {
  if (permissions.accessibility) mac.permissions().setAccessibilityTrusted(*permissions.accessibility);
  mac.permissions().setCaptureStatus(permissions.captureStatus);
  mac.permissions().answerNextPrompt(permissions.answerPromptsWith);
  mac.keyboard().setListenEventAccess(permissions.inputMonitoring);
}

platform::Expected<sim::DesktopHandles> loadScenarioIntoMac(sim::Mac& mac, const Scenario& scenario,
                                                            bool newHome) {
  auto handles = sim::loadDesktopScenario(mac, scenario.desktop);
  if (!handles) return handles.error();
  applyScenarioPermissions(mac, scenario.permissions);
  if (newHome) {
    for (const auto& [key, value] : scenario.defaults.items())
      platform::UserDefaults::standard().setObject(key, value);
  }
  for (const ScenarioMicrophone& mic : scenario.microphones) plugScenarioMicrophone(mac, mic);
  return handles;
}

void plugScenarioMicrophone(sim::Mac& mac, const ScenarioMicrophone& mic) {
  const std::string uid = *mic.device.uid;
  bool present = false;
  for (const sim::InputDevice& device : mac.audio().inputDevices()) present = present || device.uid == uid;
  if (present) {
    mac.audio().updateInputDevice(uid, [&](sim::InputDevice& device) {
      device.name = mic.device.name;
      device.transport = mic.device.transport;
    });
    mac.audio().setDeviceSignal(uid, mic.device.signal);
    if (mic.makeDefault) mac.audio().setDefaultInputDevice(uid);
  } else {
    mac.audio().addInputDevice(mic.device, mic.makeDefault);
  }
}

platform::Expected<void> prepareService(const Scenario& scenario, const StandinAddress& standin,
                                        TavikAccountSessionStore& sessions, bool newHome) {
  if (!scenario.transcripts.empty()) {
    auto queued = postControl(standin, "/standin/transcripts", scenario.transcripts);
    if (!queued) return queued.error();
  }
  for (const json::Json& fault : scenario.faults) {
    auto added = postControl(standin, "/standin/faults", fault);
    if (!added) return added.error();
  }
  for (const json::Json& stream : scenario.streams) {
    auto queued = postControl(standin, "/standin/stream", stream);
    if (!queued) return queued.error();
  }
  if (!newHome) return {};
  if (!scenario.account.signedIn) {
    sessions.clear();
    return {};
  }
  auto account = postControl(standin, "/standin/accounts",
                             {{"email", scenario.account.email}, {"password", scenario.account.password}});
  if (!account) return account.error();
  auto id = json::getString(*account, "id");
  auto token = json::getString(*account, "token");
  if (!id || !token) return setupError("stand-in /standin/accounts: no id or token in the answer");
  sessions.save({*id, json::getString(*account, "email").value_or(scenario.account.email), "email", *token,
                 platform::Clock::nowMs()});
  return {};
}

std::shared_ptr<ScenarioRunner> ScenarioRunner::start(sim::Keyboard& keyboard,
                                                      std::vector<ScenarioStep> timeline) {
  std::shared_ptr<ScenarioRunner> runner(new ScenarioRunner(
      std::static_pointer_cast<sim::Keyboard>(keyboard.shared_from_this()), std::move(timeline)));
  if (!runner->timeline_.empty()) runner->schedule(0, runner->timeline_[0].at);
  return runner;
}

// A step is timed from the moment the one before it went through the keyboard's route, not from the start: a
// main thread held up past the time of two steps would otherwise play them at once, and two taps of Fn meant
// 1.5 s apart would reach the app together, a double tap. Each step keeps its distance from the one before;
// when nothing holds the main thread (virtual time) that is the same moment as `at` after the start.
void ScenarioRunner::schedule(size_t index, double delay) {
  std::weak_ptr<ScenarioRunner> weak = weak_from_this();
  platform::DispatchQueue::main().asyncAfter(std::max(delay, 0.0), [weak, index] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->play(index);
    if (index + 1 == self->timeline_.size()) return;
    // Queued behind the events the step gave the keyboard: runs once the route has taken them.
    platform::DispatchQueue::main().async([weak, index] {
      if (auto self = weak.lock())
        self->schedule(index + 1, self->timeline_[index + 1].at - self->timeline_[index].at);
    });
  });
}

void ScenarioRunner::play(size_t index) {
  if (stopped_) return;
  const ScenarioStep& step = timeline_[index];
  auto act = [this, &step](bool down) {
    switch (step.device) {
      case ScenarioInput::Device::key:
        return down ? keyboard_->press(step.keyCode) : keyboard_->release(step.keyCode);
      case ScenarioInput::Device::mouseButton:
        return down ? keyboard_->pressButton(step.keyCode) : keyboard_->releaseButton(step.keyCode);
      case ScenarioInput::Device::mediaKey:
        return down ? keyboard_->pressMediaKey(step.keyCode) : keyboard_->releaseMediaKey(step.keyCode);
    }
  };
  if (step.action != ScenarioStep::Action::release) act(true);
  if (step.action != ScenarioStep::Action::press) act(false);
  ++played_;
}

}  // namespace tavik::shell
