// Every gap of a gesture and of a turn is measured on the monotonic clock, between the key events' own times.
// On the assembled app, for every route a turn starts by (the Fn tap, the Fn double tap, Fn with Shift, the
// Control tap, Option+Space and a recorded key combination): the wall clock set back or forward an hour at each
// moment of a turn (idle, between the start gesture's last press and its release, while recording, between the
// stop gesture's press and release, while processing) leaves that turn and the next one to start and stop as
// usual; a main thread stalled for 3 s between a start gesture and a stop gesture made 1.5 s after it still
// stops the turn; a silent recording stops itself whatever the wall clock did meanwhile; a turn's audio reaches
// the relay and the saved recording whole with the wall clock stepped while it records, and a warm relay past
// its age limit is not taken after the wall clock went back.
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_archive.h"
#include "e2e/e2e_world.h"
#include "platform/audio.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/keyboard_event.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/network.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

enum class Route { fnTap, fnDoubleTap, fnShiftTap, controlTap, optionSpace, recordedCombo };
enum class Moment { idle, inStartTap, recording, inStopTap, processing };

const char* routeName(Route route) {
  switch (route) {
    case Route::fnTap:
      return "FnTap";
    case Route::fnDoubleTap:
      return "FnDoubleTap";
    case Route::fnShiftTap:
      return "FnShiftTap";
    case Route::controlTap:
      return "ControlTap";
    case Route::optionSpace:
      return "OptionSpace";
    case Route::recordedCombo:
      return "RecordedControlShiftK";
  }
  return "?";
}

void PrintTo(Route route, std::ostream* os) {
  *os << routeName(route);
}

const char* momentName(Moment moment) {
  switch (moment) {
    case Moment::idle:
      return "Idle";
    case Moment::inStartTap:
      return "InStartTap";
    case Moment::recording:
      return "Recording";
    case Moment::inStopTap:
      return "InStopTap";
    case Moment::processing:
      return "Processing";
  }
  return "?";
}

// The mode the route's turn records in (the "requestedMode" of its start).
const char* routeMode(Route route) {
  switch (route) {
    case Route::fnDoubleTap:
      return "english_translation";
    case Route::fnShiftTap:
      return "morse_cipher";
    case Route::controlTap:
      return "edit_existing";
    case Route::optionSpace:
      return "quick_ask";
    default:
      return "dictation";
  }
}

constexpr uint16_t kKeyK = 40;
// Seconds between a key's press and its release in every gesture below; a wall-clock step "in a tap" comes
// halfway.
constexpr double kTapHold = 0.08;
// From the start gesture's last press to the stop gesture's press.
constexpr double kStopAfter = 1.5;

struct KeyStep {
  double at;  // seconds from the gesture's last press (a double tap's first press comes before it)
  uint16_t key;
  bool down;
};

std::vector<KeyStep> tapOf(uint16_t key) {
  return {{0, key, true}, {kTapHold, key, false}};
}

std::vector<KeyStep> comboOf(std::vector<uint16_t> modifiers, uint16_t key) {
  std::vector<KeyStep> steps;
  for (uint16_t modifier : modifiers) steps.push_back({-0.03, modifier, true});
  steps.push_back({0, key, true});
  steps.push_back({0.02, key, false});
  for (uint16_t modifier : modifiers) steps.push_back({kTapHold, modifier, false});
  return steps;
}

std::vector<KeyStep> startGesture(Route route) {
  switch (route) {
    case Route::fnTap:
      return tapOf(keycode::function);
    case Route::fnDoubleTap:
      return {{-0.15, keycode::function, true},
              {-0.15 + kTapHold, keycode::function, false},
              {0, keycode::function, true},
              {kTapHold, keycode::function, false}};
    case Route::fnShiftTap:
      return {{0, keycode::function, true},
              {0.02, keycode::shift, true},
              {0.05, keycode::shift, false},
              {kTapHold, keycode::function, false}};
    case Route::controlTap:
      return tapOf(keycode::control);
    case Route::optionSpace:
      return comboOf({keycode::option}, keycode::space);
    case Route::recordedCombo:
      return comboOf({keycode::control, keycode::shift}, kKeyK);
  }
  return {};
}

