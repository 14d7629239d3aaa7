// Random key timelines on the assembled application, in virtual time, from a fixed seed: taps, holds and
// double taps of Fn, Fn with Shift, Control taps and holds, Control held over an Fn tap, Option+Space (also
// held until it repeats), Fn with Delete repeating, typing, Escape and the overlay's cancel, each timeline
// with a fault of the service drawn beside it. After every timeline:
//   - every turn ended (nothing left starting, recording or processing) and wrote its turns.jsonl record;
//   - the microphone started only right after a gesture that can start a turn, begun while no turn was
//     starting or recording (never on the release of keys that stopped a turn, nor on a tap spoiled by
//     another modifier);
//   - each delivered text was pasted exactly once, an undelivered one never;
//   - the user's clipboard is what the user copied.
// And every order of the presses and releases of Fn with one or two of Shift, Control, Option and Command, at
// gaps from 0.02 to 0.5 s, while idle, while a dictation records and while one is processing: a turn starts
// only from a completed gesture (keys from all up to all up) that is a configured tap shortcut and that began
// while no turn was starting or recording, in that shortcut's mode; the keys of a stop never start one.
// And every other input (a key, Caps Lock, a media key, a mouse button, a drag, the scroll wheel, a pinch, a
// shortcut capture) at every position before, inside and after a press of each detector's tap shortcut: a
// press it joined starts nothing, a clean one starts its turn; what the app posts itself (a paste's keys, the
// play/pause key of a player it paused) joins no press.
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "e2e/e2e_world.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/sim/audio.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/media.h"
#include "platform/sim/network.h"
#include "shortcuts/shortcut_action.h"
#include "support/own_events.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;
constexpr uint16_t kKeyA = 0;

enum class Gesture {
  fnTap,
  fnHold,
  fnDoubleTap,
  fnShiftTap,
  controlTap,
  controlHold,
  controlOverFnTap,
  optionSpace,
  optionSpaceHeld,
  fnDeleteRepeating,
  typing,
  escape,
  overlayCancel,
  count
};

enum class Fault { none, relayDropAtAudio, relayError, slowFinal, textServerError, count };

class GestureTimelinesTest : public testing::E2EWorld {
 protected:
  double now() { return mac.clock().elapsed(); }
  void run(double seconds) { sim::runFor(seconds); }

