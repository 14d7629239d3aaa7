// Test support for the refine side of a turn: a delegate stand-in (`FakeHost`) with its turn state and a
// Quick Ask panel double that records what it was asked to show, a refiner and its controller on a cloud
// client whose requests go through the simulated network, under virtual time, on a temporary home. The
// network's service is the stand-in (`StandinRefineTest`) or a scripted fake (`FakeRefineTest`).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cloud/cloud_client.h"
#include "cloud/fake_service.h"
#include "core/account_session_store.h"
#include "refine/turn_refinement_controller.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik::testing {

class FakePanel : public QuickAskPanelControl {
 public:
  bool isPanelVisible() const override { return visible; }
  void showPreviewQuestion(const std::string& question) override { calls.push_back("question:" + question); }
  void updateStreamStatus(const std::string& status) override { calls.push_back("status:" + status); }
  void updateStreamingAnswer(const std::string& partial) override { calls.push_back("answer:" + partial); }
  std::string followUpContext() const override { return context; }
  void showListeningForFollowUp(const std::optional<platform::Screen>&) override {
    calls.push_back("listening");
  }
  void showFinalAnswer(const std::string& question, const std::string& answer,
                       const std::vector<QuickAskSearchResult>& sources, std::function<void()> followUp,
                       const std::optional<platform::Screen>&) override {
    calls.push_back("final:" + question + "|" + answer + "|" + std::to_string(sources.size()));
    onFollowUp = std::move(followUp);
  }
  void showFinalMessage(const std::string& message, const std::optional<platform::Screen>&) override {
    calls.push_back("message:" + message);
    onFollowUp = nullptr;
  }

  bool visible = false;
  std::string context;
  std::vector<std::string> calls;
  std::function<void()> onFollowUp;
};

class FakeHost : public TurnRefinementHost {
 public:
  TurnTag currentTurnTag() const override { return turn; }
  std::optional<TavikAccountSession> turnAccount() const override {
    return TavikAccountSessionStore::shared().currentSession();
  }
  std::shared_ptr<TurnMetrics> currentMetrics() const override { return metrics; }
  void setCurrentMetrics(std::shared_ptr<TurnMetrics> value) override { metrics = std::move(value); }
  bool isStartingRecording() const override { return starting; }
  bool isRecording() const override { return recording; }
  bool isProcessing() const override { return processing; }
  RecordingMode currentRecordingMode() const override { return mode; }
  void setCurrentRecordingMode(RecordingMode value) override { mode = value; }
  std::optional<platform::Screen> currentTargetScreen() const override { return std::nullopt; }
  void setPendingQuickAskFollowUpContext(std::string value) override {
    pendingFollowUpContext = std::move(value);
  }
  void activateQuickAskShortcutState() override { quickAskShortcutActivated = true; }
  bool ensureLoggedIn(const std::string& reason) override {
    gateReasons.push_back(reason);
    return loggedIn;
  }
  bool ensurePermissions(const std::string& reason) override {
    gateReasons.push_back(reason);
    return permitted;
  }
  void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) override {
    events.push_back({event, level, fields});
  }
  void startRecording(RecordingMode value) override { startedModes.push_back(value); }
  QuickAskPanelControl& quickAskPanel() override { return panel; }

  // A new turn: a new session identifier and fresh metrics, as the delegate's start does.
  void beginTurn(RecordingMode value) {
    turn = "turn-" + std::to_string(++turnCount);
    metrics = std::make_shared<TurnMetrics>();
    mode = value;
    processing = true;
  }

  struct Event {
    std::string name;
    DiagnosticLevel level;
    DiagnosticValues fields;
  };
  TurnTag turn = "turn-0";
  int turnCount = 0;
  std::shared_ptr<TurnMetrics> metrics;
  bool starting = false;
  bool recording = false;
  bool processing = false;
  RecordingMode mode;
  std::string pendingFollowUpContext;
  bool quickAskShortcutActivated = false;
  bool loggedIn = true;
  bool permitted = true;
  std::vector<std::string> gateReasons;
  std::vector<Event> events;
  std::vector<RecordingMode> startedModes;
  FakePanel panel;
};

