// The account's copy of a turn the quit made or caught on its way, on the assembled application in virtual
// time: a quit at every phase of a turn (recording; the relay's final, a chunk, the text task or Quick Ask's
// answer late; right after a paste; right after a paste the field dropped, whose correction the quit waits
// for) by each way the app ends here (the menu's Quit, a scenario's "quit" as a signal or the display's end
// runs it, an end that cannot wait), with the service's history route taking the upload, refusing it,
// hanging without storing it, or storing it and answering late. When the process has ended, the turn's record
// is at the service or owed to the account on disk; at the next launch signed in, the account holds it once,
// with the status the local history has, and nothing is owed. And a quit in the middle of a long owed send:
// the next launch sends only what was not acknowledged.
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include "app/action_menu.h"
#include "cloud/cloud_client.h"
#include "core/record_json.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/keyboard_event.h"
#include "shell/app_deliveries.h"
#include "shortcuts/fn_exclusive_ownership_controller.h"

#include <QPushButton>

namespace tavik {
namespace {

constexpr const char* kChunked = "../e2e/failures/one_field.json";
constexpr const char* kRelay = "../e2e/failures/one_field_relay.json";
constexpr const char* kDropping =
    "../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json";
constexpr const char* kSpoken = "请把周报发给我";
// Later than the quit waits: the answer is on its way when the process ends.
constexpr double kLate = 15;

enum class Phase { recording, relayFinal, chunk, textTask, quickAskAnswer, pasted, corrected };
enum class Way { menuQuit, quitEvent, endAtOnce };
// How the service's history route answers the turn's upload until the process ended.
enum class Answer { taken, refused, hanging, late };

struct Case {
  Phase phase;
  Way way;
  Answer answer;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* phases[] = {"recording",      "relayFinal", "chunk",    "textTask",
                                   "quickAskAnswer", "pasted",     "corrected"};
    static const char* ways[] = {"_MenuQuit", "_QuitEvent", "_EndAtOnce"};
    static const char* answers[] = {"_Taken", "_Refused", "_Hanging", "_Late"};
    *out << phases[static_cast<int>(c.phase)] << ways[static_cast<int>(c.way)]
         << answers[static_cast<int>(c.answer)];
  }
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (int p = 0; p <= static_cast<int>(Phase::corrected); ++p)
    for (Way way : {Way::menuQuit, Way::quitEvent, Way::endAtOnce})
      for (Answer answer : {Answer::taken, Answer::refused, Answer::hanging, Answer::late})
        cases.push_back({static_cast<Phase>(p), way, answer});
  return cases;
}

class OwedUploadsWorld : public testing::E2EWorld {
 protected:
  // The statuses of the history records the service holds for the account, by id.
  std::map<std::string, std::string> uploaded() { return heldAtService(userID); }
  platform::Path owedFile() const { return TavikDataStore::profileFile(userID, kOwedUploadsFileName); }
  // The statuses the account's owed file still owes, by id.
  std::map<std::string, std::string> owed() {
    TavikDataStore& store = TavikDataStore::shared();
    std::map<std::string, std::string> statuses;
    for (const TavikHistoryEntry& entry : store.performSync([&] { return store.owedUploadsIn(owedFile()); }))
      statuses[entry.id] = entry.status;
    return statuses;
  }
  size_t historyPosts() {
    size_t posts = 0;
    for (const sim::NetworkExchange& exchange : mac.network().exchanges(cloud_path::historyItems))
      posts += exchange.request.method == "POST" ? 1 : 0;
    return posts;
  }
  void noteTheAccount() {
    const std::optional<TavikAccountSession> session = TavikAccountSessionStore::shared().currentSession();
    ASSERT_TRUE(session) << "the scenario signs in";
    userID = session->userID;
  }