  // Plays one gesture; returns when a turn it may start would have been asked for (nullopt: it starts none).
  std::optional<double> playGesture(Gesture gesture, std::mt19937& random) {
    std::uniform_real_distribution<double> shortHold(0.02, 0.15);
    std::uniform_real_distribution<double> longHold(0.3, 2.0);
    auto& keys = mac.keyboard();
    // Only a gesture begun while no turn is starting or recording may start one: one begun during a turn
    // stops it or is ignored, and its release must start nothing. (A tap begun while a turn is processing
    // and released once it ended took no part in any stop: it starts the next turn.)
    const bool mayStart = !state().isBusy();
    std::optional<double> startsAt;
    auto tapKeys = [&](std::vector<uint16_t> held, double hold) {
      for (uint16_t key : held) keys.press(key);
      run(hold);
      for (auto it = held.rbegin(); it != held.rend(); ++it) keys.release(*it);
      startsAt = now();
    };
    // Taps and holds of modifiers alone or together.
    struct Press {
      std::vector<uint16_t> keys;
      bool held;
    };
    static const std::map<Gesture, Press> presses = {
        {Gesture::fnTap, {{keycode::function}, false}},
        {Gesture::fnHold, {{keycode::function}, true}},
        {Gesture::fnShiftTap, {{keycode::function, keycode::shift}, false}},
        {Gesture::controlTap, {{keycode::control}, false}},
        {Gesture::controlHold, {{keycode::control}, true}}};
    if (auto press = presses.find(gesture); press != presses.end()) {
      tapKeys(press->second.keys, press->second.held ? longHold(random) : shortHold(random));
      return mayStart ? startsAt : std::nullopt;
    }
    switch (gesture) {
      case Gesture::fnDoubleTap:
        tapKeys({keycode::function}, shortHold(random));
        {
          const double first = *startsAt;
          run(std::uniform_real_distribution<double>(0.08, 0.2)(random));
          tapKeys({keycode::function}, shortHold(random));
          startsAt = first;
        }
        break;
      case Gesture::controlOverFnTap:
        keys.press(keycode::control);
        run(0.1);
        keys.tap(keycode::function);
        run(0.1);
        keys.release(keycode::control);
        return std::nullopt;  // neither a clean Control tap nor a clean Fn tap
      case Gesture::optionSpace:
        keys.press(keycode::option);
        run(0.05);
        keys.tap(keycode::space);
        startsAt = now();
        run(0.05);
        keys.release(keycode::option);
        break;
      case Gesture::optionSpaceHeld:
        keys.press(keycode::option);
        run(0.05);
        keys.press(keycode::space);
        startsAt = now();
        for (int i = 0; i < 6; ++i) {
          run(0.08);
          keys.repeat(keycode::space);
        }
        keys.release(keycode::space);
        keys.release(keycode::option);
        break;
      case Gesture::fnDeleteRepeating:
        keys.press(keycode::function);
        keys.press(keycode::deleteKey);
        for (int i = 0; i < 5; ++i) {
          run(0.06);
          keys.repeat(keycode::deleteKey);
        }
        keys.release(keycode::deleteKey);
        keys.release(keycode::function);
        return std::nullopt;  // a key combination, not an Fn tap
      case Gesture::typing:
        keys.press(kKeyA);
        for (int i = 0; i < 3; ++i) {
          run(0.05);
          keys.repeat(kKeyA);
        }
        keys.release(kKeyA);
        return std::nullopt;
      case Gesture::escape:
        keys.tap(keycode::escape);
        return std::nullopt;
      case Gesture::overlayCancel:
        if (delegate().hasOverlay()) delegate().overlay().cancelPressed();
        return std::nullopt;
      default:
        break;
    }
    if (!mayStart) return std::nullopt;
    return startsAt;
  }

  // The editor in front, a 16 kHz headset microphone that hears some noise after a moment of silence.
  void startOnTheEditor() {
    play("../e2e/soak/editor.json");
    mac.audio().setMicrophone(
        *platform::AudioFormat::make(platform::AudioCommonFormat::pcmInt16, 16000, 1, true),
        {sim::SignalSegment::silence(0.2), sim::SignalSegment::noise(0.2, 40, 7)});
    run(2);
  }

  // Queues the next recording's words, with the fault drawn for the timeline on the relay or the service.
  void arrange(Fault fault, const std::string& text) {
    standin::Transcript transcript;
    transcript.text = text;
    transcript.charactersPerSecond = 8;
    if (fault == Fault::relayDropAtAudio) transcript.dropAt = "audio";
    if (fault == Fault::relayError)
      transcript.relayError = standin::Transcript::RelayError{"recognize", "upstream busy", "finish"};
    if (fault == Fault::slowFinal) transcript.finalDelaySeconds = 2.5;
    if (fault == Fault::textServerError)
      service->addFault(
          {"/api/v1/text/process", 0, 503, "busy", standin::Fault::Drop::none, 1, std::nullopt});
    service->queueTranscript(transcript);
  }

  // The user ends what the timeline left running: stops a recording, cancels a start, closes the panels.
  void settle() {
    run(0.4);
    if (state().isRecording) {
      mac.keyboard().tap(keycode::function);
      run(0.3);
    }
    if (state().isStartingRecording) mac.keyboard().tap(keycode::escape);
    for (double waited = 0; waited < 60 && !state().isIdle(); waited += 0.25) run(0.25);
    run(1.0);  // the paste's restore of the user's clipboard comes 0.35 s after the chord
    if (copyPanelVisible()) delegate().resultPanel().closePressed();
    if (delegate().hasQuickAskPanel()) delegate().quickAskPanel().closePressed();
    run(0.5);
  }