// A turn started with Fn (alone, twice or with Shift) stops with a Fn tap; the others with their own gesture.
std::vector<KeyStep> stopGesture(Route route) {
  switch (route) {
    case Route::fnDoubleTap:
    case Route::fnShiftTap:
      return tapOf(keycode::function);
    default:
      return startGesture(route);
  }
}

struct ClockCase {
  Route route;
  Moment moment;
  double step;  // seconds the wall clock is set forward (negative: back)
};

void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << routeName(c.route) << "_wallClock" << (c.step < 0 ? "Back" : "Forward") << "At"
      << momentName(c.moment);
}

class GestureClockTest : public testing::E2EWorld {
 protected:
  // The user's hands: keys made at their own times, whatever the main thread is doing.
  platform::DispatchQueue hands{"test.hands"};

  // Starts the editor scenario with the route's shortcut in force (a recorded one in the settings an earlier
  // launch left); the app idle.
  void startApp(Route route) {
    const TavikShortcutAction dictation = TavikShortcutAction::dictation;
    const TavikDictationShortcut combo{TavikDictationShortcut::Kind::keyCombo, kKeyK,
                                       TavikDictationShortcut::kControl | TavikDictationShortcut::kShift,
                                       std::nullopt};
    if (route == Route::recordedCombo) leaveShortcutSetting(dictation, combo);
    play("../e2e/soak/editor.json");
    sim::runFor(1.0);
    ASSERT_TRUE(state().isIdle()) << recentEvents(20);
    if (route == Route::recordedCombo) {
      ASSERT_EQ(dictation.effectiveShortcut(), combo) << "not in force";
    }
  }

  // Plays `steps` on the hands' queue, their 0 `at` seconds from now; `afterLast` runs on the hands' queue
  // right after the last step (the main queue has the events by then, and not yet what they lead to).
  void playGesture(const std::vector<KeyStep>& steps, double at, std::function<void()> afterLast = {}) {
    auto& keys = mac.keyboard();
    for (size_t i = 0; i < steps.size(); ++i) {
      const KeyStep step = steps[i];
      const bool last = i + 1 == steps.size();
      hands.asyncAfter(at + step.at, [&keys, step, then = last ? afterLast : std::function<void()>{}] {
        if (step.down) {
          keys.press(step.key);
        } else {
          keys.release(step.key);
        }
        if (then) then();
      });
    }
  }

  // Runs the virtual clock to `at` seconds after `origin` (never backwards).
  static void runTo(double origin, double at) {
    const double left = origin + at - sim::elapsed();
    if (left > 0) sim::runFor(left);
  }

  int count(const char* event) { return static_cast<int>(diagnostics(event).size()); }

  // The last of `turns` turns started in the route's mode. A double tap starts dictation on its first tap
  // and upgrades on its second; no other tap upgrades.
  void expectStartedInItsMode(Route route, int turns) {
    const bool upgrades = route == Route::fnDoubleTap;
    EXPECT_EQ(count("system_fn_shortcut_active_tap_upgraded"), upgrades ? turns : 0) << recentEvents(40);
    if (upgrades) return;
    EXPECT_EQ(diagnostics("start_requested").back()["values"].value("requestedMode", ""), routeMode(route))
        << recentEvents(40);
  }
};

class WallClockStepTest : public GestureClockTest, public ::testing::WithParamInterface<ClockCase> {};

