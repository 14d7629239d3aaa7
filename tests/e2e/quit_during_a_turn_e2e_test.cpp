// A quit while a turn is still open, on the assembled application in virtual time: every phase a turn waits in
// (recording; the relay's final; a chunk's answer; the text task of a dictation, a translation, an edit;
// Quick Ask's answer) against each way the quit comes in here (the action menu's Quit, a scenario's "quit"
// event). Whatever the phase, the turn is kept: one history record and one turns.jsonl record saying the quit
// ended it ("ended-by-quit"), with what had come by then (the streamed words, the recognised text before its
// task, the whole answer when it came in time) and its recording, named by the record, in the archive; nothing
// reaches a field or the clipboard once the quit has begun; and the application ends within the quit's wait
// for the answer and for a paste in flight.
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include <filesystem>

#include "app/action_menu.h"
#include "audio/audio_archive.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/turn_vocabulary.h"
#include "platform/keyboard_event.h"
#include "shell/app_deliveries.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

constexpr const char* kChunked = "../e2e/failures/one_field.json";
constexpr const char* kRelay = "../e2e/failures/one_field_relay.json";
constexpr const char* kSpoken = "请把周报发给我";
constexpr const char* kFieldText = "原来的一段文字";
// Later than the quit waits, and earlier than any time limit of the request: the answer is on its way.
constexpr double kLate = 15;
// The quit waits for the answer, then for a paste in flight (2 s, none here); the teardown is immediate.
constexpr double kLongestQuit = AppDelegate::kQuitTurnWait + 0.2;

enum class Phase {
  recording,
  relayFinal,
  relayFinalWithinTheWait,
  chunk,
  dictationTextTask,
  translationTextTask,
  editTextTask,
  quickAskAnswer
};
// The menu's Quit and a scenario's "quit" wait for the turn; an end that cannot wait (a scenario's "terminate":
// the main loop ends at once) records it with what it has.
enum class Way { menuQuit, quitEvent, endAtOnce };
// What the record keeps of the turn's words.
enum class Words { spoken, streamedSoFar, instruction, none };

struct Case {
  Phase phase;
  Way way;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* phases[] = {"recording",    "relayFinal",        "relayFinalWithinTheWait",
                                   "chunk",        "dictationTextTask", "translationTextTask",
                                   "editTextTask", "quickAskAnswer"};
    static const char* ways[] = {"_MenuQuit", "_QuitEvent", "_EndAtOnce"};
    *out << phases[static_cast<int>(c.phase)] << ways[static_cast<int>(c.way)];
  }
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (int p = 0; p <= static_cast<int>(Phase::quickAskAnswer); ++p)
    for (Way way : {Way::menuQuit, Way::quitEvent, Way::endAtOnce})
      cases.push_back({static_cast<Phase>(p), way});
  return cases;
}

standin::Transcript said(const char* text) {
  standin::Transcript transcript;
  transcript.text = text;
  return transcript;
}

class QuitWorld : public testing::E2EWorld {
 protected:
  // Starts the application on `scenario`; its terminate notes when the application ended.
  void startNotingTheEnd(const char* scenario) {
    shell::AppAssemblyOptions options;
    options.terminate = [this] {
      if (!endedAt) endedAt = platform::Clock::monotonic();
      endProcess();
    };
    start(scenario, std::move(options));
    sim::runFor(1);
  }

