// The reliability soak: 1,000 dictation turns on the assembled application in virtual time, each with a
// fault drawn from a fixed seed — the relay dropping or failing, a slow final, the text service failing,
// slow or cut off, the target application hanging, the microphone unplugged, the network gone, an Escape in
// each phase, a second shortcut tap on top of the start or the stop. After every turn: the turn ended, one
// turns.jsonl record was written for it, a turn that delivered text left exactly one history record and the
// text is in the field or in the copy panel, a turn that did not left none and pasted nothing, and the
// user's clipboard is what the user copied. At the end, every recording left is one a history record names.
#include <filesystem>
#include <random>

#include "e2e/e2e_world.h"
#include "platform/audio_devices.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/sim/audio.h"
#include "platform/sim/network.h"

namespace tavik {
namespace {

enum class Fault {
  none,
  relayDropAtAudio,
  relayDropAtFinish,
  relayError,
  slowFinal,
  textServerError,
  textSlow,
  textCutOff,
  hungApp,
  microphoneUnplugged,
  networkDrop,
  cancelStarting,
  cancelRecording,
  escapeWhileProcessing,
  overlapStart,
  overlapStop,
  count
};

const char* faultName(Fault fault) {
  static const char* names[] = {"none",
                                "relayDropAtAudio",
                                "relayDropAtFinish",
                                "relayError",
                                "slowFinal",
                                "textServerError",
                                "textSlow",
                                "textCutOff",
                                "hungApp",
                                "microphoneUnplugged",
                                "networkDrop",
                                "cancelStarting",
                                "cancelRecording",
                                "escapeWhileProcessing",
                                "overlapStart",
                                "overlapStop"};
  return names[static_cast<int>(fault)];
}

// Faults after which the words must still reach the user.
bool mustDeliver(Fault fault) {
  switch (fault) {
    case Fault::none:
    case Fault::slowFinal:
    case Fault::textServerError:
    case Fault::textSlow:
    case Fault::textCutOff:
    case Fault::hungApp:
    case Fault::overlapStart:
    case Fault::overlapStop:
    case Fault::escapeWhileProcessing:  // Escape cancels only while the microphone is open
    // The relay fails after streaming the words: they are not pasted but offered in the copy panel.
    case Fault::relayDropAtFinish:
    case Fault::relayError:
      return true;
    default:
      return false;
  }
}

bool isCancel(Fault fault) {
  return fault == Fault::cancelStarting || fault == Fault::cancelRecording;
}

constexpr const char* kMicrophone = "BuiltInMicrophoneDevice";
constexpr const char* kTextProcess = "/api/v1/text/process";

class TurnSoakTest : public testing::E2EWorld {
 protected:
  void speakFor(double seconds) {
    mac.audio().setDeviceSignal(
        kMicrophone, {sim::SignalSegment::silence(0.2), sim::SignalSegment::noise(0.2, seconds, 7)});
  }
  void tap(uint16_t key) { mac.keyboard().tap(key); }

  double hungUntil = 0;

  // Runs until the turn has ended (at most `limit` seconds).
  void runUntilIdle(double limit) {
    sim::runFor(0.05);  // a key tapped just now reaches the app through the main queue
    for (double waited = 0; waited < limit && !state().isIdle(); waited += 0.25) sim::runFor(0.25);
  }

  void plugMicrophoneBackIn() {
    for (const auto& device : mac.audio().inputDevices())
      if (device.uid == kMicrophone) return;
    auto device = sim::InputDevice::make(kMicrophone, sim::kBuiltInMicrophoneName,
                                         platform::kAudioDeviceTransportTypeBuiltIn);
    mac.audio().addInputDevice(device, true);
  }