// Two turns: the wall clock steps at the case's moment of the first; the second shows that nothing the
// first left behind (a debounce, a tap window, an upgrade window) is dated by the wall clock.
TEST_P(WallClockStepTest, TurnsStartAndStopAsUsual) {
  const ClockCase c = GetParam();
  startApp(c.route);
  for (int turn = 0; turn < 2; ++turn) {
    const double origin = sim::elapsed();
    const double startAt = 0.3;
    const double stopAt = startAt + kStopAfter;
    playGesture(startGesture(c.route), startAt);
    playGesture(stopGesture(c.route), stopAt);
    if (turn == 0) {
      switch (c.moment) {
        case Moment::idle:
          runTo(origin, startAt - 0.1);
          break;
        case Moment::inStartTap:
          runTo(origin, startAt + kTapHold / 2);
          break;
        case Moment::recording:
          runTo(origin, startAt + 0.8);
          ASSERT_TRUE(state().isRecording) << recentEvents(30);
          break;
        case Moment::inStopTap:
          runTo(origin, stopAt + kTapHold / 2);
          break;
        case Moment::processing:
          runTo(origin, stopAt);
          for (int i = 0; i < 200 && !state().isProcessing; ++i) sim::runFor(0.01);
          ASSERT_TRUE(state().isProcessing) << recentEvents(30);
          break;
      }
      mac.clock().stepWallClock(c.step);
    }
    runTo(origin, stopAt + 5.0);
    const int turns = turn + 1;
    ASSERT_EQ(count("mic_preparing_hud_show_requested"), turns) << "turn " << turn << recentEvents(40);
    EXPECT_EQ(count("stop_requested"), turns) << "turn " << turn << " went on recording" << recentEvents(40);
    EXPECT_EQ(count("toggle_ignored_debounce"), 0) << recentEvents(40);
    expectStartedInItsMode(c.route, turns);
    EXPECT_TRUE(state().isIdle()) << "turn " << turn << recentEvents(40);
  }
}