  // Starts the application on the phase's route with the phase's answer `late` seconds late.
  void launch(Phase phase, double lateBy = kLate) {
    const bool relay =
        phase == Phase::recording || phase == Phase::relayFinal || phase == Phase::relayFinalWithinTheWait;
    startNotingTheEnd(relay ? kRelay : kChunked);
    standin::Fault late;
    late.times = 0;
    late.delaySeconds = lateBy;
    switch (phase) {
      case Phase::recording:
        service->queueTranscript(said(kSpoken));
        break;
      case Phase::relayFinal:
      case Phase::relayFinalWithinTheWait: {
        standin::Transcript transcript = said(kSpoken);
        transcript.finalDelaySeconds = phase == Phase::relayFinal ? lateBy : AppDelegate::kQuitTurnWait / 2;
        service->queueTranscript(transcript);
        break;
      }
      case Phase::chunk:
        late.path = cloud_path::voiceChunk;
        service->addFault(late);
        break;
      case Phase::dictationTextTask:
      case Phase::translationTextTask:
      case Phase::editTextTask:
        late.path = cloud_path::textProcess;
        service->addFault(late);
        break;
      case Phase::quickAskAnswer:
        late.path = cloud_path::textStream;
        service->addFault(late);
        late.path = cloud_path::textProcess;
        service->addFault(late);
        break;
    }
    if (phase == Phase::editTextTask) setField("doc", kFieldText, {0, 7});
  }

  // The phase's start gesture now and, but for a recording, its stop 3 s later.
  void startTurn(Phase phase) {
    using A = shell::ScenarioStep::Action;
    const uint16_t fn = keycode::function;
    std::vector<shell::ScenarioStep> steps;
    switch (phase) {
      case Phase::translationTextTask:
        steps = {{0, A::tap, fn}, {0.2, A::tap, fn}, {3, A::tap, fn}};
        break;
      case Phase::editTextTask:
        steps = {{0, A::tap, keycode::control}, {3, A::tap, keycode::control}};
        break;
      case Phase::quickAskAnswer:
        steps = {{0, A::press, keycode::option},
                 {0.05, A::tap, *shell::keyCodeNamed("Space")},
                 {0.1, A::release, keycode::option},
                 {3, A::tap, fn}};
        break;
      case Phase::recording:
        steps = {{0, A::tap, fn}};
        break;
      default:
        steps = {{0, A::tap, fn}, {3, A::tap, fn}};
        break;
    }
    keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), std::move(steps)));
  }

  void quit(Way way) {
    quitAt = platform::Clock::monotonic();
    pastesBeforeQuit = pastes().size();
    if (way == Way::menuQuit) {
      delegate().performMenuCommand(ActionMenuCommand::quit);
    } else if (way == Way::endAtOnce) {
      endedAt = quitAt;
      endProcess();
    } else {
      shell::ScenarioEvent event;
      event.kind = "quit";
      shell::playAppEvent(*app, event, nullptr);
    }
  }

  static Words wordsOf(Phase phase, Way way) {
    // Without a wait, a recording or a final on its way keeps the words streamed so far.
    if (way == Way::endAtOnce && (phase == Phase::recording || phase == Phase::relayFinalWithinTheWait))
      return Words::streamedSoFar;
    switch (phase) {
      case Phase::recording:
      case Phase::relayFinalWithinTheWait:
      case Phase::dictationTextTask:
      case Phase::translationTextTask:
        return Words::spoken;
      case Phase::relayFinal:
      case Phase::chunk:
        return Words::streamedSoFar;
      case Phase::editTextTask:
        return Words::instruction;  // what was said: the edit's instruction
      case Phase::quickAskAnswer:
        return Words::none;
    }
    return Words::none;
  }

  // Where the quit found the turn when it closed it: its answer came within the wait ("answered"), or the wait
  // ran out before the final ("recognition") or before the text task's answer ("text-task").
  static const char* closedIn(Phase phase, Way way) {
    if (way == Way::endAtOnce && (phase == Phase::recording || phase == Phase::relayFinalWithinTheWait))
      return "recognition";
    switch (phase) {
      case Phase::recording:
      case Phase::relayFinalWithinTheWait:
        return "answered";
      case Phase::relayFinal:
      case Phase::chunk:
        return "recognition";
      default:
        return "text-task";
    }
  }

  // What the quit left of the turn: it ended within the quit's bound with nothing pasted and the user's
  // clipboard as it was; one history record and one turns.jsonl record "ended-by-quit", and the record's
  // recording in the archive, the only one there. The record, for its words.
  TavikHistoryEntry expectTheTurnKeptByTheQuit(const std::string& clipboard) {
    EXPECT_TRUE(endedAt) << "the application ended";
    if (endedAt) {
      EXPECT_LE(*endedAt - quitAt, kLongestQuit) << "the quit waited no longer than its bound";
    }
    EXPECT_EQ(pastes().size(), pastesBeforeQuit) << "nothing pasted once the quit began";
    EXPECT_EQ(mac.pasteboard().currentString().value_or(""), clipboard);
    const std::vector<TavikHistoryEntry> records = history();
    const std::vector<json::Json> turns = turnRecords();
    EXPECT_EQ(records.size(), 1u) << recentEvents(30);
    EXPECT_EQ(turns.size(), 1u);
    if (records.size() != 1 || turns.size() != 1) return {};
    const TavikHistoryEntry& record = records[0];
    EXPECT_EQ(record.status, kEndedByQuitStatus);
    EXPECT_EQ(turnStatus(turns[0]), kEndedByQuitStatus);
    EXPECT_EQ(record.id, turns[0].value("id", ""));
    EXPECT_TRUE(record.audioPath);
    const platform::Path recording = platform::homeDirectory() / kAudioArchiveFolder / (record.id + ".wav");
    EXPECT_EQ(platform::Path(record.audioPath.value_or("")), recording);
    EXPECT_GT(platform::files::readAll(recording).valueOr("").size(), 44u) << recording.string();
    size_t wavs = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::homeDirectory() / kAudioArchiveFolder))
      wavs += entry.path().extension() == ".wav" ? 1 : 0;
    EXPECT_EQ(wavs, 1u);
    return record;
  }

  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;
  std::optional<double> endedAt;
  double quitAt = 0;
  size_t pastesBeforeQuit = 0;
};