  // Plays one turn with `fault`; the caller checks what it left.
  void playTurn(Fault fault, const std::string& text, std::mt19937& random) {
    standin::Transcript transcript;
    transcript.text = text;
    transcript.charactersPerSecond = 8;
    switch (fault) {
      case Fault::relayDropAtAudio:
        transcript.dropAt = "audio";
        break;
      case Fault::relayDropAtFinish:
        transcript.dropAt = "finish";
        break;
      case Fault::relayError:
        transcript.relayError = standin::Transcript::RelayError{"recognize", "upstream busy", "finish"};
        break;
      case Fault::slowFinal:
      case Fault::escapeWhileProcessing:
        transcript.finalDelaySeconds = 2.5;
        break;
      case Fault::textServerError:
        service->addFault({kTextProcess, 0, 503, "busy", standin::Fault::Drop::none, 1, std::nullopt});
        break;
      case Fault::textSlow:
        service->addFault(
            {kTextProcess, 7, std::nullopt, std::nullopt, standin::Fault::Drop::none, 1, std::nullopt});
        break;
      case Fault::textCutOff:
        service->addFault(
            {kTextProcess, 0, std::nullopt, std::nullopt, standin::Fault::Drop::midBody, 1, std::nullopt});
        break;
      default:
        break;
    }
    // A turn cancelled while starting sends no audio, so it would leave its transcript to the next one.
    if (fault != Fault::cancelStarting) service->queueTranscript(transcript);
    std::uniform_real_distribution<double> speaking(1.2, 3.5);
    const double recordFor = speaking(random);
    speakFor(recordFor + 1);

    tap(platform::keycode::function);
    if (fault == Fault::cancelStarting) {
      // The start takes about 55 ms (the media pause and the speech queue's hop).
      sim::runFor(0.03);
      EXPECT_TRUE(state().isStartingRecording);
      tap(platform::keycode::escape);
    } else if (fault == Fault::overlapStart) {
      sim::runFor(0.2);
      tap(platform::keycode::function);
    }
    sim::runFor(recordFor / 2);
    if (fault == Fault::cancelRecording) tap(platform::keycode::escape);
    if (fault == Fault::microphoneUnplugged) mac.audio().removeInputDevice(kMicrophone);
    if (fault == Fault::networkDrop) mac.network().setOffline(true);
    sim::runFor(recordFor / 2);
    if (fault == Fault::hungApp) {
      // The editor stops answering for 3 s from the stop on; the release is due work of the main queue, so
      // a message the app sends meanwhile waits for it in virtual time.
      const int32_t editor = handles.pid("com.apple.TextEdit");
      mac.accessibility().setHung(editor, true);
      hungUntil = sim::elapsed() + 3;
      platform::DispatchQueue::main().asyncAfter(
          3, [this, editor] { mac.accessibility().setHung(editor, false); });
    }
    if (state().isBusy()) tap(platform::keycode::function);
    if (fault == Fault::overlapStop) {
      sim::runFor(0.25);
      tap(platform::keycode::function);
      sim::runFor(0.3);
      // When the first turn had already ended, the second tap started a turn of its own: the user cancels
      // it.
      if (state().isBusy()) tap(platform::keycode::escape);
    }
    if (fault == Fault::escapeWhileProcessing) {
      sim::runFor(0.5);
      tap(platform::keycode::escape);
    }
    runUntilIdle(60);
    // The paste's restore of the user's clipboard comes 0.35 s after the chord.
    sim::runFor(1.5);
    // The next turn starts once a hung editor answers again: its start would wait on the editor's reads, and
    // a cancel meant for the start would come after it.
    if (fault == Fault::hungApp) sim::runFor(std::max(0.0, hungUntil - sim::elapsed()));
    service->clearFaults();
    mac.network().setOffline(false);
    plugMicrophoneBackIn();
  }
};

TEST_F(TurnSoakTest, AThousandTurnsWithFaultsLoseNoWords) {
  play("../e2e/soak/editor.json");
  sim::runFor(2);
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> faults(0, static_cast<int>(Fault::count) - 1);
  std::bernoulli_distribution faulty(0.6);
  std::map<std::string, int> delivered, undelivered;
  std::string lastHistoryID;

  for (int turn = 0; turn < 1000; ++turn) {
    const Fault fault = faulty(random) ? static_cast<Fault>(faults(random)) : Fault::none;
    const std::string text = "第" + std::to_string(turn) + "句话";
    const std::string clipboard = "剪贴板" + std::to_string(turn);
    mac.pasteboard().copyStringAsApp(clipboard, "com.apple.finder");
    const std::string before = fieldValue("doc");
    const size_t pastesBefore = mac.pasteboard().events(sim::PasteboardEvent::Kind::paste).size();

    playTurn(fault, text, random);

    const std::string where = "turn " + std::to_string(turn) + " (" + faultName(fault) + ")";
    ASSERT_TRUE(state().isIdle()) << where << ": starting=" << state().isStartingRecording
                                  << " recording=" << state().isRecording
                                  << " processing=" << state().isProcessing << " at " << mac.clock().elapsed()
                                  << recentEvents(40);
    auto records = newTurnRecords();
    // One record per turn: the dictated one, and a turn that a late second tap started and the user
    // cancelled.
    ASSERT_GE(records.size(), 1u) << where << ": a turns.jsonl record";
    ASSERT_LE(records.size(), 2u) << where;
    if (records.size() == 2) {
      ASSERT_TRUE(fault == Fault::overlapStart || fault == Fault::overlapStop) << where;
      ASSERT_EQ(turnStatus(records.back()), "cancelled") << where;
    }
    const std::string status = turnStatus(records.front());
    // The history records written since the last turn's (records are appended).
    std::vector<TavikHistoryEntry> entries;
    for (auto& entry : historyTail(4)) {
      if (lastHistoryID.empty() || !entries.empty() || entry.id == lastHistoryID) entries.push_back(entry);
    }
    if (!entries.empty() && entries.front().id == lastHistoryID) entries.erase(entries.begin());
    const bool hasText = status == "pasted" || status == "copy-panel";
    (hasText ? delivered : undelivered)[std::string(faultName(fault)) + " " + status]++;
    if (mustDeliver(fault)) {
      ASSERT_TRUE(hasText) << where << ": status " << status;
    }
    if (isCancel(fault)) {
      ASSERT_EQ(status, "cancelled") << where;
    }
    if (hasText) {
      ASSERT_EQ(entries.size(), 1u) << where << ": one history record";
      ASSERT_EQ(entries.front().id, records.front().value("id", "")) << where << ": the turn's own record";
      lastHistoryID = entries.front().id;
      const std::string finalText = entries.front().finalText;
      ASSERT_NE(finalText.find(std::to_string(turn)), std::string::npos) << where << ": " << finalText;
      if (status == "pasted") {
        ASSERT_EQ(fieldValue("doc"), before + finalText) << where;
      } else {
        ASSERT_TRUE(copyPanelVisible()) << where;
        ASSERT_EQ(delegate().resultPanel().text, finalText) << where;
        ASSERT_EQ(fieldValue("doc"), before) << where;
        delegate().resultPanel().closePressed();
      }
    } else if (status == "recognition-failed") {
      // A relay that failed before any text (here: dropped at the first audio): the turn is recorded as the
      // failure, with no text and its recording.
      ASSERT_EQ(entries.size(), 1u) << where << ": one history record";
      ASSERT_EQ(entries.front().status, status) << where;
      ASSERT_EQ(entries.front().finalText, "") << where;
      lastHistoryID = entries.front().id;
      ASSERT_EQ(mac.pasteboard().events(sim::PasteboardEvent::Kind::paste).size(), pastesBefore) << where;
      ASSERT_EQ(fieldValue("doc"), before) << where;
    } else {
      ASSERT_TRUE(entries.empty()) << where << ": status " << status;
      ASSERT_EQ(mac.pasteboard().events(sim::PasteboardEvent::Kind::paste).size(), pastesBefore) << where;
      ASSERT_EQ(fieldValue("doc"), before) << where;
    }
    ASSERT_EQ(mac.pasteboard().currentString().value_or(""), clipboard) << where << ": the user's clipboard";
  }
  // The recordings the turns left are those their history records name: none that heard nothing, failed to
  // start or ended without a record kept one.
  EXPECT_EQ(unnamedRecordings(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::is_empty(platform::homeDirectory() / kRecordingsFolder));
  for (const auto& [what, count] : delivered) std::cout << "delivered " << what << ": " << count << "\n";
  for (const auto& [what, count] : undelivered) std::cout << "undelivered " << what << ": " << count << "\n";
}

}  // namespace
}  // namespace tavik