std::vector<ClockCase> clockCases() {
  std::vector<ClockCase> cases;
  for (Route route : {Route::fnTap, Route::fnDoubleTap, Route::fnShiftTap, Route::controlTap,
                      Route::optionSpace, Route::recordedCombo}) {
    for (Moment moment :
         {Moment::idle, Moment::inStartTap, Moment::recording, Moment::inStopTap, Moment::processing}) {
      for (double step : {-3600.0, 3600.0}) cases.push_back({route, moment, step});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, WallClockStepTest, ::testing::ValuesIn(clockCases()),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

class StalledMainThreadTest : public GestureClockTest, public ::testing::WithParamInterface<Route> {};

// The main thread handles the start gesture, then stalls for 3 s before the turn's start runs; the stop
// gesture, made 1.5 s after the start, waits in its queue behind it. Judged by when it was handled, the stop
// came right after the turn started (before the stop monitor armed, inside the residual-start window, in the
// toggle's debounce); judged by its own time, it came 1.5 s after the start and stops the turn.
TEST_P(StalledMainThreadTest, AStopMadeWhileTheMainThreadStallsStopsTheTurn) {
  const Route route = GetParam();
  startApp(route);
  const double startAt = 0.3;
  playGesture(startGesture(route), startAt,
              [] { platform::DispatchQueue::main().async([] { platform::Semaphore(0).wait(3.0); }); });
  playGesture(stopGesture(route), startAt + kStopAfter);
  sim::runFor(startAt + 8.0);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1) << recentEvents(40);
  expectStartedInItsMode(route, 1);
  EXPECT_EQ(count("stop_requested"), 1) << "the stop made during the stall was dropped" << recentEvents(40);
  EXPECT_EQ(count("recording_cancelled"), 0) << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
}

// The stall begins before the start gesture is handled: the start and the stop made 1.5 s after it wait in
// the queue together, and the stop's events are handled before the turn has started (its stop monitor is not
// watching yet). Judged by its own time, the stop came after the start's arm delay: it stops the turn, on
// every route: a tap or combination toggles through the routing; a Fn stop, which the stop monitor never
// heard, reaches the routing as a Fn report while the turn is starting. The double tap's second tap, made
// before the arm delay, is its upgrade, no stop.
class StallBeforeStartTest : public StalledMainThreadTest {};

TEST_P(StallBeforeStartTest, AStopHandledBeforeTheStartRanStopsTheTurn) {
  const Route route = GetParam();
  startApp(route);
  const double startAt = 0.3;
  hands.asyncAfter(startAt - 0.2,
                   [] { platform::DispatchQueue::main().async([] { platform::Semaphore(0).wait(3.0); }); });
  playGesture(startGesture(route), startAt);
  playGesture(stopGesture(route), startAt + kStopAfter);
  sim::runFor(startAt + 8.0);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1) << recentEvents(40);
  expectStartedInItsMode(route, 1);
  EXPECT_EQ(count("stop_requested"), 1) << "the stop made during the stall was dropped" << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
}

INSTANTIATE_TEST_SUITE_P(Routes, StalledMainThreadTest,
                         ::testing::Values(Route::fnTap, Route::fnDoubleTap, Route::fnShiftTap,
                                           Route::controlTap, Route::optionSpace, Route::recordedCombo),
                         [](const ::testing::TestParamInfo<Route>& info) { return routeName(info.param); });

INSTANTIATE_TEST_SUITE_P(Routes, StallBeforeStartTest,
                         ::testing::Values(Route::fnTap, Route::fnDoubleTap, Route::fnShiftTap,
                                           Route::controlTap, Route::optionSpace, Route::recordedCombo),
                         [](const ::testing::TestParamInfo<Route>& info) { return routeName(info.param); });

// Quick Ask recorded as a Control double tap, so a Control tap (edit) is reported when its tap window ends.
// Two Control taps 1 s apart (past the window by their own times: a tap that starts, then one that stops)
// made while the main thread stalls are handled together: the second must not be taken for the first's
// window still being open, nor drop the first's report (the window had ended when the second was made).
TEST_F(GestureClockTest, TwoTapsPastTheWindowHandledTogetherAreAStartAndAStop) {
  leaveShortcutSetting(TavikShortcutAction::quickAsk, {TavikDictationShortcut::Kind::modifierMultiTap,
                                                       std::nullopt, TavikDictationShortcut::kControl, 2});
  startApp(Route::controlTap);
  const double startAt = 0.3;
  hands.asyncAfter(startAt - 0.1,
                   [] { platform::DispatchQueue::main().async([] { platform::Semaphore(0).wait(2.0); }); });
  playGesture(tapOf(keycode::control), startAt);
  playGesture(tapOf(keycode::control), startAt + 1.0);
  sim::runFor(6.0);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1) << recentEvents(40);
  EXPECT_EQ(diagnostics("start_requested").back()["values"].value("requestedMode", ""), "edit_existing");
  EXPECT_EQ(count("stop_requested"), 1) << "the first tap's report was dropped" << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
}

// A silent recording stops itself after its silence window, also when the wall clock was set back an hour
// (or forward) while it recorded.
TEST_F(GestureClockTest, ASilentRecordingStopsItselfWhateverTheWallClockDoes) {
  for (double step : {-3600.0, 3600.0}) {
    SCOPED_TRACE(step);
    clearModifierSuppressionsForTesting();
    if (app) {
      // The second run replays the scenario on the same app: its turn ended; start another.
      playGesture(tapOf(keycode::function), 0.1);
    } else {
      play("../e2e/silence_hint_and_auto_stop.json");
    }
    sim::runFor(2.0);
    ASSERT_TRUE(state().isRecording) << recentEvents(30);
    mac.clock().stepWallClock(step);
    sim::runFor(AppDelegateState::silenceAutoStopSeconds + 10);
    EXPECT_TRUE(state().isIdle()) << "the silent recording went on" << recentEvents(30);
  }
  EXPECT_EQ(count("silence_auto_stop_triggered"), 2) << recentEvents(30);
}

// The relay's live connections: each one's start and the audio frames the app sent on it (virtual seconds).
struct LiveConnection {
  double startTime = 0;
  std::vector<std::pair<double, size_t>> audio;  // each frame's time and bytes
  size_t bytes() const {
    size_t total = 0;
    for (const auto& frame : audio) total += frame.second;
    return total;
  }
};

