// A whole desktop from one JSON scenario: screens, the mouse, running applications with their windows,
// Accessibility trees and focus, the trust flag, the browsers' tabs and which application is in front. Tests
// (and scripted runs) load a scenario into a fresh simulated Mac and then play the user through its
// facilities.
//
// Format (every key optional unless said otherwise; frames are [x, y, width, height]):
//   {"trusted": true (the default),
//    "screens": [{"frame": [...] (required), "visibleFrame": [...], "name": "...", "menuBar": false}],
//    "mainScreen": index, "mouse": [x, y],
//    "apps": [{"bundle": "...", "name": "...", "pid": n, "refusesActivation": false,
//              "responseDelay": seconds, "hung": false, "unsupported": ["AXFocusedWindow", ...],
//              "windows": [element, ...], "focus": "element id", "focusedWindow": "element id",
//              "browser": {"windows": 1, "url": "...", "title": "...", "pageAnswer": "true",
//                          "javascript": true, "delay": seconds, "fails": false}}],
//    "frontmost": "bundle identifier"}
// An element: {"id": "name for the test", "role", "subrole", "title", "value", "description", "help",
//   "placeholder", "selectedText", "selectedRange": [location, length], "settable": ["AXValue", ...],
//   "frame": [...], "field": "plain" | "chat", "visibleChildren": true, "bounds": "layout" | "none" |
//   "noEmptyRange", "unsupported": [...], "hung": true, "responseDelay": seconds, "ignoresValueWrites": true,
//   "dropsPastes": true (Command-V pastes nothing there),
//   "attributes": {"AXName": string, number or Boolean}, "children": [element, ...],
//   "contents": [element, ...]}.
// A window is an element whose role defaults to "AXWindow"; it is also listed by the window server with its
// frame unless it says "windowList": false, or with {"bounds": [...], "layer": n, "alpha": a} of its own.
//
// Thread: the test's. Part of the simulated Mac's scripting side; the system's code never includes this.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/sim/mac.h"

namespace tavik::sim {

struct DesktopHandles {
  std::map<std::string, int32_t> apps;                           // by bundle identifier
  std::map<std::string, std::pair<int32_t, uint64_t>> elements;  // by the scenario's element id

  int32_t pid(const std::string& bundleIdentifier) const;  // 0 when absent
  uint64_t element(const std::string& id) const;           // 0 when absent
  platform::AXElement axElement(const std::string& id) const;
};

// Scripts `mac` from the scenario; an error (domain "DesktopScenario") names what did not parse.
platform::Expected<DesktopHandles> loadDesktopScenario(Mac& mac, std::string_view json);
platform::Expected<DesktopHandles> loadDesktopScenarioFile(Mac& mac, const platform::Path& file);

}  // namespace tavik::sim