  std::string userID;
};

standin::Transcript said(const char* text) {
  standin::Transcript transcript;
  transcript.text = text;
  return transcript;
}

class QuitWithAnUploadOnItsWayTest : public OwedUploadsWorld, public ::testing::WithParamInterface<Case> {
 protected:
  void launch(Phase phase) {
    if (phase == Phase::corrected) {
      play(kDropping);  // its own keys: a dictation into a field that drops the paste
    } else {
      shell::AppAssemblyOptions options;
      options.terminate = [this] { endProcess(); };
      const bool relay = phase == Phase::recording || phase == Phase::relayFinal;
      start(relay ? kRelay : kChunked, std::move(options));
    }
    sim::runFor(1);
    noteTheAccount();
    standin::Fault late;
    late.times = 0;
    late.delaySeconds = kLate;
    switch (phase) {
      case Phase::recording:
        service->queueTranscript(said(kSpoken));
        break;
      case Phase::relayFinal: {
        standin::Transcript transcript = said(kSpoken);
        transcript.finalDelaySeconds = kLate;
        service->queueTranscript(transcript);
        break;
      }
      case Phase::chunk:
        late.path = cloud_path::voiceChunk;
        service->addFault(late);
        break;
      case Phase::textTask:
        late.path = cloud_path::textProcess;
        service->addFault(late);
        break;
      case Phase::quickAskAnswer:
        late.path = cloud_path::textStream;
        service->addFault(late);
        late.path = cloud_path::textProcess;
        service->addFault(late);
        break;
      case Phase::pasted:
      case Phase::corrected:
        break;
    }
  }

  // From now until the faults are cleared, the history route answers as `answer` says.
  void answerUploads(Answer answer) {
    standin::Fault fault;
    fault.path = cloud_path::historyItems;
    fault.times = 0;
    switch (answer) {
      case Answer::taken:
        return;
      case Answer::refused:
        fault.status = 503;
        break;
      case Answer::hanging:
        fault.status = 503;  // not stored, and past the request's time limit
        fault.delaySeconds = 3 * kAccountRequestTimeout;
        break;
      case Answer::late:
        fault.delaySeconds = kLate;  // stored, the answer after the process ended
        break;
    }
    service->addFault(fault);
  }

  void startTurn(Phase phase) {
    if (phase == Phase::corrected) return;  // the scenario's own keys
    const testing::Gesture gesture =
        phase == Phase::quickAskAnswer ? testing::Gesture::quickAsk : testing::Gesture::dictation;
    keys.push_back(shell::ScenarioRunner::start(
        mac.keyboard(), testing::gestureSteps(gesture, phase == Phase::recording ? 0 : 3)));
  }

  // Until the moment the phase's quit comes: 1.5 s into the recording, 0.5 s after the stop with the answer
  // still to come, or the moment the paste is done and its record's upload about to leave.
  void untilTheQuit(Phase phase) {
    if (phase == Phase::pasted || phase == Phase::corrected) {
      for (int i = 0; i < 2000 && diagnostics("paste_done").empty(); ++i) sim::runFor(0.005);
      ASSERT_EQ(diagnostics("paste_done").size(), 1u) << recentEvents(30);
      return;
    }
    sim::runFor(phase == Phase::recording ? 1.5 : 3.5);
    ASSERT_TRUE(state().isRecording || state().isProcessing) << "the turn is open when the quit comes";
  }