std::vector<LiveConnection> liveConnections(sim::Network& network) {
  std::vector<LiveConnection> found;
  for (const auto& exchange : network.exchanges("/api/v1/voice/live")) {
    LiveConnection connection{exchange.startTime, {}};
    for (const auto& frame : exchange.frames) {
      if (frame.fromClient && frame.message.type == platform::WebSocketMessage::Type::data)
        connection.audio.emplace_back(frame.time, frame.message.content.size());
    }
    found.push_back(std::move(connection));
  }
  return found;
}

class AudioClockTest : public GestureClockTest, public ::testing::WithParamInterface<double> {};

// A turn's audio is timed on the monotonic clock: the wall clock set back (or forward) an hour while it
// records leaves the relay getting every packet as it is due (a chunk waiting at the step would otherwise be
// due an hour late, holding every chunk behind it until the stop), and the saved recording whole (the audio
// before the step would otherwise lie after the stop's cut-off and be left out), and the turn's durations the
// time that passed.
TEST_P(AudioClockTest, ATurnsAudioIsWholeWhateverTheWallClockDoes) {
  startApp(Route::fnTap);
  standin::Transcript transcript;
  transcript.text = "时钟拨回一小时";
  service->queueTranscript(transcript);
  const double origin = sim::elapsed();
  const double startAt = 0.3;
  const double stopAt = startAt + 4.0;
  playGesture(tapOf(keycode::function), startAt);
  playGesture(tapOf(keycode::function), stopAt);
  runTo(origin, startAt + 2.0);
  ASSERT_TRUE(state().isRecording) << recentEvents(30);
  mac.clock().stepWallClock(GetParam());
  runTo(origin, stopAt + 5.0);
  ASSERT_EQ(count("stop_requested"), 1) << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turnStatus(turns[0]), "pasted") << recentEvents(40);

  std::vector<LiveConnection> connections = liveConnections(mac.network());
  std::erase_if(connections, [](const LiveConnection& c) { return c.audio.empty(); });
  ASSERT_EQ(connections.size(), 1u) << "one connection carries the turn's audio";
  const LiveConnection& relay = connections[0];
  // Packets of 200 ms leave 80 ms after their audio ended: while the turn records, never a gap of half a
  // second between two of them.
  for (size_t i = 1; i < relay.audio.size() && relay.audio[i - 1].first < origin + stopAt; ++i) {
    EXPECT_LT(relay.audio[i].first - relay.audio[i - 1].first, 0.5)
        << "packet " << i << " at " << relay.audio[i].first - origin << " s";
  }
  // The recording holds what was said from the start to the stop (less the microphone's start-up), and the
  // relay got all of it.
  const auto wav = platform::files::readAll(platform::homeDirectory() / kAudioArchiveFolder /
                                            (turns[0].value("id", "") + ".wav"));
  ASSERT_TRUE(wav) << "no recording saved";
  ASSERT_GT(wav->size(), 44u);
  const double seconds = static_cast<double>(wav->size() - 44) / 32000;
  EXPECT_GT(seconds, stopAt - startAt - 0.6) << "the recording lost its audio before the step";
  EXPECT_LE(seconds, stopAt - startAt + 0.1);
  EXPECT_EQ(relay.bytes(), wav->size() - 44) << "the relay and the recording differ";
  // The turn's durations are the time that passed: its record's, and the history's recording time, which the
  // dashboard's speaking speed and time saved are reckoned from (an hour long, or none, on the wall clock).
  const int64_t recordedMs = turns[0]["durationsMs"].value("recordingMs", int64_t{0});
  EXPECT_GT(recordedMs, (stopAt - startAt - 0.6) * 1000);
  EXPECT_LE(recordedMs, (stopAt - startAt) * 1000);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].recordingMs, recordedMs);
}

