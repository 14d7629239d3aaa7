// Test support for the result half of a turn: the turn state of a delegate, a recording fake of the result
// views, the refiner and its controller against the service stand-in in-process, a real text inserter on the
// simulated desktop, and readers for what a turn leaves behind (history records, turns.jsonl records, field
// values). A test loads a desktop, begins a turn as the capture half would (session, metrics with the
// recording marks, processing), stops it with a transcript and runs virtual time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_fixture.h"
#include "app/turn_result.h"
#include "context/context_collector.h"
#include "context/text_inserter.h"
#include "core/recording_file.h"
#include "core/uuid.h"
#include "platform/sim/desktop_scenario.h"
#include "refine/turn_refinement_controller.h"
#include "standin/service.h"

namespace tavik::testing {

class FakeResultViews : public TurnResultViews {
 public:
  struct CopyPanel {
    std::string text, title, message;
    bool canCopy = false;
  };
  void hideOverlay() override { calls.push_back("overlay-hide"); }
  void showResultCopyPanel(const std::string& text, const std::string& title, const std::string& message,
                           bool canCopy) override {
    copyPanels.push_back({text, title, message, canCopy});
    calls.push_back("copy-panel");
  }
  bool isQuickAskPanelVisible() const override { return quickAskVisible; }
  void showQuickAskPending(const std::optional<platform::Screen>&) override {
    quickAskVisible = true;
    calls.push_back("qa-pending");
  }
  void showQuickAskAnswer(const std::string& question, const std::string& answer,
                          const std::vector<QuickAskSearchResult>&, std::function<void()> onFollowUp,
                          const std::optional<platform::Screen>&) override {
    quickAskVisible = true;
    followUp = std::move(onFollowUp);
    calls.push_back("qa-answer:" + question + "|" + answer);
  }
  void showQuickAskMessage(const std::string& message, const std::optional<platform::Screen>&) override {
    quickAskVisible = true;
    followUp = nullptr;
    calls.push_back("qa-message:" + message);
  }
  void hideQuickAskPanel() override {
    quickAskVisible = false;
    calls.push_back("qa-hide");
  }
  void showNotice(const std::string& title, const std::string& message,
                  const std::optional<platform::Screen>&) override {
    notices.push_back(title + "|" + message);
    calls.push_back("notice:" + title);
  }
  void beep() override { ++beeps; }

  std::vector<std::string> calls;
  std::vector<std::string> notices;
  std::vector<CopyPanel> copyPanels;
  bool quickAskVisible = false;
  std::function<void()> followUp;
  int beeps = 0;
};

// The delegate's side of the refine controller, over the same turn state.
class StateRefinementHost : public TurnRefinementHost, public QuickAskPanelControl {
 public:
  StateRefinementHost(AppDelegateState& state, TurnStateLog& log) : state_(state), log_(log) {}
  TurnTag currentTurnTag() const override { return state_.sessionID; }
  std::optional<TavikAccountSession> turnAccount() const override { return state_.turnAccount; }
  std::shared_ptr<TurnMetrics> currentMetrics() const override { return state_.currentMetrics; }
  void setCurrentMetrics(std::shared_ptr<TurnMetrics> metrics) override { state_.currentMetrics = metrics; }
  bool isStartingRecording() const override { return state_.isStartingRecording; }
  bool isRecording() const override { return state_.isRecording; }
  bool isProcessing() const override { return state_.isProcessing; }
  RecordingMode currentRecordingMode() const override { return state_.currentRecordingMode; }
  void setCurrentRecordingMode(RecordingMode mode) override { state_.currentRecordingMode = mode; }
  std::optional<platform::Screen> currentTargetScreen() const override { return state_.currentTargetScreen; }
  void setPendingQuickAskFollowUpContext(std::string context) override {
    state_.pendingQuickAskFollowUpContext = std::move(context);
  }
  void activateQuickAskShortcutState() override {}
  bool ensureLoggedIn(const std::string&) override { return true; }
  bool ensurePermissions(const std::string&) override { return true; }
  void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) override {
    log_.logState(event, level, fields);
  }
  void startRecording(RecordingMode mode) override { startedModes.push_back(mode); }
  QuickAskPanelControl& quickAskPanel() override { return *this; }

  // The streamed preview (the answer panel proper is the result views' fake).
  bool isPanelVisible() const override { return true; }
  void showPreviewQuestion(const std::string&) override {}
  void updateStreamStatus(const std::string&) override {}
  void updateStreamingAnswer(const std::string& partial) override { streamed.push_back(partial); }
  std::string followUpContext() const override { return "上一轮"; }
  void showListeningForFollowUp(const std::optional<platform::Screen>&) override {}
  void showFinalAnswer(const std::string&, const std::string&, const std::vector<QuickAskSearchResult>&,
                       std::function<void()>, const std::optional<platform::Screen>&) override {}
  void showFinalMessage(const std::string&, const std::optional<platform::Screen>&) override {}