  // The diagnostics events written since the last call (the journal grows by megabytes over the run: only
  // what is new is read): how many of each name, and the modes of the starts accepted, in order.
  struct NewEvents {
    std::map<std::string, int> counts;
    std::vector<std::string> startedModes;
  };
  NewEvents newEvents() {
    NewEvents events;
    std::ifstream journal((logsDirectory() / kDiagnosticsJournalName).string(), std::ios::binary);
    journal.seekg(static_cast<std::streamoff>(diagnosticsRead_));
    const std::string marker = "\"event\":\"";
    for (std::string line; std::getline(journal, line);) {
      diagnosticsRead_ += line.size() + 1;
      const size_t name = line.find(marker);
      if (name == std::string::npos) continue;
      const size_t from = name + marker.size();
      const std::string event = line.substr(from, line.find('"', from) - from);
      events.counts[event]++;
      // A start refused because a turn runs is logged right after its request.
      if (event == "start_requested") {
        auto record = json::parse(line);
        events.startedModes.push_back(
            record ? (*record).value("values", json::Json::object()).value("requestedMode", "") : "");
      } else if (event == "start_ignored_state" && !events.startedModes.empty()) {
        events.startedModes.pop_back();
      }
    }
    return events;
  }
  std::map<std::string, int> newEventCounts() { return newEvents().counts; }

  size_t diagnosticsRead_ = 0;
};

TEST_F(GestureTimelinesTest, RandomKeyTimelinesStartOnlyWhatTheUserAskedForAndEndEveryTurn) {
  play("../e2e/soak/editor.json");
  run(2);
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> gestures(0, static_cast<int>(Gesture::count) - 1);
  std::uniform_int_distribution<int> faults(0, static_cast<int>(Fault::count) - 1);
  std::uniform_int_distribution<int> lengths(1, 5);
  std::uniform_real_distribution<double> gaps(0.05, 1.2);
  (void)newTurnRecords();
  (void)newEventCounts();
  size_t engineStartsSeen = mac.audio().events(sim::AudioEvent::Kind::engineStarted).size();
  size_t pastesSeen = 0;
  std::string lastHistoryID = history().empty() ? "" : history().back().id;
  int starts = 0;

  for (int timeline = 0; timeline < 300; ++timeline) {
    // The user empties the draft between timelines (texts are checked by their pastes, not the field).
    const auto& [editor, doc] = handles.elements.at("doc");
    mac.accessibility().setAttribute(editor, doc, "AXValue", std::string(""));
    const std::string clipboard = "剪贴板" + std::to_string(timeline);
    mac.pasteboard().copyStringAsApp(clipboard, "com.apple.finder");
    // A 16 kHz headset microphone: a third of the audio work of the built-in one, and buffers (64 ms) that
    // outlast the stop's drain.
    mac.audio().setMicrophone(
        *platform::AudioFormat::make(platform::AudioCommonFormat::pcmInt16, 16000, 1, true),
        {sim::SignalSegment::silence(0.2), sim::SignalSegment::noise(0.2, 40, 7)});
    const Fault fault = static_cast<Fault>(faults(random));
    for (int k = 0; k < 3; ++k)
      arrange(k == 0 ? fault : Fault::none, "第" + std::to_string(timeline) + "条" + std::to_string(k));

    std::vector<double> startGestures;
    std::string played;
    for (int step = lengths(random); step > 0; --step) {
      const auto gesture = static_cast<Gesture>(gestures(random));
      played += std::to_string(static_cast<int>(gesture)) + " ";
      if (auto at = playGesture(gesture, random)) startGestures.push_back(*at);
      run(gaps(random));
    }
    settle();
    const std::string where = "timeline " + std::to_string(timeline) + " (gestures " + played + "fault " +
                              std::to_string(static_cast<int>(fault)) + ")";

    ASSERT_TRUE(state().isIdle()) << where << recentEvents(30);
    // Every engine start followed a start gesture at once (the start takes about 55 ms).
    const auto engineStarts = mac.audio().events(sim::AudioEvent::Kind::engineStarted);
    for (size_t i = engineStartsSeen; i < engineStarts.size(); ++i) {
      const double at = engineStarts[i].time;
      const bool asked = std::any_of(startGestures.begin(), startGestures.end(),
                                     [at](double gesture) { return at >= gesture && at <= gesture + 0.5; });
      std::string gestureTimes;
      for (double g : startGestures) gestureTimes += std::to_string(g) + " ";
      ASSERT_TRUE(asked) << where << ": the microphone started at " << at << " with no start gesture ("
                         << gestureTimes << "now " << now() << ")" << recentEvents(400);
    }
    engineStartsSeen = engineStarts.size();
    // Every turn asked for ended with one record (a refused start writes its own; a start asked for while
    // a turn runs is ignored and writes none).
    auto counts = newEventCounts();
    const auto records = newTurnRecords();
    const int accepted = counts["start_requested"] - counts["start_ignored_state"];
    starts += accepted;
    ASSERT_EQ(static_cast<int>(records.size()), accepted) << where << recentEvents(40);
    for (const auto& record : records) ASSERT_FALSE(turnStatus(record).empty()) << where;

    // Each delivered text was pasted exactly once; text that was not delivered never was.
    const auto pasteEvents = mac.pasteboard().events(sim::PasteboardEvent::Kind::paste);
    std::vector<std::string> pasted;
    for (size_t i = pastesSeen; i < pasteEvents.size(); ++i)
      pasted.push_back(pasteEvents[i].text.value_or(""));
    pastesSeen = pasteEvents.size();
    std::vector<TavikHistoryEntry> entries;
    for (auto& entry : historyTail(8)) {
      if (lastHistoryID.empty() || !entries.empty() || entry.id == lastHistoryID) entries.push_back(entry);
    }
    if (!entries.empty() && entries.front().id == lastHistoryID) entries.erase(entries.begin());
    if (!entries.empty()) lastHistoryID = entries.back().id;
    for (const auto& entry : entries) {
      if (entry.finalText.empty() || entry.mode == "edit_existing") continue;
      const auto times = std::count(pasted.begin(), pasted.end(), entry.finalText);
      const bool delivered = entry.status == "pasted" || entry.status == "paste-unverified";
      ASSERT_EQ(times, delivered ? 1 : 0) << where << ": " << entry.status << " " << entry.finalText;
    }
    ASSERT_EQ(mac.pasteboard().currentString().value_or(""), clipboard) << where << ": the user's clipboard";
    service->clearFaults();
  }
  std::cout << "turns asked for: " << starts << "\n";
}

