// The result half of one dictation turn on the client, from the stop hop's completion to the text in an
// editor's field: refine routing, paste context, target decision, the paste with its pasteboard restore, the
// history append, the metrics record and the paste verification 1.8 s later. Virtual time on the simulated
// Mac, so only the client's own work is measured (the simulated desktop answers every Accessibility message
// at once):
//   - relay text: the relay's cleaned text is taken over, no text request;
//   - service: the text request goes to the service stand-in in-process, answered at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app_delegate_state.h"
#include "app/turn_result.h"
#include "app/turn_state_log.h"
#include "base/json.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/sim/desktop_scenario.h"
#include "platform/sim/mac.h"
#include "quiet_result_views.h"
#include "refine/turn_refinement_controller.h"
#include "standin/service.h"

namespace {

using namespace tavik;

constexpr std::string_view kEditor = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [{"bundle": "com.apple.TextEdit", "name": "TextEdit", "windows": [{"id": "window", "title": "纪要",
    "frame": [100, 100, 800, 600], "children": [
      {"id": "doc", "role": "AXTextArea", "field": "plain", "settable": ["AXValue"], "frame": [120, 160, 760, 500],
       "value": ""}]}], "focus": "doc"}],
  "frontmost": "com.apple.TextEdit"})";

class Host : public TurnRefinementHost, public QuickAskPanelControl {
 public:
  explicit Host(AppDelegateState& state) : state_(state) {}
  TurnTag currentTurnTag() const override { return state_.sessionID; }
  std::optional<TavikAccountSession> turnAccount() const override { return state_.turnAccount; }
  std::shared_ptr<TurnMetrics> currentMetrics() const override { return state_.currentMetrics; }
  void setCurrentMetrics(std::shared_ptr<TurnMetrics> metrics) override { state_.currentMetrics = metrics; }
  bool isStartingRecording() const override { return false; }
  bool isRecording() const override { return false; }
  bool isProcessing() const override { return state_.isProcessing; }
  RecordingMode currentRecordingMode() const override { return state_.currentRecordingMode; }
  void setCurrentRecordingMode(RecordingMode mode) override { state_.currentRecordingMode = mode; }
  std::optional<platform::Screen> currentTargetScreen() const override { return std::nullopt; }
  void setPendingQuickAskFollowUpContext(std::string) override {}
  void activateQuickAskShortcutState() override {}
  bool ensureLoggedIn(const std::string&) override { return true; }
  bool ensurePermissions(const std::string&) override { return true; }
  void logState(const std::string&, DiagnosticLevel, const DiagnosticValues&) override {}
  void startRecording(RecordingMode) override {}
  QuickAskPanelControl& quickAskPanel() override { return *this; }
  bool isPanelVisible() const override { return false; }
  void showPreviewQuestion(const std::string&) override {}
  void updateStreamStatus(const std::string&) override {}
  void updateStreamingAnswer(const std::string&) override {}
  std::string followUpContext() const override { return ""; }
  void showListeningForFollowUp(const std::optional<platform::Screen>&) override {}
  void showFinalAnswer(const std::string&, const std::string&, const std::vector<QuickAskSearchResult>&,
                       std::function<void()>, const std::optional<platform::Screen>&) override {}
  void showFinalMessage(const std::string&, const std::optional<platform::Screen>&) override {}

 private:
  AppDelegateState& state_;
};

void runTurns(benchmark::State& benchState, bool relayText) {
  sim::Mac mac;
  setPlainLogPathForTesting(mac.home().path() / "plain.log");
  auto desk = sim::loadDesktopScenario(mac, kEditor);
  mac.connectKeyboardToDesktop();
  auto standin = *standin::Service::create({});
  mac.network().install(standin);
  TavikAccountSessionStore sessions;
  json::Json account = standin->createAccount("writer@example.com", "secret-pw");
  sessions.save(TavikAccountSession{json::getString(account, "id").value_or(""), "writer@example.com",
                                    "email", json::getString(account, "token").value_or(""), 1});
  auto client = TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  TavikDataStore::installShared(TavikDataStore::make(client, sessions));

  AppDelegateState state;
  // Every turn is the signed-in writer's, as a turn started from the shortcut would be.
  state.turnAccount = sessions.currentSession();
  TurnStateLog log(state, [] { return TurnStatePanels{}; });
  bench::QuietResultViews views;
  Host host(state);
  TranscriptRefiner::Services refineServices;
  refineServices.client = client;
  refineServices.currentSession = [&sessions] { return sessions.currentSession(); };
  refineServices.sortedDictionaryTerms = [] { return TavikDataStore::DictionaryTerms::make({}); };
  auto controller = TurnRefinementController::create(TranscriptRefiner::create(refineServices), host);
  TurnResultServices services;
  services.refinement = controller;
  services.speechFacts = [relayText] {
    return SpeechStopFacts{"tavik-asr-relay", relayText, "明天上午十点开会", "", "", std::nullopt};
  };
  auto result = TurnResult::create(state, log, views, services);

  const int32_t pid = desk->pid("com.apple.TextEdit");
  const uint64_t doc = desk->element("doc");
  for (auto _ : benchState) {
    state.sessionID = makeUUIDString();
    state.currentMetrics = std::make_shared<TurnMetrics>();
    state.isProcessing = true;
    state.currentRecordingMode = RecordingMode::dictation();
    result->handleSpeechStopped(state.sessionID, "明天上午十点开会，讨论新版本的发布计划。",
                                RecordingMode::dictation());
    mac.clock().runFor(2.5);
    benchState.PauseTiming();
    if (mac.accessibility().fieldValue(pid, doc).value_or("").empty()) {
      benchState.SkipWithError("the text did not reach the field");
      break;
    }
    mac.accessibility().setAttribute(pid, doc, "AXValue", std::string(""));
    benchState.ResumeTiming();
  }
  TavikDataStore::installShared(nullptr);
  setPlainLogPathForTesting({});
}

void BM_ResultHalfRelayText(benchmark::State& state) {
  runTurns(state, true);
}
BENCHMARK(BM_ResultHalfRelayText)->Unit(benchmark::kMillisecond);

void BM_ResultHalfServiceText(benchmark::State& state) {
  runTurns(state, false);
}
BENCHMARK(BM_ResultHalfServiceText)->Unit(benchmark::kMillisecond);

}  // namespace