class QuitDuringATurnTest : public QuitWorld, public ::testing::WithParamInterface<Case> {};

TEST_P(QuitDuringATurnTest, KeepsTheTurnWithItsRecordingAndPastesNothing) {
  const Case c = GetParam();
  launch(c.phase);
  const std::string clipboard = mac.pasteboard().currentString().value_or("");
  startTurn(c.phase);
  // Recording: 1.5 s into it; every other phase 0.5 s after the stop, its answer still to come.
  sim::runFor(c.phase == Phase::recording ? 1.5 : 3.5);
  ASSERT_TRUE(state().isRecording || state().isProcessing) << "the turn is open when the quit comes";
  quit(c.way);
  sim::runFor(kLate + 5);

  EXPECT_EQ(fieldValue("doc"), c.phase == Phase::editTextTask ? kFieldText : "");
  const TavikHistoryEntry record = expectTheTurnKeptByTheQuit(clipboard);
  const std::vector<json::Json> ended = diagnostics("turn_ended_by_quit");
  ASSERT_EQ(ended.size(), 1u) << recentEvents(30);
  EXPECT_EQ(ended[0]["values"].value("phase", ""), closedIn(c.phase, c.way)) << ended[0].dump();
  switch (wordsOf(c.phase, c.way)) {
    case Words::spoken:
      EXPECT_EQ(record.finalText, kSpoken);
      break;
    case Words::streamedSoFar:
      // What was streamed before the quit: a beginning of what was said (the chunked route streams nothing).
      EXPECT_TRUE(std::string(kSpoken).starts_with(record.finalText)) << record.finalText;
      if (c.phase == Phase::relayFinal) {
        EXPECT_FALSE(record.finalText.empty());
      }
      break;
    case Words::instruction:
      EXPECT_EQ(record.finalText, kSpoken) << "the spoken instruction";
      break;
    case Words::none:
      // The question stays; no answer came.
      EXPECT_EQ(record.rawText, kSpoken);
      EXPECT_EQ(record.finalText, "");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPhaseEveryWay, QuitDuringATurnTest, ::testing::ValuesIn(allCases()));

// The quit asked again while it waits (the menu's Quit, then a logout's SIGTERM, then the menu again), and an
// end that cannot wait coming in the middle of the wait (a Ctrl-C pressed again once the data is kept): the
// turn is kept once, by the first quit's bound, and nothing is pasted.
class QuitAgainTest : public QuitDuringATurnTest {
 protected:
  void quitTwice(Way again) {
    launch(Phase::dictationTextTask);
    startTurn(Phase::dictationTextTask);
    sim::runFor(3.5);
    ASSERT_TRUE(state().isProcessing);
    quit(Way::menuQuit);
    const double firstQuit = quitAt;
    sim::runFor(1);
    ASSERT_FALSE(endedAt) << "still waiting for the answer";
    quit(again);
    sim::runFor(1);
    if (again == Way::quitEvent) quit(Way::menuQuit);
    sim::runFor(kLate + 5);

    ASSERT_TRUE(endedAt);
    EXPECT_LE(*endedAt - firstQuit, kLongestQuit) << "the first quit's bound holds";
    EXPECT_EQ(pastes().size(), 0u);
    const std::vector<TavikHistoryEntry> records = history();
    ASSERT_EQ(records.size(), 1u) << recentEvents(30);
    EXPECT_EQ(records[0].status, kEndedByQuitStatus);
    EXPECT_EQ(records[0].finalText, kSpoken);
    EXPECT_EQ(turnRecords().size(), 1u);
    EXPECT_EQ(diagnostics("turn_ended_by_quit").size(), 1u) << recentEvents(30);
  }
};

TEST_F(QuitAgainTest, QuitAskedAgainKeepsTheTurnOnceWithinTheFirstBound) {
  quitTwice(Way::quitEvent);
}

TEST_F(QuitAgainTest, AnEndAtOnceDuringTheWaitKeepsTheTurnOnce) {
  quitTwice(Way::endAtOnce);
}

// An edit whose answers all come within the quit's wait (the quit came into its recording, or into its text
// tasks answering a little late): the edited text is in the record, the field keeps its text.
class QuitDuringAnEditTest : public QuitDuringATurnTest {
 protected:
  void quitAnEdit(bool intoRecording) {
    startNotingTheEnd(kChunked);
    if (!intoRecording) {
      standin::Fault late;
      late.times = 0;
      late.path = cloud_path::textProcess;
      late.delaySeconds = 1.2;
      service->addFault(late);
    }
    setField("doc", kFieldText, {0, 7});
    startTurn(Phase::editTextTask);
    sim::runFor(intoRecording ? 2 : 3.3);
    ASSERT_TRUE(state().isRecording || state().isProcessing);
    quit(Way::menuQuit);
    sim::runFor(kLate);

    ASSERT_TRUE(endedAt);
    EXPECT_LE(*endedAt - quitAt, kLongestQuit);
    EXPECT_EQ(fieldValue("doc"), kFieldText) << recentEvents(40);
    EXPECT_EQ(pastes().size(), 0u);
    const std::vector<TavikHistoryEntry> records = history();
    ASSERT_EQ(records.size(), 1u) << recentEvents(30);
    EXPECT_EQ(records[0].status, kEndedByQuitStatus);
    EXPECT_FALSE(records[0].finalText.empty());
    ASSERT_TRUE(records[0].audioPath);
    EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath)));
  }
};

