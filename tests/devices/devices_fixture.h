// The fixture of the microphone and media tests: a fresh simulated Mac (virtual time), the plain log in its
// home, helpers to lay out the Mac's input devices, and a reader of the diagnostics events written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/log.h"
#include "platform/sim/mac.h"
#include "support/sim_mac.h"

namespace tavik::testing {

class DevicesTest : public SimMacTest {
 protected:
  DevicesTest() { setPlainLogPathForTesting(mac.home().path() / "plain.log"); }
  ~DevicesTest() override { setPlainLogPathForTesting({}); }

  // Replaces every input device with `devices`; the one with `defaultUID` is the default input.
  void setDevices(const std::vector<sim::InputDevice>& devices, const std::string& defaultUID) {
    for (const sim::InputDevice& device : mac.audio().inputDevices()) {
      mac.audio().removeInputDevice(device.uid.value_or(""));
    }
    for (const sim::InputDevice& device : devices) {
      mac.audio().addInputDevice(device, device.uid && *device.uid == defaultUID);
    }
  }

  static sim::InputDevice device(const std::string& uid, const std::string& name, uint32_t transport) {
    return sim::InputDevice::make(uid, name, transport);
  }

  // Every diagnostics event written so far (the whole line), in order.
  std::vector<json::Json> events() {
    std::vector<json::Json> lines;
    auto contents = platform::files::readAll(mac.home().path() / "Library/Logs/Tavik/diagnostics.jsonl");
    if (!contents) return lines;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto line = json::parse(contents->substr(start, end - start))) lines.push_back(*line);
    }
    return lines;
  }
  // The "values" of every event with this name.
  std::vector<json::Json> events(const std::string& name) {
    std::vector<json::Json> found;
    for (const json::Json& line : events()) {
      if (line.value("event", "") == name) found.push_back(line.value("values", json::Json::object()));
    }
    return found;
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const json::Json& line : events()) names.push_back(line.value("event", ""));
    return names;
  }
};

}  // namespace tavik::testing
