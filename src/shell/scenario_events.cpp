#include "shell/scenario_events.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/audio.h"
#include "platform/sim/media.h"
#include "platform/sim/network.h"
#include "platform/sim/pasteboard.h"
#include "shell/scenario_setup.h"

namespace tavik::shell {

namespace {

platform::Error eventError(std::string message) {
  return platform::Error{kScenarioErrorDomain, 3, std::move(message)};
}

}  // namespace

platform::Expected<std::vector<ScenarioEvent>> scenarioEvents(const Scenario& scenario) {
  std::vector<ScenarioEvent> events;
  auto root = json::parseObject(scenario.desktop);
  if (!root) return events;
  auto list = root->find("events");
  if (list == root->end()) return events;
  if (!list->is_array()) return eventError("events: not a list");
  for (size_t i = 0; i < list->size(); ++i) {
    const std::string where = "events[" + std::to_string(i) + "]";
    const json::Json& entry = (*list)[i];
    if (!entry.is_object()) return eventError(where + ": not an object");
    auto at = json::getDouble(entry, "at");
    if (!at || *at < 0) return eventError(where + ": has no time (\"at\" in seconds)");
    auto kind = json::getString(entry, "do");
    if (!kind || kind->empty()) return eventError(where + ": says nothing to \"do\"");
    events.push_back({*at, *kind, entry, scenario.baseDirectory});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
  return events;
}

std::shared_ptr<ScenarioEventPlayer> ScenarioEventPlayer::start(sim::Mac& mac, sim::DesktopHandles handles,
                                                                std::vector<ScenarioEvent> events,
                                                                Other other) {
  std::shared_ptr<ScenarioEventPlayer> player(
      new ScenarioEventPlayer(mac, std::move(handles), std::move(events), std::move(other)));
  std::weak_ptr<ScenarioEventPlayer> weak = player;
  for (size_t i = 0; i < player->events_.size(); ++i) {
    platform::DispatchQueue::main().asyncAfter(player->events_[i].at, [weak, i] {
      if (auto self = weak.lock()) self->play(i);
    });
  }
  return player;
}

void ScenarioEventPlayer::play(size_t index) {
  if (auto failure = apply(events_[index])) {
    failures_.push_back("events[" + std::to_string(index) + "]: " + *failure);
  }
  ++played_;
}

std::optional<std::string> ScenarioEventPlayer::apply(const ScenarioEvent& event) {
  const json::Json& e = event.fields;
  auto pidOf = [&](const char* key) -> std::optional<int32_t> {
    auto bundle = json::getString(e, key);
    if (!bundle) return std::nullopt;
    int32_t pid = handles_.pid(*bundle);
    if (pid == 0) return std::nullopt;
    return pid;
  };
  if (event.kind == "copy") {
    auto text = json::getString(e, "text");
    if (!text) return "\"copy\" has no \"text\"";
    mac_.pasteboard().copyStringAsApp(*text, json::getString(e, "app").value_or("com.apple.finder"));
    return std::nullopt;
  }
  if (event.kind == "plug") {
    auto microphone = parseScenarioMicrophone(e, event.baseDirectory);
    if (!microphone) return microphone.error().message;
    plugScenarioMicrophone(mac_, *microphone);
    return std::nullopt;
  }
  if (event.kind == "unplug") {
    auto uid = json::getString(e, "uid");
    if (!uid) return "\"unplug\" has no \"uid\"";
    if (!mac_.audio().removeInputDevice(*uid)) return "no input device \"" + *uid + "\"";
    return std::nullopt;
  }
  if (event.kind == "network") {
    mac_.network().setOffline(json::getBool(e, "offline").value_or(true));
    return std::nullopt;
  }
  if (event.kind == "hang") {
    auto pid = pidOf("app");
    if (!pid) return "\"hang\" names no application of the desktop";
    mac_.accessibility().setHung(*pid, json::getBool(e, "hung").value_or(true));
    return std::nullopt;
  }
  if (event.kind == "focusNothing") {
    auto pid = pidOf("app");
    if (!pid) return "\"focusNothing\" names no application of the desktop";
    mac_.accessibility().focus(*pid, 0);
    return std::nullopt;
  }
  if (event.kind == "focus") {
    auto element = json::getString(e, "element");
    auto found = element ? handles_.elements.find(*element) : handles_.elements.end();
    if (found == handles_.elements.end()) return "\"focus\" names no element of the desktop";
    mac_.accessibility().focus(found->second.first, found->second.second);
    return std::nullopt;
  }
  if (event.kind == "select") {
    auto element = json::getString(e, "element");
    auto found = element ? handles_.elements.find(*element) : handles_.elements.end();
    const json::Json range = e.value("range", json::Json());
    if (found == handles_.elements.end() || !range.is_array() || range.size() != 2 ||
        !range[0].is_number_integer() || !range[1].is_number_integer())
      return "\"select\" needs an \"element\" of the desktop and a \"range\" [location, length]";
    mac_.accessibility().setAttribute(found->second.first, found->second.second, "AXSelectedTextRange",
                                      platform::TextRange{range[0].get<int64_t>(), range[1].get<int64_t>()});
    return std::nullopt;
  }
  if (event.kind == "permission") {
    auto permissions = parseScenarioPermissions(e);
    if (!permissions) return permissions.error().message;
    applyScenarioPermissions(mac_, *permissions);
    return std::nullopt;
  }
  if (event.kind == "type") {
    auto pid = pidOf("app");
    auto text = json::getString(e, "text");
    if (!pid || !text) return "\"type\" needs an \"app\" of the desktop and a \"text\"";
    if (!mac_.accessibility().editFocusedField(*pid, sim::FieldAction::typeText, *text))
      return "\"type\": the application's focus is no field";
    return std::nullopt;
  }
  if (event.kind == "activate") {
    auto pid = pidOf("app");
    if (!pid) return "\"activate\" names no application of the desktop";
    if (!mac_.applications().activate(*pid)) return "\"activate\": the application did not come forward";
    return std::nullopt;
  }
  if (event.kind == "media") {
    auto playing = json::getBool(e, "playing");
    if (!playing) return "\"media\" has no \"playing\"";
    sim::MediaPlayer player = mac_.media().player().value_or(sim::MediaPlayer{});
    if (auto title = json::getString(e, "title")) player.title = *title;
    player.playing = *playing;
    mac_.media().setPlayer(player);
    return std::nullopt;
  }
  if (other_ && other_(event)) return std::nullopt;
  return "unknown \"do\": \"" + event.kind + "\"";
}

}  // namespace tavik::shell