TEST_F(QuitDuringAnEditTest, IntoItsRecording) {
  quitAnEdit(true);
}

TEST_F(QuitDuringAnEditTest, IntoItsTextTasksAnsweringWithinTheWait) {
  quitAnEdit(false);
}

// A Quick Ask whose answer is streaming when the quit comes, slower than the quit waits: the record keeps the
// answer as far as it had come (a beginning of it, not nothing), with the question, and the stream ends.
TEST_F(QuitAgainTest, AStreamingAnswerIsKeptAsFarAsItCame) {
  constexpr const char* kAnswer = "第一段回答的文字。第二段回答的文字。第三段回答的文字。第四段回答的文字。";
  startNotingTheEnd(kChunked);
  standin::StreamScript slow;
  slow.answer = kAnswer;
  slow.pieceDelaySeconds = 3;
  service->scriptNextStream(slow);
  startTurn(Phase::quickAskAnswer);
  // The stop at 3 s; the stream's status, question and first piece by 12.5 s, its end at about 21 s.
  sim::runFor(12.5);
  ASSERT_TRUE(state().isProcessing) << recentEvents(30);
  quit(Way::menuQuit);
  sim::runFor(kLate + 20);

  ASSERT_TRUE(endedAt);
  EXPECT_LE(*endedAt - quitAt, kLongestQuit);
  EXPECT_EQ(pastes().size(), 0u);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].status, kEndedByQuitStatus);
  EXPECT_EQ(records[0].rawText, kSpoken);
  EXPECT_FALSE(records[0].finalText.empty()) << "the answer as far as it came";
  EXPECT_TRUE(std::string(kAnswer).starts_with(records[0].finalText)) << records[0].finalText;
  EXPECT_NE(records[0].finalText, kAnswer) << "the stream was still going";
}