  std::vector<RecordingMode> startedModes;
  std::vector<std::string> streamed;

 private:
  AppDelegateState& state_;
  TurnStateLog& log_;
};

class TurnResultTest : public AppTest {
 protected:
  TurnResultTest() {
    auto created = standin::Service::create({});
    standin = created ? *created : nullptr;
    mac.network().install(standin);
    json::Json account = standin->createAccount("writer@example.com", "secret-pw");
    sessions.save(TavikAccountSession{json::getString(account, "id").value_or(""), "writer@example.com",
                                      "email", json::getString(account, "token").value_or(""), 1});
    TranscriptRefiner::Services services;
    services.client = TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
    services.currentSession = [this] { return sessions.currentSession(); };
    services.sortedDictionaryTerms = [] { return TavikDataStore::DictionaryTerms::make({}); };
    refiner = TranscriptRefiner::create(services);
    controller = TurnRefinementController::create(refiner, host);
    result = TurnResult::create(state, log, views, makeServices());
  }
  ~TurnResultTest() override { mac.clock().runFor(5); }  // pending restores and verifications have run

  TurnResultServices makeServices() {
    TurnResultServices services;
    services.refinement = controller;
    services.inserter = inserter;
    services.speechFacts = [this] { return facts; };
    services.writeAudioArchive = [this](const std::string& id) -> std::optional<platform::Path> {
      archived.push_back(id);
      return recordingsFolder() / (id + ".wav");
    };
    services.scheduleASRRelayPrewarm = [this](double delay, const std::string& reason) {
      prewarms.push_back(reason + "@" + std::to_string(delay).substr(0, 3));
    };
    services.onTurnEnded = [this] { ++turnsEnded; };
    return services;
  }

  sim::DesktopHandles load(std::string_view json) {
    auto handles = sim::loadDesktopScenario(mac, json);
    EXPECT_TRUE(handles.hasValue()) << (handles ? "" : handles.error().message);
    mac.connectKeyboardToDesktop();
    return handles ? *handles : sim::DesktopHandles{};
  }

  InputContext collectFront() {
    auto front = platform::apps::frontmostApplication();
    return front ? ContextCollector::collect(*front, true) : InputContext::empty();
  }

  // A turn as the capture half leaves it at the stop: fresh session and metrics, processing, the context
  // gathered while recording.
  void beginTurn(RecordingMode mode, std::optional<InputContext> context = std::nullopt) {
    state.sessionID = makeUUIDString();
    state.turnAccount = sessions.currentSession();
    state.currentMetrics = std::make_shared<TurnMetrics>();
    state.currentMetrics->mark("recordingShown");
    state.currentMetrics->mark("stopRequested");
    state.currentRecordingMode = mode;
    state.isProcessing = true;
    state.currentContext = context ? *context : collectFront();
  }
  void stop(const std::string& transcript) {
    state.practiceAtStop = WriteGuard::readOwnView();  // as the stop gesture reads it (`stopRecording`)
    result->handleSpeechStopped(state.sessionID, transcript, state.currentRecordingMode);
  }
  // Stops and runs every consequence (network, paste, restore, verification) in virtual time.
  void stopAndRun(const std::string& transcript) {
    stop(transcript);
    mac.clock().runFor(3);
  }

  std::string field(const sim::DesktopHandles& desk, const std::string& bundle, const std::string& id) {
    return mac.accessibility().fieldValue(desk.pid(bundle), desk.element(id)).value_or("<none>");
  }
  // The profile's history records, the newest first.
  std::vector<TavikHistoryEntry> history() {
    TavikDataStore& store = TavikDataStore::shared();
    return store.performSync([&store] { return store.historyEntries(100); });
  }
  // The records of turns.jsonl, in order.
  std::vector<json::Json> turnRecords() {
    std::vector<json::Json> records;
    auto contents = platform::files::readAll(logsDirectory() / kTurnMetricsJournalName);
    if (!contents) return records;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto parsed = json::parse(contents->substr(start, end - start))) records.push_back(*parsed);
    }
    return records;
  }
  static std::string status(const json::Json& record) {
    return record.value("values", json::Json::object()).value("status", "");
  }

  std::shared_ptr<standin::Service> standin;
  AppDelegateState state;
  TurnStateLog log{state, [] { return TurnStatePanels{}; }};
  FakeResultViews views;
  StateRefinementHost host{state, log};
  std::shared_ptr<TranscriptRefiner> refiner;
  std::shared_ptr<TurnRefinementController> controller;
  std::shared_ptr<TextInserter> inserter = std::make_shared<TextInserter>();
  std::shared_ptr<TurnResult> result;
  SpeechStopFacts facts{"tavik-asr-relay", false, "", "", "", std::nullopt};
  std::vector<std::string> archived;
  std::vector<std::string> prewarms;
  int turnsEnded = 0;
};

}  // namespace tavik::testing