// The refiner and its controller on a fresh temporary home and virtual time; `service` answers the network.
class RefineTestBase : public SimMacTest {
 protected:
  explicit RefineTestBase(std::shared_ptr<platform::ServiceHandler> handler) {
    mac.network().install(std::move(handler));
  }

  void TearDown() override { TavikAccountSessionStore::shared().clear(); }

  // Signs in through the shared session store (the primary-account test reads it too).
  void signIn(const TavikAccountSession& session) { TavikAccountSessionStore::shared().save(session); }

  TranscriptRefiner::Services services() {
    TranscriptRefiner::Services services;
    services.client = TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
    services.currentSession = [] { return TavikAccountSessionStore::shared().currentSession(); };
    services.sortedDictionaryTerms = [this] { return TavikDataStore::DictionaryTerms::make(dictionary); };
    return services;
  }

  // Runs the routing for the host's current turn and collects its results.
  std::vector<TranscriptRefiner::Result> route(const std::string& text, const RecordingMode& mode,
                                               const InputContext& context = InputContext::empty(),
                                               std::optional<std::string> relayProvider = std::nullopt,
                                               bool runNetwork = true) {
    auto results = std::make_shared<std::vector<TranscriptRefiner::Result>>();
    controller->refineFinalTranscript(
        text, context, mode, relayProvider,
        [results](TranscriptRefiner::Result result) { results->push_back(result); });
    if (runNetwork) sim::runUntilIdle();
    return *results;
  }

  // The values of the host's current metrics as one JSON object (for readable assertions).
  std::optional<AnyValue> metricValue(const std::string& key) const {
    return host.metrics ? host.metrics->value(key) : std::nullopt;
  }

  std::vector<TavikDictionaryTerm> dictionary;
  FakeHost host;
  std::shared_ptr<TranscriptRefiner> refiner = TranscriptRefiner::create(services());
  std::shared_ptr<TurnRefinementController> controller = TurnRefinementController::create(refiner, host);
};

inline std::shared_ptr<standin::Service> makeStandin() {
  auto service = standin::Service::create({});
  return service ? *service : nullptr;
}

// Against the service stand-in, signed in with an ordinary account.
class StandinRefineTest : public RefineTestBase {
 protected:
  StandinRefineTest() : StandinRefineTest(makeStandin()) {}
  explicit StandinRefineTest(std::shared_ptr<standin::Service> service)
      : RefineTestBase(service), standin(std::move(service)) {}

  void SetUp() override {
    json::Json account = standin->createAccount("writer@example.com", "secret-pw");
    signIn(TavikAccountSession{json::getString(account, "id").value_or(""), "writer@example.com", "email",
                               json::getString(account, "token").value_or(""), 1});
    host.beginTurn(RecordingMode::dictation());
  }

  // The JSON bodies the service received on a path, in order.
  std::vector<json::Json> bodies(const std::string& path) {
    std::vector<json::Json> result;
    for (const sim::NetworkExchange& exchange : mac.network().exchanges(path)) {
      result.push_back(json::parse(exchange.request.body).value_or(nullptr));
    }
    return result;
  }

  std::shared_ptr<standin::Service> standin;
};

// Against a scripted fake service (answers the stand-in never gives), signed in.
class FakeRefineTest : public RefineTestBase {
 protected:
  FakeRefineTest() : FakeRefineTest(std::make_shared<FakeService>()) {}
  explicit FakeRefineTest(std::shared_ptr<FakeService> fake)
      : RefineTestBase(fake), service(std::move(fake)) {}

  void SetUp() override {
    signIn(TavikAccountSession{"u-1", "writer@example.com", "email", "token-1", 1});
    host.beginTurn(RecordingMode::dictation());
  }

  std::shared_ptr<FakeService> service;
};

}  // namespace tavik::testing
