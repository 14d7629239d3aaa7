// The Escape cancel monitors and the recording stop-shortcut monitor of a running turn, with a small stand-in
// of the delegate's turn: Escape reports cancel it once, the stop shortcut stops it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/dispatch.h"
#include "shortcuts/escape_cancel_monitor.h"
#include "shortcuts/recording_stop_shortcut_monitor.h"
#include "shortcuts/shortcut_fixture.h"

namespace tavik {
namespace {

using S = TavikDictationShortcut;
using testing::keycode::escape;
using testing::keycode::function;
using testing::keycode::option;
using testing::keycode::space;

class TurnMonitorsTest : public testing::ShortcutSimTest {
 protected:
  // Starts a turn the way the delegate does: the Escape monitors, then the stop-shortcut monitor.
  void startTurn(std::optional<S> shortcut = std::nullopt) {
    turn.isRecording = true;
    turn.activeCustomShortcut = shortcut;
    if (shortcut) turn.activeCustomShortcutActivatedAt = shortcutNow();
    raw = RawEscapeCancelMonitor::make();
    raw->onEscapeDown = [this](uint64_t) { escapeCancelRequested("raw-hid-escape"); };
    escape_ = EscapeCancelMonitor::make(raw);
    escape_->escapeCancelRequested = [this](const std::string& source, uint64_t) {
      escapeCancelRequested(source);
    };
    stop_ = RecordingStopShortcutMonitor::make(escape_);
    stop_->turnState = [this] { return turn; };
    stop_->stopRecording = [this] {
      ++stops;
      endTurn();
    };
    escape_->start(platform::currentHostTime());
    stop_->start();
  }
  void endTurn() {
    turn.isRecording = false;
    escape_->stop();
    stop_->stop();
  }
  // `AppDelegate.escapeCancelRequested`: cancels a running turn (its monitors stop on the cancel path's next
  // hop), ignores the rest.
  void escapeCancelRequested(const std::string& source) {
    reports.push_back(source);
    if (!turn.isRecording) return;
    ++cancels;
    turn.isRecording = false;
    platform::DispatchQueue::main().async([this] { endTurn(); });
  }

  RecordingTurnState turn;
  std::shared_ptr<RawEscapeCancelMonitor> raw;
  std::shared_ptr<EscapeCancelMonitor> escape_;
  std::shared_ptr<RecordingStopShortcutMonitor> stop_;
  std::vector<std::string> reports;
  int cancels = 0;
  int stops = 0;
};

TEST_F(TurnMonitorsTest, EscapeIsSwallowedAndReportedByTheHidMonitorAndTheStopTap) {
  startTurn();
  EXPECT_TRUE(raw->isRunning());
  mac.keyboard().press(escape);
  mac.keyboard().repeat(escape);
  mac.keyboard().repeat(escape);
  mac.keyboard().release(escape);
  wait(0.1);
  EXPECT_EQ(reports, (std::vector<std::string>{"raw-hid-escape", "recording-stop-event-tap"}));
  EXPECT_FALSE(raw->isRunning());
  EXPECT_EQ(cancels, 1);
  // The press was swallowed, its repeats passed.
  EXPECT_EQ(mac.keyboard().deliveries().front().kind, sim::KeyDelivery::Kind::tap);
  EXPECT_EQ(mac.keyboard().frontAppText(), "\x1b\x1b");
  // Escape between turns reaches applications untouched.
  mac.keyboard().tap(escape);
  wait(0.1);
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(TurnMonitorsTest, WithoutTapsThreeSourcesReportOneEscapeAndGiveOneCancel) {
  mac.keyboard().refuseTaps(platform::EventTapLocation::hid);
  mac.keyboard().refuseTaps(platform::EventTapLocation::session);
  startTurn();
  EXPECT_TRUE(escape_->hasFallbackMonitors());
  EXPECT_TRUE(stop_->hasFallbackMonitors());
  mac.keyboard().tap(escape);
  wait(0.1);
  EXPECT_EQ(reports,
            (std::vector<std::string>{"global-monitor", "raw-hid-escape", "recording-stop-monitor"}));
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(diagnostics().front().name, "escape_cancel_raw_hid_access");
  EXPECT_TRUE(logged("escape cancel event tap failed; falling back to NSEvent monitors"));
  // In another application the key is reported but still delivered there.
  EXPECT_EQ(mac.keyboard().frontAppText(), "\x1b");
}

TEST_F(TurnMonitorsTest, WithoutInputMonitoringTheHidPathAsksAndTheTapStillReports) {
  mac.keyboard().setListenEventAccess(platform::kHIDAccessDenied);
  startTurn();
  EXPECT_FALSE(raw->isRunning());
  EXPECT_EQ(mac.keyboard().accessRequests(), 1);
  mac.keyboard().tap(escape);
  wait(0.1);
  EXPECT_EQ(reports, std::vector<std::string>{"recording-stop-event-tap"});
  EXPECT_EQ(cancels, 1);
}

TEST_F(TurnMonitorsTest, AnFnPressStopsOnlyOnceArmed) {
  startTurn();
  gesture({function}, 0.03, 0.3);  // within 0.75 s: not armed
  EXPECT_EQ(stops, 0);
  bool waited = false;
  for (const auto& event : diagnostics()) {
    if (event.name == "recording_stop_shortcut_not_armed")
      waited = event.values["reason"] == "waiting-arm-delay";
  }
  EXPECT_TRUE(waited);
  wait(0.5);
  gesture({function}, 0.03, 0.1);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(logged("recording stop shortcut requested source=event-tap-modifier-modifier"));
  // The Fn press itself passed: this monitor never swallows modifier changes.
  EXPECT_EQ(mac.keyboard().frontAppEvents().size(), 4u);
  EXPECT_TRUE(isCustomActionModifierFamilySuppressed(S::kFunction, shortcutNow()));
}

TEST_F(TurnMonitorsTest, QuickAskStopsOnSpaceOnceOptionWasReleased) {
  mac.keyboard().press(option);
  wait(0.01);
  startTurn(S{S::Kind::keyCombo, space, S::kOption, std::nullopt});
  wait(1.0);
  EXPECT_EQ(stops, 0);  // Option still held: not armed
  mac.keyboard().release(option);
  wait(0.1);
  EXPECT_TRUE(stop_->armed());
  mac.keyboard().tap(space);
  wait(0.1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(mac.keyboard().frontAppText(), "");  // the stopping Space was swallowed
  EXPECT_TRUE(isStyleKeyModifierFamilySuppressed(S::kOption, shortcutNow()));
}

TEST_F(TurnMonitorsTest, ADisabledStopTapIsReenabledAndArrowsPass) {
  startTurn();
  int64_t stopTap = 0;
  for (const sim::TapInfo& tap : mac.keyboard().taps()) {
    if (tap.location == platform::EventTapLocation::hid) stopTap = tap.id;
  }
  mac.keyboard().disableTap(stopTap);
  wait(0.01);
  EXPECT_TRUE(logged("recording stop shortcut event tap re-enabled"));
  mac.keyboard().tap(platform::keycode::leftArrow);
  wait(0.1);
  std::vector<std::string> phases;
  for (const auto& event : diagnostics()) {
    if (event.name == "recording_protected_key_event") phases.push_back(event.values["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"seen", "passed"}));
  EXPECT_EQ(mac.keyboard().frontAppEvents().size(), 2u);
}

}  // namespace
}  // namespace tavik