INSTANTIATE_TEST_SUITE_P(Steps, AudioClockTest, ::testing::Values(-3600.0, 3600.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::string(info.param < 0 ? "wallClockBackAnHour"
                                                             : "wallClockForwardAnHour");
                         });

// The warm relay's age is monotonic: with the wall clock set back an hour while the app idles, the relay
// opened before the step grows old as before, and the turn started 30 s later takes a young one (never one
// older than its 20 s limit, which a step back made look an hour younger).
TEST_F(GestureClockTest, AWarmRelayOlderThanItsLimitIsNotReusedAfterTheWallClockWentBack) {
  startApp(Route::fnTap);
  ASSERT_FALSE(liveConnections(mac.network()).empty()) << "no warm relay at launch";
  mac.clock().stepWallClock(-3600);
  sim::runFor(30.0);
  const double startedAt = sim::elapsed() + 0.3;
  playGesture(tapOf(keycode::function), 0.3);
  playGesture(tapOf(keycode::function), 0.3 + kStopAfter);
  sim::runFor(0.3 + kStopAfter + 5.0);
  ASSERT_EQ(count("stop_requested"), 1) << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);

  std::vector<LiveConnection> connections = liveConnections(mac.network());
  std::erase_if(connections, [](const LiveConnection& c) { return c.audio.empty(); });
  ASSERT_EQ(connections.size(), 1u) << "one connection carries the turn's audio";
  EXPECT_LE(startedAt - connections[0].startTime, 20.0)
      << "the turn took a relay opened " << startedAt - connections[0].startTime << " s before";
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u);
  const int64_t age = turns[0]["values"].value("asrRelayWarmAgeMs", int64_t{0});
  EXPECT_GE(age, 0);
  EXPECT_LE(age, 20000);
}

// Another application posts a Control tap whose events carry no time (0) or a time to come (its own clock,
// 3 s or an hour ahead of the host time). It starts an edit turn like the user's tap; dated after now, it
// would arm the stop monitor, the toggle's debounce and the tap window in the future: the user's own Control
// tap 1.5 s later would be no stop, and no Escape made in the turn after it would count. Each event is dated
// when it is seen.
class ForeignEventTimeTest : public GestureClockTest, public ::testing::WithParamInterface<double> {
 protected:
  // A left Control key event as another application posts it, stamped `ahead` seconds after now (NaN: 0).
  void postControl(bool down, double ahead) {
    platform::KeyboardEvent event;
    event.type = platform::eventtype::flagsChanged;
    event.keyCode = keycode::control;
    event.flags = down ? 0x40001 : 0;  // Control, its left key
    event.timestamp =
        std::isnan(ahead) ? 0 : platform::currentHostTime() + platform::hostTimeForSeconds(ahead);
    mac.keyboard().postEvent(event, platform::EventTapLocation::hid);
  }
};

TEST_P(ForeignEventTimeTest, APostedTapDatedAheadDatesNothingAfterIt) {
  const double ahead = GetParam();
  startApp(Route::controlTap);
  hands.async([this, ahead] {
    postControl(true, ahead);
    postControl(false, ahead);
  });
  playGesture(tapOf(keycode::control), kStopAfter);
  sim::runFor(kStopAfter + 5.0);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1) << recentEvents(40);
  EXPECT_EQ(count("stop_requested"), 1) << "the user's Control tap did not stop the turn" << recentEvents(40);
  // The user's next turn: an Escape made in it cancels it.
  playGesture(tapOf(keycode::control), 0.5);
  playGesture(tapOf(keycode::escape), 1.2);
  sim::runFor(4.0);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 2)
      << "the user's tap started nothing" << recentEvents(40);
  EXPECT_EQ(count("recording_cancelled"), 1) << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
}

INSTANTIATE_TEST_SUITE_P(Stamps, ForeignEventTimeTest, ::testing::Values(std::nan(""), 3.0, 3600.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           if (std::isnan(info.param)) return std::string("NoTime");
                           return "Ahead" + std::to_string(static_cast<int>(info.param)) + "s";
                         });

}  // namespace
}  // namespace tavik