// Two turns in flight: the first one's text on its way into the field, the second started right after the
// first stopped and recording when the quit comes. The first is pasted and recorded as it went, the second
// stopped and recorded "ended-by-quit" with its words, pasted nowhere.
TEST_F(QuitAgainTest, ASecondTurnStartedRightAfterTheFirstIsKeptAsWell) {
  startNotingTheEnd(kRelay);
  service->queueTranscript(said("第一句话说完了"));
  service->queueTranscript(said(kSpoken));
  using A = shell::ScenarioStep::Action;
  const uint16_t fn = keycode::function;
  keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), {{0, A::tap, fn}, {3, A::tap, fn}}));
  for (int i = 0; i < 800 && diagnostics("paste_started").empty(); ++i) sim::runFor(0.01);
  ASSERT_EQ(diagnostics("paste_started").size(), 1u) << recentEvents(30);
  keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), {{0.2, A::tap, fn}}));
  for (int i = 0; i < 300 && !state().isRecording; ++i) sim::runFor(0.01);
  ASSERT_TRUE(state().isRecording) << recentEvents(30);
  sim::runFor(1.5);
  quit(Way::menuQuit);
  sim::runFor(kLate);

  ASSERT_TRUE(endedAt);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 2u) << recentEvents(40);
  EXPECT_EQ(records[0].finalText, "第一句话说完了");
  EXPECT_NE(records[0].status, kEndedByQuitStatus);
  EXPECT_EQ(records[1].status, kEndedByQuitStatus);
  EXPECT_EQ(records[1].finalText, kSpoken);
  EXPECT_EQ(pastes().size(), 1u);
  for (const TavikHistoryEntry& record : records) {
    ASSERT_TRUE(record.audioPath) << record.id;
    EXPECT_TRUE(platform::files::exists(platform::Path(*record.audioPath)));
  }
}

// The service going with the session while the quit waits: a logout's TERM reaches the service's process too
// (the stand-in under scripts/run), which takes no connection from then on and finishes what it was asked
// (`Ending::finishing`), or ends at once (`Ending::cut`: killed, or its time to finish ran out). The turn's
// answer was due within the quit's wait. Whatever the service gave meanwhile (the answer it finished, a
// request refused, a relay or a text task cut), the quit ended the turn: one record "ended-by-quit" with what
// had come and its recording, nothing pasted, no panel's or failure's status.
enum class Answer { spoken, translated, streamedSoFar, instruction, nothing, question, questionAndAnswer };
struct ServiceGoing {
  const char* name;
  Phase phase;
  sim::Network::Ending ending;
  Answer kept;
  const char* closedIn;  // "answered": its answer came; "failed": the service failed it or gave none
  friend void PrintTo(const ServiceGoing& c, std::ostream* out) { *out << c.name; }
};

class ServiceGoingTest : public QuitWorld, public ::testing::WithParamInterface<ServiceGoing> {};