  void quit(Way way) {
    switch (way) {
      case Way::menuQuit:
        delegate().performMenuCommand(ActionMenuCommand::quit);
        break;
      case Way::quitEvent: {
        shell::ScenarioEvent event;
        event.kind = "quit";
        shell::playAppEvent(*app, event, nullptr);
        break;
      }
      case Way::endAtOnce:
        endProcess();
        break;
    }
  }

  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;
};

TEST_P(QuitWithAnUploadOnItsWayTest, TheAccountGetsTheTurnAtTheNextLaunch) {
  const Case c = GetParam();
  launch(c.phase);
  answerUploads(c.answer);
  startTurn(c.phase);
  untilTheQuit(c.phase);
  quit(c.way);
  sim::runFor(kLate + 5);
  ASSERT_TRUE(processEnded) << recentEvents(30);

  // As the process ended: the turn is at the service, or owed to the account on disk.
  std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  const TavikHistoryEntry record = records[0];
  const std::map<std::string, std::string> owedAtTheEnd = owed();
  const std::map<std::string, std::string> heldAtTheEnd = uploaded();
  if (owedAtTheEnd.empty()) {
    EXPECT_EQ(heldAtTheEnd, (std::map<std::string, std::string>{{record.id, record.status}}))
        << "neither owed nor at the service" << recentEvents(30);
  } else {
    EXPECT_EQ(owedAtTheEnd, (std::map<std::string, std::string>{{record.id, record.status}}));
  }
  if (c.answer == Answer::refused || c.answer == Answer::hanging) {
    EXPECT_EQ(owedAtTheEnd.count(record.id), 1u) << "the service never took it";
  }

  // The next launch signed in, the service answering: the account holds the turn once, as recorded.
  service->clearFaults();
  relaunchApp();
  sim::runFor(30);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession());
  records = history();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().id, record.id);
  EXPECT_EQ(uploaded(), (std::map<std::string, std::string>{{record.id, records.back().status}}))
      << recentEvents(30);
  EXPECT_FALSE(platform::files::exists(owedFile())) << "still owed";
}

INSTANTIATE_TEST_SUITE_P(EveryPhaseEveryWayEveryAnswer, QuitWithAnUploadOnItsWayTest,
                         ::testing::ValuesIn(allCases()));

// A supervisor's KILL 3 s into the quit's wait for a late answer (the wait is 4 s): the process ends there,
// nothing more of it runs. The turn was on disk before the quit waited: one history record and one turns.jsonl record
// "ended-by-quit" with the words that had come (what came during the wait only updated them: the recording's
// final), owed to the account, and the system's Fn setting given back; the next launch puts it into the
// account's copy once.
class KilledInTheQuitsWaitTest : public QuitWithAnUploadOnItsWayTest {};

TEST_P(KilledInTheQuitsWaitTest, TheTurnIsOnDiskAndOwedAndFnIsGivenBack) {
  const Case c = GetParam();
  launch(c.phase);
  answerUploads(c.answer);
  startTurn(c.phase);
  untilTheQuit(c.phase);
  ASSERT_EQ(readAppleFnUsageType().value, std::optional<int64_t>(0)) << "Fn is the app's while it runs";
  quit(c.way);
  // The person changes a shortcut in the wait (禁用 on 翻译's row of the settings): the Fn setting stays given
  // back.
  sim::runFor(0.2);
  if (!processEnded) {
    delegate().openDashboard();
    delegate().dashboard().shortcutDisableButtons.at(TavikShortcutAction::translation)->click();
    EXPECT_TRUE(TavikShortcutAction(TavikShortcutAction::translation).isDisabled());
  }
  sim::runFor(AppDelegate::kQuitTurnWait - 1.2);
  // A recording's final comes within the wait, and the quit ends with it: the record the quit began with is
  // updated, not written twice.
  ASSERT_EQ(processEnded, c.phase == Phase::recording) << "the quit still waits for a late answer";
  if (!processEnded) {
    processEnded = true;  // the KILL: nothing of the process runs any more
    mac.clock().dropPendingWork();
  }

  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].status, kEndedByQuitStatus);
  EXPECT_FALSE(records[0].finalText.empty() && records[0].rawText.empty()) << "the words so far";
  ASSERT_TRUE(records[0].audioPath);
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath)));
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turnStatus(turns[0]), kEndedByQuitStatus);
  if (c.phase == Phase::recording) {
    EXPECT_EQ(records[0].finalText, kSpoken) << "the final came in the wait";
  }
  const std::map<std::string, std::string> held = uploaded();
  if (!held.count(records[0].id)) {
    EXPECT_EQ(owed(), (std::map<std::string, std::string>{{records[0].id, kEndedByQuitStatus}}));
  }
  EXPECT_FALSE(readAppleFnUsageType().exists) << "the system's Fn setting is given back";

  service->clearFaults();
  relaunchApp();
  sim::runFor(30);
  EXPECT_EQ(uploaded(), (std::map<std::string, std::string>{{records[0].id, kEndedByQuitStatus}}))
      << recentEvents(30);
  EXPECT_FALSE(platform::files::exists(owedFile())) << "still owed";
}