// --- What the app posts itself ---

// Fn pressed while a dictation processes and held until the app has posted its own events (the paste's
// Command-V, and the play/pause key that resumes a player whose MediaRemote command was refused), released
// once the turn is over: a press of the user's alone, which starts the next dictation.
TEST_F(GestureTimelinesTest, APressAcrossWhatTheAppPostsIsStillATap) {
  startOnTheEditor();
  sim::Media& media = mac.media();
  media.setOutputVolume(std::nullopt);
  media.setSendCommandAccepted(false);
  sim::MediaPlayer player;
  player.playing = true;
  media.setPlayer(player);
  run(1.5);
  for (const char* text : {"第一句", "第二句"}) {
    standin::Transcript transcript;
    transcript.text = text;
    transcript.finalDelaySeconds = 1;
    service->queueTranscript(transcript);
  }
  auto& keys = mac.keyboard();
  keys.tap(keycode::function);
  run(1.5);
  keys.tap(keycode::function);
  run(0.3);
  ASSERT_TRUE(state().isProcessing) << recentEvents(20);
  const size_t posted = keys.posted().size();
  const size_t mediaKeys = media.records(sim::MediaRecord::Kind::mediaKey).size();
  (void)newEvents();
  keys.press(keycode::function);
  auto bothPosted = [&] {
    return keys.posted().size() >= posted + 4 &&
           media.records(sim::MediaRecord::Kind::mediaKey).size() >= mediaKeys + 2;
  };
  for (double waited = 0; waited < 10 && !bothPosted(); waited += 0.05) run(0.05);
  ASSERT_TRUE(bothPosted()) << "the paste and the resume key were posted while Fn was held"
                            << recentEvents(40);
  ASSERT_TRUE(state().isIdle()) << recentEvents(20);
  keys.release(keycode::function);
  run(0.6);
  EXPECT_EQ(newEvents().startedModes, std::vector<std::string>{"dictation"}) << recentEvents(40);
  settle();
}