TEST_P(ServiceGoingTest, TheQuitStillRecordsTheTurnAsItEndedIt) {
  const ServiceGoing& c = GetParam();
  // Due within the quit's wait, after the service was told to end.
  launch(c.phase, AppDelegate::kQuitTurnWait / 2);
  const std::string clipboard = mac.pasteboard().currentString().value_or("");
  startTurn(c.phase);
  sim::runFor(c.phase == Phase::recording ? 1.5 : 3.5);
  ASSERT_TRUE(state().isRecording || state().isProcessing) << "the turn is open when the quit comes";
  quit(Way::menuQuit);
  mac.network().endService(c.ending);
  sim::runFor(kLate + 5);

  const TavikHistoryEntry record = expectTheTurnKeptByTheQuit(clipboard);
  EXPECT_EQ(fieldValue("doc"), c.phase == Phase::editTextTask ? kFieldText : "");
  const std::vector<json::Json> ended = diagnostics("turn_ended_by_quit");
  ASSERT_EQ(ended.size(), 1u) << recentEvents(30);
  EXPECT_EQ(ended[0]["values"].value("phase", ""), c.closedIn) << ended[0].dump();
  switch (c.kept) {
    case Answer::spoken:
    case Answer::instruction:
      EXPECT_EQ(record.finalText, kSpoken);
      break;
    case Answer::translated:
      EXPECT_NE(record.finalText, kSpoken);
      EXPECT_TRUE(text::contains(record.finalText, kSpoken)) << record.finalText;
      break;
    case Answer::streamedSoFar:
      EXPECT_FALSE(record.finalText.empty());
      EXPECT_TRUE(std::string(kSpoken).starts_with(record.finalText)) << record.finalText;
      break;
    case Answer::nothing:
      // Nothing came back: the recording is the turn, and its turns.jsonl record says why nothing came.
      EXPECT_EQ(record.rawText, "");
      EXPECT_EQ(record.finalText, "");
      EXPECT_FALSE(turnRecords().at(0)["values"].value(turn_value::recognitionFailure, "").empty())
          << turnRecords().at(0).dump();
      break;
    case Answer::question:
      EXPECT_EQ(record.rawText, kSpoken);
      EXPECT_EQ(record.finalText, "");
      break;
    case Answer::questionAndAnswer:
      EXPECT_EQ(record.rawText, kSpoken);
      EXPECT_FALSE(record.finalText.empty());
      break;
  }
}

using Ending = sim::Network::Ending;
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, ServiceGoingTest,
    ::testing::Values(
        ServiceGoing{"RecordingFinished", Phase::recording, Ending::finishing, Answer::spoken, "answered"},
        ServiceGoing{"RecordingCut", Phase::recording, Ending::cut, Answer::streamedSoFar, "failed"},
        ServiceGoing{"RelayFinalFinished", Phase::relayFinalWithinTheWait, Ending::finishing, Answer::spoken,
                     "answered"},
        ServiceGoing{"RelayFinalCut", Phase::relayFinalWithinTheWait, Ending::cut, Answer::streamedSoFar,
                     "failed"},
        // The chunk's words come; the text task after them finds the service taking no connection.
        ServiceGoing{"ChunkFinished", Phase::chunk, Ending::finishing, Answer::spoken, "failed"},
        ServiceGoing{"ChunkCut", Phase::chunk, Ending::cut, Answer::nothing, "failed"},
        ServiceGoing{"DictationTextTaskFinished", Phase::dictationTextTask, Ending::finishing, Answer::spoken,
                     "answered"},
        ServiceGoing{"DictationTextTaskCut", Phase::dictationTextTask, Ending::cut, Answer::spoken, "failed"},
        ServiceGoing{"TranslationTextTaskFinished", Phase::translationTextTask, Ending::finishing,
                     Answer::translated, "answered"},
        ServiceGoing{"TranslationTextTaskCut", Phase::translationTextTask, Ending::cut, Answer::spoken,
                     "answered"},
        ServiceGoing{"EditTextTaskFinished", Phase::editTextTask, Ending::finishing, Answer::instruction,
                     "failed"},
        ServiceGoing{"EditTextTaskCut", Phase::editTextTask, Ending::cut, Answer::instruction, "failed"},
        ServiceGoing{"QuickAskAnswerFinished", Phase::quickAskAnswer, Ending::finishing,
                     Answer::questionAndAnswer, "answered"},
        ServiceGoing{"QuickAskAnswerCut", Phase::quickAskAnswer, Ending::cut, Answer::question, "failed"}),
    [](const ::testing::TestParamInfo<ServiceGoing>& info) { return info.param.name; });

