// The shortcut recorder's test world: rows that record what the recorder shows, a scripted session keyboard
// (a tap that may refuse to be made at either level, and the two monitors) and a fixture that presses keys
// on it under virtual time.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dashboard/shortcut_recorder.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/notifications.h"
#include "platform/sim/virtual_time.h"
#include "support/sim_mac.h"

namespace tavik::testing {

using Action = TavikShortcutAction;
using S = TavikDictationShortcut;
constexpr uint64_t kShift = S::kShift, kControl = S::kControl, kOption = S::kOption, kCommand = S::kCommand,
                   kFn = S::kFunction;

class RecordedRows : public ShortcutRecorderView {
 public:
  void showShortcutValue(TavikShortcutAction action, const std::string& text) override {
    values[action] = text;
  }
  void showRecordButtonTitle(TavikShortcutAction action, const std::string& title) override {
    recordTitles[action] = title;
  }
  void showDisableButtonTitle(TavikShortcutAction action, const std::string& title) override {
    disableTitles[action] = title;
  }
  void showSettingsStatus(const std::string& text) override { status = text; }
  void showSettingsNotice(const std::string& title, const std::string& message) override {
    notices.push_back(title + "|" + message);
  }
  bool settingsShown() const override { return shown; }

  std::map<TavikShortcutAction, std::string> values, recordTitles, disableTitles;
  std::string status;
  bool shown = true;
  std::vector<std::string> notices;
};

// The keyboard of the simulated session: a tap that may refuse to be made at either level, and monitors.
class ScriptedKeyboard : public ShortcutCaptureKeyboard {
 public:
  bool installTap(TapLocation location, TapCallback callback) override {
    if (location == TapLocation::hid ? !hidTapWorks : !sessionTapWorks) return false;
    tap = std::move(callback);
    tapLocation = location;
    return true;
  }
  void enableTap() override { ++enables; }
  void removeTap() override { tap = nullptr; }
  bool addMonitors(LocalMonitor l, GlobalMonitor g) override {
    if (!monitorsWork) return false;
    local = std::move(l);
    global = std::move(g);
    return true;
  }
  void removeMonitors() override {
    local = nullptr;
    global = nullptr;
  }

  // What the session does with an event: the tap first; else the local monitor while our app is active,
  // the global monitor (flags only) otherwise. True when the event was swallowed.
  bool deliver(uint32_t type, uint16_t keyCode, uint64_t flags, bool appActive = true) {
    platform::KeyboardEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    if (tap) return tap(type, event);
    platform::AppKitEvent appEvent{type, flags, keyCode, "", 0, 0, 0};
    if (appActive && local) return local(appEvent);
    if (!appActive && global && type == platform::eventtype::flagsChanged) global(appEvent);
    return false;
  }

  bool hidTapWorks = true;
  bool sessionTapWorks = true;
  bool monitorsWork = true;
  TapCallback tap;
  std::optional<TapLocation> tapLocation;
  LocalMonitor local;
  GlobalMonitor global;
  int enables = 0;
};

class ShortcutRecorderTest : public testing::SimMacTest {
 public:
  ShortcutRecorderTest() {
    setPlainLogPathForTesting(mac.home().path() / "plain.log");
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        tavikDictationShortcutChanged, [this](const platform::Notification&) { ++notifications_; });
  }
  ~ShortcutRecorderTest() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    setPlainLogPathForTesting({});
  }

  // Presses and releases: flags reports 20 ms apart in virtual time.
  void flags(uint64_t value) {
    keyboard_->deliver(platform::eventtype::flagsChanged, 0, value);
    sim::runFor(0.02);
  }
  void tapModifiers(uint64_t modifiers) {
    flags(modifiers);
    flags(0);
  }
  bool key(uint16_t keyCode, uint64_t modifiers = 0) {
    return keyboard_->deliver(platform::eventtype::keyDown, keyCode, modifiers);
  }
  std::optional<S> stored(Action action) {
    auto data = platform::UserDefaults::standard().data(action.storageKey());
    return data ? S::fromJSON(*data) : std::nullopt;
  }

  RecordedRows rows_;
  std::shared_ptr<ScriptedKeyboard> keyboard_ = std::make_shared<ScriptedKeyboard>();
  TavikShortcutRecorder recorder_{rows_, keyboard_};
  platform::NotificationCenter::Token token_ = 0;
  int notifications_ = 0;
};

}  // namespace tavik::testing