// --- Every order of Fn with other modifiers ---

// Where the order is played: idle, while a turn of one of the tap shortcuts records (dictation, the cipher,
// editing), or while a dictation is processing.
enum class TurnPhase { idle, dictationRecording, cipherRecording, editRecording, processing };
// Test listings show the phase's number (the name generator below names it), not its bytes.
void PrintTo(TurnPhase phase, std::ostream* out) {
  *out << static_cast<int>(phase);
}

struct KeyStep {
  uint16_t key;
  bool down;
};

// Every order of the presses and releases of `keys` in which each key goes down before it comes up.
std::vector<std::vector<KeyStep>> everyOrder(const std::vector<uint16_t>& keys) {
  std::vector<std::vector<KeyStep>> orders;
  std::vector<KeyStep> order;
  std::vector<int> steps(keys.size(), 0);  // per key: 0 up, 1 down, 2 released
  std::function<void()> extend = [&] {
    if (order.size() == 2 * keys.size()) return orders.push_back(order);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (steps[i] == 2) continue;
      order.push_back({keys[i], steps[i] == 0});
      ++steps[i];
      extend();
      --steps[i];
      order.pop_back();
    }
  };
  extend();
  return orders;
}

std::string keyName(uint16_t key) {
  static const std::map<uint16_t, std::string> names = {{keycode::function, "Fn"},
                                                        {keycode::shift, "Shift"},
                                                        {keycode::control, "Control"},
                                                        {keycode::option, "Option"},
                                                        {keycode::command, "Command"}};
  return names.at(key);
}

// The mode a gesture of exactly these keys starts with the default shortcuts: a tap of Fn (dictation), of
// Fn with Shift (the cipher) or of Control (editing); no mode for any other set.
std::optional<std::string> configuredMode(const std::set<uint16_t>& keys) {
  static const std::map<std::set<uint16_t>, std::string> modes = {
      {{keycode::function}, "dictation"},
      {{keycode::function, keycode::shift}, "morse_cipher"},
      {{keycode::control}, "edit_existing"}};
  auto found = modes.find(keys);
  if (found == modes.end()) return std::nullopt;
  return found->second;
}

class GestureOrdersTest : public GestureTimelinesTest, public ::testing::WithParamInterface<TurnPhase> {
 protected:
  // Brings the app to the phase the order is played in (a recording armed for its stop).
  void enterPhase(TurnPhase phase) {
    auto& keys = mac.keyboard();
    switch (phase) {
      case TurnPhase::idle:
        return;
      case TurnPhase::dictationRecording:
      case TurnPhase::processing:
        keys.tap(keycode::function);
        break;
      case TurnPhase::cipherRecording:
        keys.press(keycode::shift);
        keys.tap(keycode::function);
        keys.release(keycode::shift);
        break;
      case TurnPhase::editRecording:
        keys.tap(keycode::control);
        break;
    }
    run(1.2);
    ASSERT_TRUE(state().isRecording) << recentEvents(20);
    if (phase != TurnPhase::processing) return;
    keys.tap(keycode::function);
    run(0.4);
    ASSERT_TRUE(state().isProcessing) << recentEvents(20);
  }
};

