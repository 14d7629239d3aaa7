#include "shell/scenario.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/audio_devices.h"
#include "platform/keyboard.h"
#include "platform/keyboard_event.h"
#include "platform/permissions.h"
#include "shortcuts/dictation_shortcut.h"
#include "standin/service.h"

namespace tavik::shell {

using json::Json;

namespace {

platform::Error scenarioError(std::string message) {
  return platform::Error{kScenarioErrorDomain, 1, std::move(message)};
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Looks a value up in a table of names; nullopt for a name not in it.
template <typename T, size_t N>
std::optional<T> named(const std::pair<const char*, T> (&table)[N], std::string_view name) {
  for (const auto& [key, value] : table)
    if (name == key) return value;
  return std::nullopt;
}

// The key's text for messages, a string as written or a number.
std::string keyText(const Json& key) {
  return key.is_string() ? "\"" + key.get<std::string>() + "\"" : json::encode(key);
}

class Parser {
 public:
  explicit Parser(platform::Path base) : base_(std::move(base)) {}

  platform::Expected<platform::Path> path(const std::string& where, const Json& value) {
    if (!value.is_string() || value.get<std::string>().empty())
      return scenarioError(where + ": not a file path");
    platform::Path file(value.get<std::string>());
    return file.is_absolute() ? file : base_ / file;
  }

  platform::Expected<sim::SignalSegment> wav(const std::string& where, const Json& value,
                                             std::optional<platform::Path>& played) {
    auto file = path(where, value);
    if (!file) return file.error();
    auto segment = sim::SignalSegment::wav(*file);
    if (!segment) return scenarioError(where + ": " + file->string() + ": " + segment.error().message);
    played = *file;
    return *segment;
  }

  platform::Expected<sim::SignalSegment> segment(const std::string& where, const Json& s,
                                                 std::optional<platform::Path>& played) {
    if (!s.is_object()) return scenarioError(where + ": not an object");
    const std::string kind = json::getString(s, "kind").value_or("");
    const double seconds = json::getDouble(s, "seconds").value_or(0);
    const double amplitude = json::getDouble(s, "amplitude").value_or(0.3);
    if (kind == "silence") return sim::SignalSegment::silence(seconds);
    if (kind == "sine")
      return sim::SignalSegment::sine(json::getDouble(s, "frequency").value_or(440), amplitude, seconds);
    if (kind == "noise") {
      auto seed = static_cast<uint32_t>(json::getInt(s, "seed").value_or(1));
      return sim::SignalSegment::noise(amplitude, seconds, seed);
    }
    if (kind == "wav") return wav(where + ".path", s.contains("path") ? s["path"] : Json(), played);
    return scenarioError(where + ": unknown segment kind \"" + kind + "\"");
  }

  platform::Expected<ScenarioMicrophone> microphone(const std::string& where, const Json& m) {
    if (!m.is_object()) return scenarioError(where + ": not an object");
    auto uid = json::getString(m, "uid");
    if (!uid || uid->empty()) return scenarioError(where + ": has no uid");
    static const std::pair<const char*, uint32_t> kTransports[] = {
        {"builtIn", platform::kAudioDeviceTransportTypeBuiltIn},
        {"usb", platform::kAudioDeviceTransportTypeUSB},
        {"bluetooth", platform::kAudioDeviceTransportTypeBluetooth},
        {"virtual", platform::kAudioDeviceTransportTypeVirtual}};
    const std::string transportName = json::getString(m, "transport").value_or("usb");
    auto transport = named(kTransports, transportName);
    if (!transport) return scenarioError(where + ".transport: unknown \"" + transportName + "\"");
    ScenarioMicrophone mic;
    mic.device = sim::InputDevice::make(*uid, json::getString(m, "name").value_or(*uid), *transport);
    mic.makeDefault = json::getBool(m, "default").value_or(false);
    if (m.contains("wav")) {
      auto segment = wav(where + ".wav", m["wav"], mic.wav);
      if (!segment) return segment.error();
      mic.device.signal.push_back(std::move(*segment));
    }
    if (auto it = m.find("signal"); it != m.end()) {
      if (!it->is_array()) return scenarioError(where + ".signal: not a list");
      for (size_t i = 0; i < it->size(); ++i) {
        auto segment = this->segment(where + ".signal[" + std::to_string(i) + "]", (*it)[i], mic.wav);
        if (!segment) return segment.error();
        mic.device.signal.push_back(std::move(*segment));
      }
    }
    return mic;
  }

  std::optional<platform::Error> permissions(const Json& p, ScenarioPermissions& out) {
    namespace perm = platform::permissions;
    if (!p.is_object()) return scenarioError("permissions: not an object");
    static const std::pair<const char*, int> kCapture[] = {{"granted", perm::authorized},
                                                           {"denied", perm::denied},
                                                           {"notDetermined", perm::notDetermined},
                                                           {"restricted", perm::restricted}};
    static const std::pair<const char*, int32_t> kListen[] = {{"granted", platform::kHIDAccessGranted},
                                                              {"denied", platform::kHIDAccessDenied},
                                                              {"unknown", platform::kHIDAccessUnknown}};
    if (auto microphone = json::getString(p, "microphone")) {
      auto status = named(kCapture, *microphone);
      if (!status) return scenarioError("permissions.microphone: unknown \"" + *microphone + "\"");
      out.captureStatus = *status;
    }
    if (auto input = json::getString(p, "inputMonitoring")) {
      auto status = named(kListen, *input);
      if (!status) return scenarioError("permissions.inputMonitoring: unknown \"" + *input + "\"");
      out.inputMonitoring = *status;
    }
    out.accessibility = json::getBool(p, "accessibility");
    out.answerPromptsWith = json::getString(p, "answerPrompts").value_or("deny") == "grant";
    return std::nullopt;
  }

  std::optional<platform::Error> step(const std::string& where, const Json& s,
                                      std::vector<ScenarioStep>& out) {
    if (!s.is_object()) return scenarioError(where + ": not an object");
    auto at = json::getDouble(s, "at");
    if (!at || *at < 0) return scenarioError(where + ": has no time (\"at\" in seconds)");
    static const std::pair<const char*, ScenarioStep::Action> kActions[] = {
        {"press", ScenarioStep::Action::press},
        {"release", ScenarioStep::Action::release},
        {"tap", ScenarioStep::Action::tap},
        {"hold", ScenarioStep::Action::press}};
    for (const auto& [name, action] : kActions) {
      auto it = s.find(name);
      if (it == s.end()) continue;
      std::optional<ScenarioInput> input;
      if (it->is_string()) input = scenarioInputNamed(it->get<std::string>());
      if (it->is_number_unsigned() && it->get<uint64_t>() < 128)
        input = ScenarioInput{ScenarioInput::Device::key, static_cast<uint16_t>(it->get<uint64_t>())};
      if (!input) return scenarioError(where + ": unknown key " + keyText(*it));
      out.push_back({*at, action, input->code, input->device});
      if (std::string_view(name) == "hold") {
        auto seconds = json::getDouble(s, "seconds");
        if (!seconds || *seconds < 0) return scenarioError(where + ": a hold has no \"seconds\"");
        out.push_back({*at + *seconds, ScenarioStep::Action::release, input->code, input->device});
      }
      return std::nullopt;
    }
    return scenarioError(where + ": says neither press, release, tap nor hold");
  }

 private:
  platform::Path base_;
};

}  // namespace

std::optional<uint16_t> keyCodeNamed(std::string_view name) {
  namespace key = platform::keycode;
  static const std::pair<const char*, uint16_t> kModifiers[] = {{"fn", key::function},
                                                                {"command", key::command},
                                                                {"right command", key::rightCommand},
                                                                {"shift", key::shift},
                                                                {"right shift", key::rightShift},
                                                                {"option", key::option},
                                                                {"right option", key::rightOption},
                                                                {"control", key::control},
                                                                {"right control", key::rightControl},
                                                                {"caps lock", key::capsLock},
                                                                {"escape", key::escape}};
  const std::string wanted = lowered(name);
  if (auto code = named(kModifiers, wanted)) return code;
  for (uint16_t code = 0; code < 128; ++code) {
    std::string keyName = shortcutKeyName(code);
    if (keyName.rfind("Key ", 0) != 0 && lowered(keyName) == wanted) return code;
  }
  return std::nullopt;
}

std::optional<ScenarioInput> scenarioInputNamed(std::string_view name) {
  using Device = ScenarioInput::Device;
  namespace type = platform::eventtype;
  static const std::pair<const char*, ScenarioInput> kOthers[] = {
      {"left mouse", {Device::mouseButton, type::leftMouseDown}},
      {"right mouse", {Device::mouseButton, type::rightMouseDown}},
      {"other mouse", {Device::mouseButton, type::otherMouseDown}},
      {"volume up", {Device::mediaKey, 0}},
      {"volume down", {Device::mediaKey, 1}},
      {"brightness up", {Device::mediaKey, 2}},
      {"brightness down", {Device::mediaKey, 3}},
      {"mute", {Device::mediaKey, 7}},
      {"play", {Device::mediaKey, 16}},
      {"next", {Device::mediaKey, 17}},
      {"previous", {Device::mediaKey, 18}}};
  if (auto other = named(kOthers, lowered(name))) return other;
  if (auto code = keyCodeNamed(name)) return ScenarioInput{Device::key, *code};
  return std::nullopt;
}

platform::Expected<Scenario> parseScenario(std::string_view text, const platform::Path& baseDirectory) {
  auto root = json::parseObject(text);
  if (!root) return scenarioError("the scenario is not a JSON object");
  Scenario scenario;
  scenario.baseDirectory = baseDirectory;
  scenario.desktop = std::string(text);
  Parser parser(baseDirectory);

  if (auto it = root->find("microphones"); it != root->end()) {
    if (!it->is_array()) return scenarioError("microphones: not a list");
    for (size_t i = 0; i < it->size(); ++i) {
      auto mic = parser.microphone("microphones[" + std::to_string(i) + "]", (*it)[i]);
      if (!mic) return mic.error();
      scenario.microphones.push_back(std::move(*mic));
    }
  }
  if (auto it = root->find("permissions"); it != root->end()) {
    if (auto error = parser.permissions(*it, scenario.permissions)) return *error;
  }
  if (auto it = root->find("account"); it != root->end()) {
    if (!it->is_object()) return scenarioError("account: not an object");
    scenario.account.signedIn = json::getBool(*it, "signedIn").value_or(false);
    scenario.account.email = json::getString(*it, "email").value_or(scenario.account.email);
    scenario.account.password = json::getString(*it, "password").value_or(scenario.account.password);
  }
  // The stand-in's scripts: lists whose every entry its control route must accept.
  auto standinList = [&root](const std::string& key, const std::string& entry, auto accepts,
                             json::Json& into) -> std::optional<platform::Error> {
    auto it = root->find(key);
    if (it == root->end()) return std::nullopt;
    if (!it->is_array()) return scenarioError(key + ": not a list");
    for (size_t i = 0; i < it->size(); ++i) {
      if (!accepts((*it)[i])) return scenarioError(key + "[" + std::to_string(i) + "]: not a " + entry);
    }
    into = *it;
    return std::nullopt;
  };
  if (auto error =
          standinList("transcripts", "transcript", standin::Transcript::fromJSON, scenario.transcripts))
    return *error;
  if (auto error = standinList("faults", "fault", standin::Fault::fromJSON, scenario.faults)) return *error;
  if (auto error = standinList("streams", "stream script", standin::StreamScript::fromJSON, scenario.streams))
    return *error;
  if (auto it = root->find("defaults"); it != root->end()) {
    if (!it->is_object()) return scenarioError("defaults: not an object");
    for (const auto& [key, value] : it->items()) {
      if (key.empty() || value.is_null()) return scenarioError("defaults: \"" + key + "\" has no value");
    }
    scenario.defaults = *it;
  }
  if (auto it = root->find("timeline"); it != root->end()) {
    if (!it->is_array()) return scenarioError("timeline: not a list");
    for (size_t i = 0; i < it->size(); ++i) {
      if (auto error = parser.step("timeline[" + std::to_string(i) + "]", (*it)[i], scenario.timeline))
        return *error;
    }
    std::stable_sort(scenario.timeline.begin(), scenario.timeline.end(),
                     [](const ScenarioStep& a, const ScenarioStep& b) { return a.at < b.at; });
  }
  return scenario;
}

platform::Expected<ScenarioPermissions> parseScenarioPermissions(const json::Json& permissions) {
  ScenarioPermissions out;
  if (auto error = Parser({}).permissions(permissions, out)) return *error;
  return out;
}

platform::Expected<ScenarioMicrophone> parseScenarioMicrophone(const json::Json& microphone,
                                                               const platform::Path& baseDirectory) {
  return Parser(baseDirectory).microphone("microphone", microphone);
}

platform::Expected<Scenario> readScenario(const platform::Path& file) {
  auto text = platform::files::readAll(file);
  if (!text) return scenarioError(file.string() + ": " + text.error().message);
  auto scenario = parseScenario(*text, file.parent_path());
  if (!scenario) return scenarioError(file.string() + ": " + scenario.error().message);
  scenario->file = file;
  return scenario;
}

}  // namespace tavik::shell