std::vector<Case> waitingCases() {
  std::vector<Case> cases;
  for (Phase phase : {Phase::recording, Phase::relayFinal, Phase::textTask, Phase::quickAskAnswer})
    for (Way way : {Way::menuQuit, Way::quitEvent})
      for (Answer answer : {Answer::taken, Answer::hanging}) cases.push_back({phase, way, answer});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryWaitingPhase, KilledInTheQuitsWaitTest, ::testing::ValuesIn(waitingCases()));

// The quit comes while a Quick Ask's answer is late: the question and the answer so far are written as the
// quit begins. Within the wait the person closes the answer panel, which cancels the question. The turn keeps
// nothing, as it would without the quit: no history record, nothing owed nor at the service after the next
// launch, its recording gone, turns.jsonl saying it was cancelled.
class QuestionClosedInTheQuitsWaitTest : public QuitWithAnUploadOnItsWayTest {};

TEST_F(QuestionClosedInTheQuitsWaitTest, TheTurnLeavesNothing) {
  launch(Phase::quickAskAnswer);
  startTurn(Phase::quickAskAnswer);
  untilTheQuit(Phase::quickAskAnswer);
  delegate().performMenuCommand(ActionMenuCommand::quit);
  sim::runFor(1);
  ASSERT_EQ(diagnostics("turn_kept_for_quit").size(), 1u) << "the question was written as the quit began";
  ASSERT_FALSE(processEnded);
  ASSERT_TRUE(delegate().hasQuickAskPanel());
  delegate().quickAskPanel().closePressed();
  sim::runFor(AppDelegate::kQuitTurnWait);
  ASSERT_TRUE(processEnded) << recentEvents(30);

  EXPECT_EQ(history().size(), 0u) << recentEvents(30);
  EXPECT_EQ(owed(), (std::map<std::string, std::string>{}));
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(platform::homeDirectory() / kRecordingsFolder, error) || error)
      << "the recording of a turn that kept nothing";
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_NE(turnStatus(turns[0]), kEndedByQuitStatus);

  service->clearFaults();
  relaunchApp();
  sim::runFor(30);
  EXPECT_EQ(history().size(), 0u);
  EXPECT_EQ(uploaded(), (std::map<std::string, std::string>{})) << recentEvents(30);
}

// A record's line and its owed upload are two writes: a kill between them (SIGKILL, a power cut) must leave the
// account its record, so the owed line is on disk first, for the turn's record, the record the quit writes
// before it waits, and a correction. The order is read from the kernel's own journal of the profile folder's
// writes (inotify), every write of the history seen after one of the owed file since the history's last.
class OwedBeforeItsLineTest : public QuitWithAnUploadOnItsWayTest {};

TEST_P(OwedBeforeItsLineTest, EveryHistoryLineOfTheAccountIsOwedFirst) {
  const Case c = GetParam();
  launch(c.phase);
  answerUploads(c.answer);
  const platform::Path folder = owedFile().parent_path();
  std::filesystem::create_directories(folder);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MODIFY), 0);
  startTurn(c.phase);
  untilTheQuit(c.phase);
  quit(c.way);
  sim::runFor(kLate + 5);
  ASSERT_TRUE(processEnded) << recentEvents(30);
  // The writes of the two files in order, a run of one file's writes as one letter: h, o.
  std::string order;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      const char letter = name == kHistoryFileName ? 'h' : name == kOwedUploadsFileName ? 'o' : 0;
      if (letter != 0 && (order.empty() || order.back() != letter)) order.push_back(letter);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ASSERT_NE(order.find('h'), std::string::npos) << "no history line written";
  // Every run of history writes follows a run of owed writes.
  for (size_t at = 0; at < order.size(); ++at) {
    if (order[at] == 'h') {
      EXPECT_TRUE(at > 0 && order[at - 1] == 'o') << "writes: " << order;
    }
  }
}