TEST_P(GestureOrdersTest, EveryOrderOfFnWithOtherModifiersStartsOnlyAConfiguredGesture) {
  const TurnPhase phase = GetParam();
  startOnTheEditor();
  const std::vector<uint16_t> others = {keycode::shift, keycode::control, keycode::option, keycode::command};
  std::vector<std::vector<uint16_t>> keySets;
  for (size_t i = 0; i < others.size(); ++i) {
    keySets.push_back({keycode::function, others[i]});
    for (size_t j = i + 1; j < others.size(); ++j)
      keySets.push_back({keycode::function, others[i], others[j]});
  }
  std::mt19937 random(20261213 + static_cast<int>(phase));
  std::uniform_real_distribution<double> anyGap(0.02, 0.5);
  int orderIndex = 0;
  int started = 0;
  for (const auto& keySet : keySets) {
    for (const auto& order : everyOrder(keySet)) {
      const auto& [editor, doc] = handles.elements.at("doc");
      mac.accessibility().setAttribute(editor, doc, "AXValue", std::string(""));
      // In the processing phase every final comes late enough to keep the stopped turn processing through
      // the order; elsewhere at once, so a turn stopped by the order is over before the order is.
      for (int k = 0; k < 2; ++k) {
        standin::Transcript transcript;
        transcript.text = "第" + std::to_string(orderIndex) + "句";
        if (phase == TurnPhase::processing) transcript.finalDelaySeconds = 4;
        service->queueTranscript(transcript);
      }
      enterPhase(phase);
      (void)newEvents();
      // The gaps: all 0.02 s, all 0.5 s or drawn between, each order at another kind in each phase.
      const int gapKind = (orderIndex + static_cast<int>(phase)) % 3;
      std::string played;
      struct Gesture {
        std::set<uint16_t> keys;
        bool begunDuringTurn;
      };
      std::vector<Gesture> gestures;
      std::set<uint16_t> held;
      for (const KeyStep& step : order) {
        if (step.down) {
          if (held.empty()) gestures.push_back({{}, state().isBusy()});
          gestures.back().keys.insert(step.key);
          held.insert(step.key);
          mac.keyboard().press(step.key);
        } else {
          held.erase(step.key);
          mac.keyboard().release(step.key);
        }
        const double gap = gapKind == 0 ? 0.02 : gapKind == 1 ? 0.5 : anyGap(random);
        played += keyName(step.key) + (step.down ? "↓ " : "↑ ") + std::to_string(gap).substr(0, 4) + " ";
        run(gap);
      }
      run(0.6);  // a delayed trigger waits one tap window
      settle();
      const auto events = newEvents();
      const std::string where = "order " + std::to_string(orderIndex) + ": " + played;
      ASSERT_TRUE(state().isIdle()) << where << recentEvents(30);

      // Each start came from its own completed gesture: a configured one, begun while no turn was starting
      // or recording (a gesture begun during a turn stops it or is ignored), in that gesture's mode.
      std::vector<std::string> mayStart;
      for (const Gesture& gesture : gestures) {
        auto mode = configuredMode(gesture.keys);
        if (mode && !gesture.begunDuringTurn) mayStart.push_back(*mode);
      }
      std::vector<std::string> left = mayStart;
      for (const std::string& mode : events.startedModes) {
        auto found = std::find(left.begin(), left.end(), mode);
        ASSERT_TRUE(found != left.end()) << where << ": started " << mode << recentEvents(60);
        left.erase(found);
      }
      // From idle the first configured gesture starts its turn: the rule loses no gesture the user made.
      if (phase == TurnPhase::idle && !mayStart.empty()) {
        ASSERT_FALSE(events.startedModes.empty()) << where << ": nothing started" << recentEvents(60);
        ASSERT_EQ(events.startedModes.front(), mayStart.front()) << where << recentEvents(60);
      }
      started += static_cast<int>(events.startedModes.size());
      ++orderIndex;
    }
  }
  EXPECT_EQ(orderIndex, 4 * 6 + 6 * 90);  // every order of two keys and of three
  std::cout << "orders: " << orderIndex << ", turns started: " << started << "\n";
}