// The service failed the recognition before the quit began (it refused the relay, a chunk failed), and the
// recording went on until the quit stopped it: the quit did not end that turn, the failure did. Its record says
// so ("recognition-failed", its recording kept), as it would have at the user's own stop; the same failure once
// the quit has begun (the service going with the session) is the quit's (`ServiceGoingTest`).
struct FailedBefore {
  const char* name;
  bool relay;  // the relay's "error" on the first audio; else every chunk refused 500
  friend void PrintTo(const FailedBefore& c, std::ostream* out) { *out << c.name; }
};

class ServiceFailedBeforeTheQuitTest : public QuitWorld,
                                       public ::testing::WithParamInterface<FailedBefore> {};

TEST_P(ServiceFailedBeforeTheQuitTest, TheRecordSaysTheFailure) {
  const FailedBefore& c = GetParam();
  startNotingTheEnd(c.relay ? kRelay : kChunked);
  standin::Transcript transcript = said(kSpoken);
  if (c.relay)
    transcript.relayError = standin::Transcript::RelayError{"recognize", "upstream failed", "audio"};
  service->queueTranscript(transcript);
  standin::Fault refused;
  refused.path = cloud_path::voiceChunk;
  refused.status = 500;
  refused.times = 0;
  if (!c.relay) service->addFault(refused);
  startTurn(Phase::recording);
  // Past the first chunk's span: its answer (the failure) came while the recording went on.
  sim::runFor(5);
  ASSERT_TRUE(state().isRecording) << "still recording when the quit comes";
  quit(Way::menuQuit);
  sim::runFor(AppDelegate::kQuitTurnWait + 2);

  ASSERT_TRUE(endedAt) << "the application ended";
  const std::vector<TavikHistoryEntry> records = history();
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(records[0].status, kRecognitionFailedStatus) << recentEvents(40);
  EXPECT_EQ(turnStatus(turns[0]), kRecognitionFailedStatus);
  EXPECT_TRUE(records[0].audioPath && platform::files::exists(platform::Path(*records[0].audioPath)));
  EXPECT_TRUE(diagnostics("turn_ended_by_quit").empty());
  EXPECT_EQ(pastes().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RecognitionRefused, ServiceFailedBeforeTheQuitTest,
                         ::testing::Values(FailedBefore{"RelayError", true},
                                           FailedBefore{"ChunkFailed", false}),
                         [](const ::testing::TestParamInfo<FailedBefore>& info) { return info.param.name; });

// A quit right after a paste's keys went out, before the paste's check (`kPasteVerificationDelay` later) has
// read the field: the field dropped the paste, and the record must not say the text went in.
class QuitAfterAPasteTest : public testing::E2EWorld {};

TEST_F(QuitAfterAPasteTest, APasteTheFieldDroppedIsNotRecordedAsPasted) {
  play("../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json");
  for (int i = 0; i < 400 && diagnostics("paste_done").empty(); ++i) sim::runFor(0.05);
  ASSERT_EQ(diagnostics("paste_done").size(), 1u) << recentEvents(30);
  delegate().terminateApplication();
  sim::runFor(10);
  ASSERT_TRUE(processEnded);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_NE(records[0].status, "pasted") << recentEvents(30);
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_NE(turnStatus(turns[0]), "pasted");
}

}  // namespace
}  // namespace tavik
