// Test support for the context collector: a simulated Mac in virtual time with the plain log in its home,
// desktops loaded from tests/data/desktops, and readers for the diagnostics events and the plain log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "context/context_collector.h"
#include "core/log.h"
#include "platform/sim/desktop_scenario.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik::testing {

class ContextTest : public SimMacTest {
 protected:
  ContextTest() { setPlainLogPathForTesting(mac.home().path() / "plain.log"); }
  ~ContextTest() override { setPlainLogPathForTesting({}); }

  sim::DesktopHandles load(std::string_view fixture) {
    auto handles = sim::loadDesktopScenarioFile(mac, testDataPath("desktops/" + std::string(fixture)));
    EXPECT_TRUE(handles.hasValue()) << (handles ? "" : handles.error().message);
    return handles ? *handles : sim::DesktopHandles{};
  }
  sim::DesktopHandles loadText(std::string_view json) {
    auto handles = sim::loadDesktopScenario(mac, json);
    EXPECT_TRUE(handles.hasValue()) << (handles ? "" : handles.error().message);
    return handles ? *handles : sim::DesktopHandles{};
  }

  InputContext collectFront(bool duringRecording = false) {
    auto front = platform::apps::frontmostApplication();
    EXPECT_TRUE(front.has_value());
    return front ? ContextCollector::collect(*front, duringRecording) : InputContext{};
  }

  // The diagnostics events recorded so far with this name (their "values" objects).
  std::vector<json::Json> events(std::string_view name) {
    std::vector<json::Json> found;
    auto contents = platform::files::readAll(mac.home().path() / "Library/Logs/Tavik/diagnostics.jsonl");
    if (!contents) return found;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      auto object = json::parseObject(std::string_view(*contents).substr(start, end - start));
      if (object && json::getString(*object, "event") == name) {
        found.push_back(object->value("values", json::Json::object()));
      }
    }
    return found;
  }

  std::string plainLog() { return platform::files::readAll(mac.home().path() / "plain.log").valueOr(""); }
};

}  // namespace tavik::testing