INSTANTIATE_TEST_SUITE_P(Phases, GestureOrdersTest,
                         ::testing::Values(TurnPhase::idle, TurnPhase::dictationRecording,
                                           TurnPhase::cipherRecording, TurnPhase::editRecording,
                                           TurnPhase::processing),
                         [](const ::testing::TestParamInfo<TurnPhase>& info) {
                           switch (info.param) {
                             case TurnPhase::idle:
                               return std::string("Idle");
                             case TurnPhase::dictationRecording:
                               return std::string("DictationRecording");
                             case TurnPhase::cipherRecording:
                               return std::string("CipherRecording");
                             case TurnPhase::editRecording:
                               return std::string("EditRecording");
                             case TurnPhase::processing:
                               return std::string("Processing");
                           }
                           return std::string();
                         });

// --- Every other input inside a press ---

// What the user does during a press besides its modifiers, as the keyboard, the mouse and the system deliver
// it: a key (A) down and up, Caps Lock (its press is its one event), the brightness key (a system-defined
// event), a left, right or other mouse button down and up, the pointer dragged with a button held since
// before the press, the scroll wheel, a pinch on the trackpad (each one event), and the capture of a new
// shortcut in the dashboard's settings (begun and ended). And what the app posts itself, which is none of the
// user's: the key A and the play/pause key, down and up.
enum class Input {
  key,
  capsLock,
  mediaKey,
  leftClick,
  rightClick,
  otherClick,
  drag,
  scroll,
  pinch,
  capture,
  ownEvents
};
void PrintTo(Input input, std::ostream* out) {
  *out << static_cast<int>(input);
}

// A press that starts a turn from idle with the default shortcuts, and the detector that owns it: Fn alone
// and Fn with Shift (the Fn suppressor), Control (a per-action manager), Option with the digit 3 (the style
// key monitor). A capture inside it records a shortcut for the same action, so a capture that completes
// stores that action's default again and changes nothing for the next press.
struct TurnPress {
  std::vector<KeyStep> steps;
  std::string mode;
  TavikShortcutAction action;
};

std::vector<TurnPress> turnPresses() {
  using Action = TavikShortcutAction;
  constexpr uint16_t kDigit3 = 20;
  std::vector<TurnPress> presses = {
      {{{keycode::function, true}, {keycode::function, false}}, "dictation", Action::dictation},
      {{{keycode::control, true}, {keycode::control, false}}, "edit_existing", Action::editExisting},
      {{{keycode::option, true}, {kDigit3, true}, {kDigit3, false}, {keycode::option, false}},
       "style_gentle_rebuttal",
       Action::style}};
  // Both keys held together: the four orders of their presses and releases.
  for (const auto& order : everyOrder({keycode::function, keycode::shift}))
    if (order[1].down) presses.push_back({order, "morse_cipher", Action::cipher});
  return presses;
}

class PressInputsTest : public GestureTimelinesTest, public ::testing::WithParamInterface<Input> {
 protected:
  // The input's first event (`down`) or its second.
  void playInput(Input input, bool down, TavikShortcutAction action) {
    auto& keys = mac.keyboard();
    constexpr int kBrightnessDown = 3;
    switch (input) {
      case Input::key:
        return down ? keys.press(kKeyA) : keys.release(kKeyA);
      case Input::capsLock:
        return down ? keys.press(keycode::capsLock) : keys.release(keycode::capsLock);
      case Input::mediaKey:
        return down ? keys.pressMediaKey(kBrightnessDown) : keys.releaseMediaKey(kBrightnessDown);
      case Input::leftClick:
      case Input::rightClick:
      case Input::otherClick: {
        const uint32_t type = input == Input::leftClick    ? platform::eventtype::leftMouseDown
                              : input == Input::rightClick ? platform::eventtype::rightMouseDown
                                                           : platform::eventtype::otherMouseDown;
        return down ? keys.pressButton(type) : keys.releaseButton(type);
      }
      case Input::drag:
        return keys.drag();
      case Input::scroll:
        return keys.scroll();
      case Input::pinch:
        return keys.trackpadGesture(platform::eventtype::magnify);
      case Input::ownEvents:
        return testing::postOwnKeyAndPlayPause(kKeyA, down);
      case Input::capture:
        if (down) return delegate().dashboard().recordShortcutPressed(std::string(action.rawValue()));
        // The user clicks away: the dashboard stops being the key window.
        return delegate().dashboard().shortcutRecorder().dashboardWindowResignedKey();
    }
  }
};

