// Test support for the keyboard detectors: a simulated Mac in virtual time, the plain log in its home, the
// shortcut settings empty (every action on its default), no suppression and no recording; helpers that play
// key gestures with virtual gaps and read back log lines and diagnostics events.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"
#include "support/sim_mac.h"

namespace tavik::testing {

namespace keycode = platform::keycode;

class ShortcutSimTest : public SimMacTest {
 protected:
  ShortcutSimTest() {
    home_ = mac.home().path();
    setPlainLogPathForTesting(home_ / "plain.log");
    clearModifierSuppressionsForTesting();
    setRecordingShortcut(false);
  }
  ~ShortcutSimTest() override {
    clearModifierSuppressionsForTesting();
    setRecordingShortcut(false);
    setShownOnboardingPanel({});
    setPlainLogPathForTesting({});
  }

  static void store(TavikShortcutAction action, const TavikDictationShortcut& shortcut) {
    platform::UserDefaults::standard().setData(action.storageKey(), shortcut.toJSON());
  }
  static void switchOff(TavikShortcutAction action) {
    platform::UserDefaults::standard().setBool(action.disabledKey(), true);
  }
  static TavikDictationShortcut modifierTap(uint64_t modifiers, int64_t taps = 1) {
    return TavikDictationShortcut{
        taps > 1 ? TavikDictationShortcut::Kind::modifierMultiTap : TavikDictationShortcut::Kind::modifierTap,
        std::nullopt, modifiers, taps};
  }
  static TavikDictationShortcut keyCombo(uint16_t key, uint64_t modifiers) {
    return TavikDictationShortcut{TavikDictationShortcut::Kind::keyCombo, key, modifiers, std::nullopt};
  }

  // Presses the keys in order, holds them `hold` seconds, releases them in reverse order, then lets `gap`
  // seconds pass.
  void gesture(std::vector<uint16_t> keys, double hold = 0.03, double gap = 0.0) {
    for (uint16_t key : keys) mac.keyboard().press(key);
    mac.clock().runFor(hold);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) mac.keyboard().release(*it);
    mac.clock().runFor(gap);
  }
  void wait(double seconds) { mac.clock().runFor(seconds); }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::string text = platform::files::readAll(home_ / "plain.log").valueOr("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      // "<date> <time> <zone> <message>"
      size_t cut = 0;
      for (int spaces = 0; spaces < 3 && cut != std::string::npos; ++spaces) cut = line.find(' ', cut + 1);
      lines.push_back(cut == std::string::npos ? line : line.substr(cut + 1));
    }
    return lines;
  }
  // The log lines that start with `prefix`, in order.
  std::vector<std::string> logLinesStarting(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (std::string& line : logLines()) {
      if (line.rfind(prefix, 0) == 0) matching.push_back(std::move(line));
    }
    return matching;
  }
  bool logged(const std::string& line) const {
    for (const std::string& candidate : logLines()) {
      if (candidate == line) return true;
    }
    return false;
  }

  // The diagnostics events written so far (event name, level and values), in order.
  struct Event {
    std::string name;
    std::string level;
    nlohmann::json values;
  };
  std::vector<Event> diagnostics() const {
    std::vector<Event> events;
    std::string text = platform::files::readAll(home_ / "Library/Logs/Tavik/diagnostics.jsonl").valueOr("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      auto line = json::parse(text.substr(start, end - start));
      if (!line) continue;
      events.push_back(Event{line->value("event", ""), line->value("level", ""),
                             line->contains("values") ? (*line)["values"] : nlohmann::json::object()});
    }
    return events;
  }
  platform::Path home_;

  std::vector<std::string> diagnosticNames() const {
    std::vector<std::string> names;
    for (const Event& event : diagnostics()) names.push_back(event.name);
    return names;
  }
};

}  // namespace tavik::testing