// The record at the turn's end, its correction, and the record the quit writes in each phase it waits in.
INSTANTIATE_TEST_SUITE_P(RecordCorrectionAndQuitRecord, OwedBeforeItsLineTest,
                         ::testing::Values(Case{Phase::pasted, Way::menuQuit, Answer::refused},
                                           Case{Phase::corrected, Way::menuQuit, Answer::refused},
                                           Case{Phase::recording, Way::menuQuit, Answer::refused},
                                           Case{Phase::textTask, Way::menuQuit, Answer::refused},
                                           Case{Phase::quickAskAnswer, Way::quitEvent, Answer::refused}));

// Two thousand records owed (a long time offline), sent at the launch a few at a time, and the app quits
// halfway through: what was acknowledged left the owed file as it was, so the next launch sends the rest and
// nothing the service took again (was: the file rewritten only once the whole send ended, every record sent
// again). Not ten thousand: the stand-in looks for a stored record of the same id record by record, and its
// own time would be most of the test's.
TEST_F(OwedUploadsWorld, AQuitHalfwayThroughALongOwedSendLeavesOnlyTheRestForTheNextLaunch) {
  constexpr size_t kOwed = 2000;
  shell::AppAssemblyOptions options;
  options.terminate = [this] { endProcess(); };
  start(kChunked, std::move(options));
  sim::runFor(1);
  noteTheAccount();
  std::string lines;
  for (size_t i = 0; i < kOwed; ++i) {
    TavikHistoryEntry entry;
    entry.id = "owed-" + std::to_string(i);
    entry.createdAtMs = 1767225600000 + static_cast<int64_t>(i);
    entry.rawText = entry.finalText = "离线时说的第 " + std::to_string(i) + " 句话";
    entry.mode = "dictation";
    entry.status = "pasted";
    lines += encodeRecord(entry).value() + "\n";
  }
  ASSERT_TRUE(platform::files::atomicReplace(owedFile(), lines));
  delegate().terminateApplication();
  sim::runFor(5);
  ASSERT_TRUE(processEnded);

  mac.network().setLatency(0.01);
  const size_t postsBefore = historyPosts();
  relaunchApp();
  for (int i = 0; i < 600 && uploaded().size() < kOwed / 2; ++i) sim::runFor(0.2);
  ASSERT_GE(uploaded().size(), kOwed / 2) << recentEvents(30);
  ASSERT_LT(uploaded().size(), kOwed) << "the send is still under way";
  delegate().performMenuCommand(ActionMenuCommand::quit);
  sim::runFor(5);
  ASSERT_TRUE(processEnded);
  const size_t taken = uploaded().size();
  const size_t left = owed().size();
  EXPECT_GE(left, kOwed - taken);
  EXPECT_LE(left, kOwed - taken + TavikDataStore::kMaxFullSyncUploadsInFlight) << "sent again in full";

  const size_t postsAtTheQuit = historyPosts();
  relaunchApp();
  for (int i = 0; i < 600 && platform::files::exists(owedFile()); ++i) sim::runFor(0.5);
  EXPECT_FALSE(platform::files::exists(owedFile()));
  EXPECT_EQ(uploaded().size(), kOwed);
  // Each record sent once before the quit, those still on their way when it ended never stored.
  EXPECT_GE(postsAtTheQuit - postsBefore, taken);
  EXPECT_LE(postsAtTheQuit - postsBefore, taken + TavikDataStore::kMaxFullSyncUploadsInFlight);
  EXPECT_EQ(historyPosts() - postsAtTheQuit, left) << "only the rest sent";
}

}  // namespace
}  // namespace tavik