// The input's events go before step `first` and step `second` of the press (second = first for an input of
// one event, and the capture's end comes `second`). A press is spoiled when an event of the input, or a
// moment of the capture, falls between its first step and its last: then nothing may start. A clean press
// must start its turn. (A key or button held down across the whole press, with no event inside it, is not
// judged: nothing tells a detector of it.)
TEST_P(PressInputsTest, NoTurnStartsFromAPressThatOtherInputJoined) {
  const Input input = GetParam();
  startOnTheEditor();
  const bool oneEvent = input == Input::drag || input == Input::scroll || input == Input::pinch;
  std::mt19937 random(20261213 + static_cast<int>(input));
  std::uniform_real_distribution<double> gaps(0.02, 0.12);
  int cases = 0;
  int started = 0;
  for (const TurnPress& press : turnPresses()) {
    const int n = static_cast<int>(press.steps.size());
    for (int first = 0; first <= n; ++first) {
      for (int second = first; second <= (oneEvent ? first : n); ++second) {
        const auto& [editor, doc] = handles.elements.at("doc");
        mac.accessibility().setAttribute(editor, doc, "AXValue", std::string(""));
        standin::Transcript transcript;
        transcript.text = "第" + std::to_string(cases) + "句";
        service->queueTranscript(transcript);
        (void)newEvents();
        std::string played;
        for (int i = 0; i <= n; ++i) {
          if (i == first) {
            playInput(input, true, press.action);
            played += "input↓ ";
          }
          if (i == second && !oneEvent) {
            if (second == first) run(gaps(random));
            playInput(input, false, press.action);
            played += "input↑ ";
          }
          if (i == n) break;
          const KeyStep& step = press.steps[i];
          step.down ? mac.keyboard().press(step.key) : mac.keyboard().release(step.key);
          played += std::to_string(step.key) + (step.down ? "↓ " : "↑ ");
          run(gaps(random));
        }
        run(0.6);
        settle();
        const auto events = newEvents();
        const std::string where = "press of " + press.mode + ": " + played;
        ASSERT_TRUE(state().isIdle()) << where << recentEvents(30);

        auto inside = [n](int at) { return at >= 1 && at <= n - 1; };
        bool spoiled = inside(first) || (!oneEvent && input != Input::capsLock && inside(second));
        if (input == Input::capture) spoiled = first <= n - 1 && second >= 1;
        if (input == Input::ownEvents) spoiled = false;
        const bool heldAcross = !oneEvent && input != Input::capsLock && input != Input::capture &&
                                input != Input::ownEvents && first == 0 && second == n;
        if (spoiled) {
          ASSERT_TRUE(events.startedModes.empty())
              << where << ": started " << events.startedModes.front() << recentEvents(60);
        } else if (!heldAcross) {
          ASSERT_EQ(events.startedModes, std::vector<std::string>{press.mode}) << where << recentEvents(60);
        }
        ASSERT_EQ(TavikShortcutAction(press.action).displayText(),
                  TavikShortcutAction(press.action).defaultDisplayText())
            << where;
        started += static_cast<int>(events.startedModes.size());
        ++cases;
      }
    }
  }
  std::cout << "cases: " << cases << ", turns started: " << started << "\n";
}

std::string inputName(const ::testing::TestParamInfo<Input>& info) {
  static const char* const names[] = {"Key",  "CapsLock", "MediaKey", "LeftClick", "RightClick", "OtherClick",
                                      "Drag", "Scroll",   "Pinch",    "Capture",   "OwnEvents"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Inputs, PressInputsTest,
                         ::testing::Values(Input::key, Input::capsLock, Input::mediaKey, Input::leftClick,
                                           Input::rightClick, Input::otherClick, Input::drag, Input::scroll,
                                           Input::pinch, Input::capture, Input::ownEvents),
                         inputName);

}  // namespace
}  // namespace tavik
