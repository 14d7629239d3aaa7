// The capture half of a turn on the simulated Mac in virtual time, with fake views and a scripted speech
// engine: toggle debounce and gates, the start's media pause and its rechecks, stop before speech start, the
// minimum capture, cancel in each phase, the watchdogs, the silence watch, the prewarm hand-offs, the
// recording-time context, the interpret payload, and the turn record of failed and refused starts.
#include "app/dictation_turn.h"

#include "core/account_session_store.h"
#include "core/data_store.h"

#include "app_fixture.h"
#include "core/turn_vocabulary.h"
#include "platform/sim/virtual_time.h"
#include "refine/translation_target_store.h"

namespace tavik {
namespace {

class FakeCaptureViews final : public TurnCaptureViews {
 public:
  bool isOverlayVisible() override { return overlayVisible; }
  double overlayAlpha() override { return alpha; }
  void positionOverlay(const std::optional<platform::Screen>&) override {}
  void showOverlayPreparing(const std::string& text) override { show("preparing " + text); }
  void showOverlayRecording(const RecordingMode& mode) override { show("recording " + mode.taskName()); }
  void showOverlayProcessing(const RecordingMode& mode) override { show("processing " + mode.taskName()); }
  void hideOverlay() override {
    overlayVisible = false;
    calls.push_back("hide-overlay");
  }
  void showOverlayHint(const std::string& text, double) override { calls.push_back("hint " + text); }
  void hideInputBadge() override {}
  void hideShortcutNudge() override {}
  bool isQuickAskPanelVisible() const override { return quickAskVisible; }
  void showQuickAskListening(const std::optional<platform::Screen>&) override {
    calls.push_back("qa-listening");
  }
  void showQuickAskPending(const std::optional<platform::Screen>&) override { calls.push_back("qa-pending"); }
  void showNotice(const std::string& title, const std::string& message,
                  const std::optional<platform::Screen>&) override {
    calls.push_back("notice " + title + " " + message);
  }
  void showMicrophoneUnavailable(const std::string& message) override {
    calls.push_back("mic-panel " + message);
  }
  void beep() override { calls.push_back("beep"); }
  bool playMicrophoneReadyCue() override { return true; }

  size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

  bool overlayVisible = false;
  double alpha = 1;
  bool quickAskVisible = false;
  std::vector<std::string> calls;

 private:
  void show(const std::string& call) {
    overlayVisible = true;
    alpha = 1;
    calls.push_back(call);
  }
};

class DictationTurnTest : public testing::AppTest {
 protected:
  DictationTurnTest() {
    TurnCaptureServices s;
    s.startSpeech = [this](const std::vector<std::string>& hotwords, const InputContext& context,
                           const std::optional<TavikAccountSession>& account) -> platform::Expected<void> {
      ++engineStarts;
      startAccount = account;
      startHotwords = hotwords;
      startContext = context;
      if (startError) return *startError;
      return {};
    };
    s.stopSpeech = [this](const InputContext& context, std::optional<ASRInterpretPayload> payload,
                          double tail, std::function<void(const std::string&)> completion) {
      stopContext = context;
      stopPayload = payload ? std::optional<json::Json>(*payload) : std::nullopt;
      stopSent = payload;
      stopTail = tail;
      completion("你好");
    };
    s.cancelCapture = [this] { ++captureCancels; };
    s.speechProvider = [] { return std::string("tavik-asr-relay"); };
    s.pauseMedia = [this](std::function<void()> done) {
      if (holdMediaPause) {
        heldPause = std::move(done);
      } else {
        done();
      }
    };
    s.ensureLoggedIn = [this](const std::string&) { return loggedIn; };
    s.ensurePermissions = [this](const std::string&) { return permitted; };
    s.hasSignedInSession = [this] { return loggedIn; };
    s.inputDevices = [this] { return devices; };
    s.isManualMicrophoneSelection = [this] { return manualMicrophone; };
    s.manualMicrophoneUID = [this] { return manualUID; };
    s.hasRecommendedMicrophone = [this] { return recommended; };
    s.frontmostApplication = [this] { return frontmost; };
    s.screenUnderMouse = [] { return platform::Screen{1, "Built-in", {0, 0, 1512, 982}, {0, 0, 1512, 950}}; };
    s.collectRecordingContext = [this](const std::string&) -> std::optional<InputContext> {
      if (collections.empty()) return std::nullopt;
      InputContext next = collections.front();
      if (collections.size() > 1) collections.erase(collections.begin());
      return next;
    };
    s.recognitionTerms = [this](size_t limit) {
      std::vector<std::string> terms;
      for (size_t i = 0; i < dictionarySize && i < limit; ++i) terms.push_back("term" + std::to_string(i));
      return terms;
    };
    s.dictionaryTermsJSON = [this] { return keptTermsJSON; };
    s.isPrimaryAccount = [] { return false; };
    s.schedulePrewarm = [this](const std::string& reason, double delay) {
      prewarms.push_back(reason + "@" + std::to_string(std::llround(delay * 1000)));
      prewarmPending = true;
    };
    s.cancelPendingPrewarm = [this] { return std::exchange(prewarmPending, false); };
    s.clearCustomShortcutRuntimeState = [this] { state.activeCustomShortcutAction.reset(); };
    s.advanceQuickAskStreamGeneration = [this] { ++quickAskGeneration; };
    s.handleSpeechStopped = [this](const std::string& session, std::string text, RecordingMode mode) {
      stopped.push_back(session + " " + text + " " + mode.taskName());
    };
    s.onTurnEnded = [this] { ++turnsEnded; };
    turn = DictationTurn::make(state, log, views, std::move(s));
  }

  // A toggle after the debounce window, then the start's own work.
  void toggle(const RecordingMode& mode = RecordingMode::dictation()) {
    sim::runFor(0.2);
    turn->toggleRecording(mode);
  }
  // Toggle, media pause, 35 ms wait, engine start, speech started.
  void startRecording(const RecordingMode& mode = RecordingMode::dictation()) {
    toggle(mode);
    sim::runFor(0.05);
    ASSERT_TRUE(state.isRecording) << "speech did not start";
  }
  // Runs the clock until `seconds` after speech started.
  void runUntilAfterSpeechStart(double seconds) {
    sim::runFor(seconds - (platform::Clock::monotonic() - *state.speechStartedAt));
  }
  std::vector<json::Json> turnRecords() const {
    std::vector<json::Json> records;
    auto contents = platform::files::readAll(logsDirectory() / kTurnMetricsJournalName);
    if (!contents) return records;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1)
      if (auto parsed = json::parse(contents->substr(start, end - start))) records.push_back(*parsed);
    return records;
  }
  std::string lastStatus() const {
    auto records = turnRecords();
    return records.empty() ? "" : records.back()["values"].value("status", "");
  }
  AnyValue metric(const char* name) const {
    return state.currentMetrics ? state.currentMetrics->value(name).value_or(AnyValue()) : AnyValue();
  }

  AppDelegateState state;
  TurnStateLog log{state, nullptr};
  FakeCaptureViews views;
  std::shared_ptr<DictationTurn> turn;

  bool loggedIn = true, permitted = true, manualMicrophone = false, recommended = true;
  std::string manualUID;
  std::vector<TurnMicrophone> devices{{"BuiltInMicrophoneDevice", "MacBook 麦克风"}};
  std::optional<platform::RunningApplication> frontmost =
      platform::RunningApplication{42, "com.tencent.xinWeChat", "  微信\n"};
  std::vector<InputContext> collections;
  size_t dictionarySize = 3;
  bool holdMediaPause = false;
  std::function<void()> heldPause;
  std::optional<platform::Error> startError;
  int engineStarts = 0, captureCancels = 0, turnsEnded = 0, quickAskGeneration = 0;
  std::vector<std::string> startHotwords;
  std::optional<TavikAccountSession> startAccount;
  InputContext startContext, stopContext;
  std::optional<json::Json> stopPayload;
  std::optional<ASRInterpretPayload> stopSent;
  std::shared_ptr<const std::string> keptTermsJSON =
      std::make_shared<const std::string>(R"(["Tavik","嘴替"])");
  double stopTail = -1;
  std::vector<std::string> prewarms;
  bool prewarmPending = false;
  std::vector<std::string> stopped;
};

// --- Toggle ---

TEST_F(DictationTurnTest, ToggleDebounceCountsFromTheLastAcceptedRequestAndIgnoresTheMode) {
  sim::runFor(1);
  turn->toggleRecording(RecordingMode::dictation());
  ASSERT_TRUE(state.isStartingRecording);
  sim::runFor(0.1004);
  turn->toggleRecording(RecordingMode::englishTranslation());
  EXPECT_EQ(lastValues("toggle_ignored_debounce").value("sinceLastMs", -1), 100);
  EXPECT_EQ(lastValues("toggle_ignored_debounce").value("requestedMode", ""), "english_translation");
  sim::runFor(0.0296);  // 0.13 s after the accepted toggle, 0.03 s after the dropped one
  turn->toggleRecording(RecordingMode::dictation());
  EXPECT_EQ(events("toggle_to_stop").size(), 1u);
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation()) << "a toggle never switches the mode";

  // Exactly 0.12 s passes.
  double last = state.lastToggleAt;
  sim::runFor(0.12);
  turn->toggleRecording(RecordingMode::dictation());
  EXPECT_GT(state.lastToggleAt, last);

  // A request judged at a time before the last accepted one's (a press handled late) is no repeat of it.
  state.lastToggleAt = platform::Clock::monotonic() + 3600;
  turn->toggleRecording(RecordingMode::dictation());
  EXPECT_EQ(state.lastToggleAt, platform::Clock::monotonic());
}

TEST_F(DictationTurnTest, RefusedGatesEndTheTurnAndStillRestartTheDebounce) {
  struct Case {
    bool loggedIn, permitted;
  };
  for (Case c : {Case{false, true}, Case{true, false}}) {
    loggedIn = c.loggedIn;
    permitted = c.permitted;
    int ended = turnsEnded;
    toggle();
    EXPECT_FALSE(state.isStartingRecording);
    EXPECT_FALSE(state.currentMetrics);
    EXPECT_EQ(turnsEnded, ended + 1) << "the shortcut that asked must stop watching";
    sim::runFor(0.05);
    turn->toggleRecording(RecordingMode::dictation());
    EXPECT_EQ(events("toggle_ignored_debounce").size(), c.loggedIn ? 2u : 1u);
  }
  EXPECT_TRUE(turnRecords().empty()) << "a toggle refused by its gates makes no turn record";
}

TEST_F(DictationTurnTest, ProcessingDropsTogglesAndRecoversALostOverlay) {
  startRecording();
  sim::runFor(1);
  turn->stopRecording(false);
  ASSERT_TRUE(state.isProcessing);  // the result half has not finished
  views.overlayVisible = true;
  views.alpha = 0.07;
  toggle();
  EXPECT_EQ(events("processing_hud_recovered_on_hotkey").size(), 1u);
  EXPECT_EQ(events("toggle_ignored_processing").size(), 1u);
  views.alpha = 1;
  toggle();
  EXPECT_EQ(events("processing_hud_recovered_on_hotkey").size(), 1u) << "a visible overlay is left alone";
  EXPECT_EQ(events("toggle_ignored_processing").size(), 2u);
}

TEST_F(DictationTurnTest, AStaleOverlayIsClearedAboveAlphaFivePercentEvenIfAGateRefuses) {
  loggedIn = false;
  for (double alpha : {0.05, 0.051}) {
    views.overlayVisible = true;
    views.alpha = alpha;
    toggle();
    EXPECT_EQ(views.overlayVisible, alpha == 0.05) << alpha;
  }
  EXPECT_DOUBLE_EQ(lastValues("stale_overlay_cleared_before_start").value("overlayAlpha", 0.0), 0.051);
}

// --- Start ---

TEST_F(DictationTurnTest, StartRefusalsFinishTheTurnRecordAndKeepTheSession) {
  struct Case {
    const char* name;
    std::vector<TurnMicrophone> devices;
    bool manual, recommended;
    std::string uid;
    std::string message;
  };
  const std::vector<TurnMicrophone> builtIn{{"BuiltInMicrophoneDevice", "MacBook 麦克风"},
                                            {"usb", "USB Mic"}};
  for (const Case& c : {
           Case{"no device, manual", {}, true, true, "usb", "没有检测到可用麦克风，请连接或选择一个麦克风。"},
           Case{"no recommendation", builtIn, false, false, "",
                "未找到可用的 Mac 内置麦克风，请手动选择一个麦克风。"},
           Case{"manual unplugged", builtIn, true, true, "gone", "你选择的麦克风当前不可用，请重新选择。"},
           Case{"manual empty", builtIn, true, true, "", "你选择的麦克风当前不可用，请重新选择。"},
       }) {
    devices = c.devices;
    manualMicrophone = c.manual;
    recommended = c.recommended;
    manualUID = c.uid;
    const std::string session = state.sessionID;
    const int ended = turnsEnded;
    toggle(RecordingMode::editExisting());
    EXPECT_EQ(lastStatus(), "blocked-microphone-unavailable") << c.name;
    EXPECT_EQ(lastValues("microphone_preflight_blocked").value("message", ""), c.message) << c.name;
    EXPECT_EQ(lastValues("microphone_preflight_blocked").value("mode", ""),
              c.manual ? "manual" : "recommended");
    EXPECT_EQ(state.sessionID, session) << c.name;
    EXPECT_FALSE(state.isStartingRecording) << c.name;
    EXPECT_FALSE(state.currentMetrics) << c.name;
    EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation()) << c.name;
    EXPECT_EQ(turnsEnded, ended + 1) << c.name;
    EXPECT_EQ(views.calls.back(), "beep") << c.name;
    EXPECT_EQ(views.count("notice 请选择麦克风 " + c.message), 1u) << c.name;
    views.calls.clear();
  }
  EXPECT_EQ(lastValues("microphone_manual_unavailable").value("manualUID", "?"), "");
  EXPECT_EQ(lastValues("microphone_manual_unavailable").value("availableDevices", ""),
            "MacBook 麦克风, USB Mic");

  // The start's own login check (after a toggle that passed its gates) writes its status too.
  devices = builtIn;
  manualMicrophone = false;
  recommended = true;
  state.currentMetrics = std::make_shared<TurnMetrics>();
  loggedIn = false;
  turn->startRecording(RecordingMode::dictation());
  EXPECT_EQ(lastStatus(), "blocked-login-required");
}

TEST_F(DictationTurnTest, StartPausesMediaThenRechecksTheTurnBeforeTheSpeechQueue) {
  holdMediaPause = true;
  toggle();
  const std::string first = state.sessionID;
  EXPECT_EQ(views.calls.back(), "preparing 麦克风准备中");
  EXPECT_TRUE(state.currentMetrics->marks().count("micPreparingShown"));
  ASSERT_TRUE(heldPause);

  // A cancel before the pause completes, then a new start: only the second turn reaches the engine.
  turn->cancelRecording("menu");
  auto firstPause = std::exchange(heldPause, nullptr);
  toggle();
  firstPause();
  EXPECT_EQ(lastValues("speech_start_skipped_state_changed").value("startedSessionID", ""), first);
  heldPause();
  sim::runFor(0.034);
  EXPECT_EQ(engineStarts, 0) << "the engine waits 35 ms after the pause";
  sim::runFor(0.01);
  EXPECT_EQ(engineStarts, 1);
  EXPECT_TRUE(state.isRecording);
  auto names = eventNames();
  EXPECT_LT(std::find(names.begin(), names.end(), "media_pause_start") - names.begin(),
            std::find(names.begin(), names.end(), "media_pause_done") - names.begin());
  EXPECT_EQ(startContext.appName, "微信");
  EXPECT_EQ(startContext.source, "frontmost-app-fast");
  EXPECT_EQ(startHotwords.size(), 3u);
}

// The engine opens with the account the start committed in, also when another signed in during the wait
// before the speech queue ran (the engine then refuses it as signed out: nothing goes under B's token).
TEST_F(DictationTurnTest, TheEngineStartsWithTheAccountTheTurnBeganInWhoeverSignedInMeanwhile) {
  const TavikAccountSession a{"user-a", "a@tavik.invalid", "email", "token-a", 1};
  const TavikAccountSession b{"user-b", "b@tavik.invalid", "email", "token-b", 2};
  TavikAccountSessionStore::shared().save(a);
  toggle();
  sim::runFor(0.02);
  ASSERT_EQ(engineStarts, 0);
  TavikAccountSessionStore::shared().save(b);
  sim::runFor(0.1);
  ASSERT_EQ(engineStarts, 1);
  ASSERT_TRUE(startAccount);
  EXPECT_EQ(startAccount->userID, "user-a");
  EXPECT_EQ(state.turnAccount->userID, "user-a");
}

TEST_F(DictationTurnTest, ACancelDuringTheThirtyFiveMillisecondWaitNeverStartsTheEngine) {
  toggle();
  const std::string session = state.sessionID;
  sim::runFor(0.02);
  turn->cancelRecording("overlay-cancel");
  sim::runFor(0.1);
  EXPECT_EQ(engineStarts, 0);
  EXPECT_EQ(lastValues("speech_start_skipped_state_changed_after_pause").value("startedSessionID", ""),
            session);
}

TEST_F(DictationTurnTest, TheEngineGetsTheFrontmostAppCappedAndAtMostThreeHundredHotwords) {
  dictionarySize = 450;
  frontmost->localizedName = " " + std::string(1500, 'a') + "\n";
  startRecording();
  EXPECT_EQ(startHotwords.size(), 300u);
  EXPECT_EQ(startContext.appName, std::string(1200, 'a'));
  frontmost.reset();
  toggle();  // stops
  sim::runFor(1);
  state.isProcessing = false;
  startRecording();
  EXPECT_EQ(startContext.source, "none");
  EXPECT_EQ(startContext.appName, "");
}

// A failed speech start used to leave the turn's metrics unfinished, so the turn never reached turns.jsonl.
TEST_F(DictationTurnTest, AFailedSpeechStartWritesItsTurnRecordAndEndsTheTurn) {
  startError = platform::Error{"TavikAudio", 901, "麦克风启动失败"};
  state.activeCustomShortcutAction = TavikShortcutAction::dictation;
  const int ended = turnsEnded;
  toggle(RecordingMode::editExisting());
  sim::runFor(0.1);
  EXPECT_FALSE(state.isStartingRecording || state.isRecording || state.isProcessing);
  EXPECT_EQ(lastStatus(), "start-failed");
  EXPECT_FALSE(state.currentMetrics);
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
  EXPECT_FALSE(turn->hasSilenceTimer());
  EXPECT_EQ(turnsEnded, ended + 1);
  EXPECT_EQ(views.calls.back(), "beep");
  EXPECT_EQ(lastValues("start_failed").value("error", ""), "麦克风启动失败");

  // The same error after a new turn began only writes the stale event.
  startError.reset();
  toggle();
  turn->handleSpeechStartError("OLD", platform::Error{"TavikAudio", 901, "x"}, RecordingMode::dictation());
  EXPECT_EQ(events("speech_start_error_stale_ignored").size(), 1u);
  EXPECT_TRUE(state.isStartingRecording);
}

// --- Stop ---

TEST_F(DictationTurnTest, AStopBeforeSpeechStartIsHonouredNineHundredMillisecondsAfterSpeechStarts) {
  holdMediaPause = true;
  toggle();
  toggle();  // stops while starting
  EXPECT_TRUE(state.pendingStopBeforeSpeechStart);
  EXPECT_TRUE(state.isStartingRecording);
  EXPECT_EQ(metric("stopRequestedBeforeSpeechStarted"), AnyValue(true));
  heldPause();
  sim::runFor(0.05);
  ASSERT_TRUE(state.isRecording);
  EXPECT_EQ(lastValues("stop_delayed").value("reason", ""), "stop-before-speech-started");
  EXPECT_EQ(lastValues("stop_delayed").value("delayMs", 0), 900);
  sim::runFor(0.85);
  EXPECT_TRUE(state.isRecording);
  sim::runFor(0.1);
  EXPECT_TRUE(state.isProcessing);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], state.sessionID + " 你好 dictation");
  EXPECT_EQ(stopTail, 0);
}

TEST_F(DictationTurnTest, AnEarlyUserStopBecomesAClampedDelayedStop) {
  struct Case {
    double after;
    int64_t delayMs;
  };
  for (Case c : {Case{0.4, 550}, Case{0.25, 700}, Case{0.02, 900}, Case{0.93, 50}}) {
    startRecording();
    runUntilAfterSpeechStart(c.after);
    turn->stopRecording(false);
    EXPECT_TRUE(state.isRecording) << c.after;
    EXPECT_EQ(lastValues("stop_delayed").value("delayMs", 0), c.delayMs) << c.after;
    EXPECT_EQ(metric("actualCaptureBeforeUserStopMs"), AnyValue(static_cast<int64_t>(c.after * 1000)));
    turn->stopRecording(false);
    EXPECT_EQ(lastValues("stop_delay_duplicate_ignored").value("reason", ""), "minimum-actual-capture");
    sim::runFor(c.delayMs / 1000.0 + 0.001);
    EXPECT_TRUE(state.isProcessing) << c.after;
    EXPECT_EQ(lastValues("delayed_stop_fired").value("reason", ""), "minimum-actual-capture");
    state.isProcessing = false;  // the result half ends the turn
  }
  // At or after 0.95 s, and with force, the stop is accepted at once.
  startRecording();
  runUntilAfterSpeechStart(0.95);
  turn->stopRecording(false);
  EXPECT_TRUE(state.isProcessing);
  state.isProcessing = false;
  startRecording();
  sim::runFor(0.1);
  turn->stopRecording(true);
  EXPECT_TRUE(state.isProcessing);
  EXPECT_FALSE(state.currentMetrics->value("actualCaptureBeforeUserStopMs"));
}

TEST_F(DictationTurnTest, InterpretPayloadFollowsTheMode) {
  platform::UserDefaults::standard().setString(TavikTranslationTargetStore::kDefaultsKey, "ja");
  struct Case {
    RecordingMode mode;
    std::optional<std::string> task, styleMode, language;
  };
  for (const Case& c : {
           Case{RecordingMode::dictation(), "dictation", std::nullopt, std::nullopt},
           Case{RecordingMode::styled(VoiceStylePreset::mouthpiece), "style_transform", "style_mouthpiece",
                std::nullopt},
           Case{RecordingMode::englishTranslation(), "translate_english", std::nullopt, "ja"},
           Case{RecordingMode::editExisting(), std::nullopt, std::nullopt, std::nullopt},
           Case{RecordingMode::morseCipher(), std::nullopt, std::nullopt, std::nullopt},
           Case{RecordingMode::quickAsk(), std::nullopt, std::nullopt, std::nullopt},
       }) {
    startRecording(c.mode);
    sim::runFor(1);
    turn->stopRecording(false);
    sim::runFor(0.01);
    const std::string name = c.mode.taskName();
    EXPECT_EQ(turnRecords().size(), 0u) << "the stop writes no record";
    EXPECT_EQ(metric("asrRelayCloudTextPayloadPrepared"), AnyValue(c.task.has_value())) << name;
    ASSERT_EQ(stopPayload.has_value(), c.task.has_value()) << name;
    if (c.task) {
      EXPECT_EQ(stopPayload->value("task", ""), *c.task) << name;
      EXPECT_EQ(stopPayload->value("profile", ""), "context-policy-v7-quorbane-structured");
      EXPECT_EQ(stopPayload->value("contextSchemaVersion", ""), "tavik-cloud-v1");
      EXPECT_EQ((*stopPayload)["dictionaryTerms"], json::Json::array({"Tavik", "嘴替"}));
      EXPECT_EQ(stopPayload->contains("mode"), c.styleMode.has_value()) << name;
      if (c.styleMode) {
        EXPECT_EQ((*stopPayload)["mode"], *c.styleMode);
      }
      if (c.language) {
        EXPECT_EQ(metric("translationTargetLanguage"), AnyValue(*c.language)) << "written by the toggle";
        EXPECT_EQ((*stopPayload)["targetLanguage"], *c.language);
        EXPECT_EQ((*stopPayload)["targetLanguageName"], "natural Japanese");
      }
      EXPECT_GE(stopPayload->value("recordingMs", -1), 1000);
      EXPECT_FALSE((*stopPayload)["clientMetadata"].contains("chainDebugRequested"));
      EXPECT_EQ(metric("llmCleanupModelClientSetting"), AnyValue("unavailable"));
    }
    EXPECT_EQ(views.count("qa-pending"), c.mode == RecordingMode::quickAsk() ? 1u : 0u) << name;
    state.isProcessing = false;
  }
  platform::UserDefaults::standard().remove(TavikTranslationTargetStore::kDefaultsKey);
}

// The relay's finish carries the dictionary's terms as the payload built whole would: the kept list, and an
// empty list (never a missing member) when the store hands no terms or an empty dictionary.
TEST_F(DictationTurnTest, TheFinishSendsTheTermsAsTheWholePayloadWould) {
  for (const auto& [kept, terms] : std::vector<std::pair<std::shared_ptr<const std::string>, json::Json>>{
           {keptTermsJSON, json::Json::array({"Tavik", "嘴替"})},
           {nullptr, json::Json::array()},
           {std::make_shared<const std::string>("[]"), json::Json::array()},
       }) {
    keptTermsJSON = kept;
    startRecording(RecordingMode::dictation());
    sim::runFor(1);
    turn->stopRecording(false);
    sim::runFor(0.01);
    ASSERT_TRUE(stopSent);
    json::Json whole = stopSent->fields;
    whole["dictionaryTerms"] = terms;
    EXPECT_EQ(encodeASRFinishMessage(6400, 2, stopSent),
              encodeASRFinishMessage(6400, 2, ASRInterpretPayload{whole, nullptr}))
        << terms.dump();
    state.isProcessing = false;
    stopSent.reset();
  }
}

// --- Cancel ---

TEST_F(DictationTurnTest, CancelInEachPhase) {
  // Starting.
  holdMediaPause = true;
  toggle(RecordingMode::quickAsk());
  state.activeCustomShortcutAction = TavikShortcutAction::quickAsk;
  std::string session = state.sessionID;
  turn->cancelRecording("raw-hid-escape");
  EXPECT_NE(state.sessionID, session);
  EXPECT_EQ(lastStatus(), "cancelled");
  EXPECT_EQ(quickAskGeneration, 1);
  EXPECT_FALSE(state.activeCustomShortcutAction);
  EXPECT_EQ(turnsEnded, 1);
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
  EXPECT_EQ(prewarms.back(), "after-cancel@200");
  sim::runFor(0.01);
  EXPECT_EQ(captureCancels, 1);

  // Recording, with a delayed stop pending: it never fires.
  holdMediaPause = false;
  startRecording();
  sim::runFor(0.2);
  turn->stopRecording(false);
  turn->cancelRecording("overlay-cancel");
  EXPECT_EQ(quickAskGeneration, 1) << "only a Quick Ask cancel moves the generation";
  EXPECT_FALSE(turn->hasSilenceTimer());
  sim::runFor(1);
  EXPECT_FALSE(state.isProcessing);
  EXPECT_TRUE(events("delayed_stop_fired").empty());
  EXPECT_EQ(turnRecords().size(), 2u);

  // Processing: ignored.
  startRecording();
  sim::runFor(1);
  turn->stopRecording(false);
  turn->cancelRecording("menu");
  EXPECT_TRUE(state.isProcessing);
  EXPECT_EQ(lastValues("cancel_ignored_not_recording").value("source", ""), "menu");

  // Without metrics: the state still resets and the prewarm is scheduled, no record is written.
  state.isProcessing = false;
  startRecording();
  state.currentMetrics.reset();
  prewarms.clear();
  turn->cancelRecording("menu");
  EXPECT_FALSE(state.isRecording);
  EXPECT_EQ(prewarms, std::vector<std::string>{"after-cancel@200"});
  EXPECT_EQ(turnRecords().size(), 2u);
}

// --- Prewarm ---

TEST_F(DictationTurnTest, APendingPrewarmIsCancelledByTheStart) {
  turn->scheduleASRRelayPrewarm(0.05, "launch");
  startRecording();
  EXPECT_EQ(metric("asrRelayPendingPrewarmCancelledForStart"), AnyValue(true));
  turn->stopRecording(true);
  state.isProcessing = false;
  startRecording();
  EXPECT_FALSE(state.currentMetrics->value("asrRelayPendingPrewarmCancelledForStart"))
      << "nothing was pending";
  turn->cancelRecording("menu");  // schedules the after-cancel prewarm
  startRecording();
  EXPECT_EQ(events("asr_relay_pending_prewarm_cancelled_for_start").size(), 2u);
  EXPECT_EQ(prewarms, (std::vector<std::string>{"launch@50", "after-cancel@200"}));
}

// --- Watchdogs ---

TEST_F(DictationTurnTest, ProcessingWatchdogsReportOnlyTheirOwnStillProcessingTurn) {
  startRecording();
  sim::runFor(1);
  turn->stopRecording(false);
  const std::string id = state.currentMetrics->id;
  sim::runFor(10);
  EXPECT_EQ(events("processing_still_active_after_8s").size(), 1u);
  EXPECT_EQ(events("processing_still_active_after_8s")[0].value("level", ""), "warning");
  EXPECT_EQ(lastValues("processing_still_active_after_8s").value("watchedTurnID", ""), id);
  sim::runFor(10);
  EXPECT_EQ(events("processing_still_active_after_18s").size(), 1u);
  EXPECT_EQ(events("processing_still_active_after_18s")[0].value("level", ""), "error");

  // A turn finished quickly and followed by a new turn 9 s after its stop: the old 18 s check stays silent.
  state.isProcessing = false;
  startRecording();
  sim::runFor(1);
  turn->stopRecording(false);
  state.isProcessing = false;  // delivered at once
  sim::runFor(9);
  startRecording();
  sim::runFor(10);
  EXPECT_EQ(events("processing_still_active_after_8s").size(), 1u);
  EXPECT_EQ(events("processing_still_active_after_18s").size(), 1u);
}

TEST_F(DictationTurnTest, TheHUDCheckRecoversAFadedOverlay) {
  startRecording();
  sim::runFor(0.2);
  EXPECT_EQ(events("recording_hud_visible_after_show").size(), 1u);
  turn->cancelRecording("menu");

  startRecording();
  views.alpha = 0.02;
  sim::runFor(0.2);
  EXPECT_EQ(events("recording_hud_recovered_after_show").size(), 1u);
  EXPECT_EQ(events("recording_hud_recovered_after_show")[0].value("level", ""), "error");
  EXPECT_EQ(views.calls.back(), "recording dictation");
  turn->cancelRecording("menu");

  // A Quick Ask follow-up recording in the visible answer panel: the panel is the HUD, the overlay stays out.
  views.quickAskVisible = true;
  startRecording(RecordingMode::quickAsk());
  sim::runFor(0.2);
  EXPECT_EQ(events("recording_hud_visible_after_show").size(), 2u);
  EXPECT_EQ(events("recording_hud_recovered_after_show").size(), 1u);
  EXPECT_FALSE(views.overlayVisible);
  turn->cancelRecording("menu");
  views.quickAskVisible = false;

  // Cancelled within 0.18 s: nothing.
  toggle();
  sim::runFor(0.1);
  turn->cancelRecording("menu");
  sim::runFor(0.3);
  EXPECT_EQ(events("recording_hud_visible_after_show").size(), 2u);
  EXPECT_EQ(events("recording_hud_recovered_after_show").size(), 1u);
}

// --- Silence watch ---

TEST_F(DictationTurnTest, SilenceShowsAHintAtFiveSecondsAndStopsAtFifteen) {
  startRecording();
  sim::runFor(4.9);
  EXPECT_EQ(views.count("hint 好像没听到声音"), 0u);
  sim::runFor(0.6);
  EXPECT_EQ(views.count("hint 好像没听到声音"), 1u);
  sim::runFor(9.4);
  EXPECT_TRUE(state.isRecording);
  sim::runFor(0.6);
  ASSERT_TRUE(state.isProcessing);
  const int64_t stoppedAfterMs = *state.currentMetrics->duration("speechStarted", "silenceAutoStopTriggered");
  EXPECT_GE(stoppedAfterMs, 15000);
  EXPECT_LE(stoppedAfterMs, 15500);
  EXPECT_EQ(views.count("notice 已自动结束录制 检测到 15 秒没有声音输入，正在整理这次录音。"), 1u);
  EXPECT_EQ(metric("autoStopReason"), AnyValue("no-sound-input"));
  EXPECT_FALSE(turn->hasSilenceTimer());

  // A second silent turn within 600 s: no hint, still the auto-stop; activity at 10 s moves it to 25 s.
  state.isProcessing = false;
  startRecording();
  sim::runFor(10);
  turn->handleAudioInputActivity(true, 0.001);
  sim::runFor(14.9);
  EXPECT_TRUE(state.isRecording);
  sim::runFor(0.6);
  EXPECT_TRUE(state.isProcessing);
  EXPECT_EQ(views.count("hint 好像没听到声音"), 1u);
  EXPECT_EQ(events("auto_stop_notice_shown").size(), 2u);
}

TEST_F(DictationTurnTest, AUserStopBeforeFifteenSecondsShowsNoAutoStopNotice) {
  startRecording();
  sim::runFor(3);
  turn->stopRecording(false);
  sim::runFor(20);
  EXPECT_TRUE(events("auto_stop_notice_shown").empty());
  EXPECT_TRUE(events("silence_auto_stop_triggered").empty());
}

// --- Recording-time context ---

InputContext chat(const std::string& title, const std::string& conversation, const std::string& source) {
  InputContext context = InputContext::empty();
  context.appName = "微信";
  context.bundleIdentifier = "com.tencent.xinWeChat";
  context.windowTitle = title;
  context.conversationContext = conversation;
  context.source = source;
  return context;
}

TEST_F(DictationTurnTest, TheConversationSnapshotIsBorrowedBySameWindowReadingsAndAppliedAtStop) {
  collections = {chat("张三", "张三：明天见", "accessibility"), chat("张三", "", "accessibility"),
                 chat("张三", "", "accessibility+conversation-snapshot"), chat("李四", "", "accessibility")};
  startRecording();
  EXPECT_TRUE(state.currentMetrics->marks().count("contextCollected"));
  EXPECT_EQ(state.bestRecordingContext.conversationContext, "张三：明天见");
  sim::runFor(0.6);  // the first refresh: same window, no conversation
  EXPECT_EQ(state.currentContext.conversationContext, "张三：明天见");
  EXPECT_EQ(state.currentContext.source, "accessibility+conversation-snapshot");
  sim::runFor(0.6);  // a source that already says so is not extended twice
  EXPECT_EQ(state.currentContext.source, "accessibility+conversation-snapshot");
  EXPECT_EQ(events("context_conversation_snapshot_preserved").size(), 2u);
  sim::runFor(0.9);  // another window: no borrowing
  EXPECT_EQ(state.currentContext.conversationContext, "");
  EXPECT_EQ(state.currentContext.windowTitle, "李四");

  turn->stopRecording(false);
  EXPECT_TRUE(events("context_conversation_snapshot_selected").empty());
  sim::runFor(0.01);
  EXPECT_EQ(stopContext.conversationContext, "") << "another window keeps its own (empty) conversation";
}

TEST_F(DictationTurnTest, TheStopMergesTheSnapshotAndTheQuickAskFollowUp) {
  collections = {chat("张三", "张三：明天见", "accessibility"), chat("", "", "accessibility")};
  views.quickAskVisible = true;
  // The panel's answer, of the account signed in now.
  state.quickAskAnswerProfile = profileIDOf(TavikDataStore::shared().sessionNow());
  state.pendingQuickAskFollowUpContext = "  上一个回答  ";
  startRecording(RecordingMode::quickAsk());
  EXPECT_EQ(views.count("qa-listening"), 2u) << "the start and speech started both show the panel listening";
  sim::runFor(1.2);
  turn->stopRecording(false);
  sim::runFor(0.01);
  EXPECT_EQ(stopContext.conversationContext, "张三：明天见\n\n上一个回答");
  EXPECT_EQ(stopContext.source, "accessibility+conversation-snapshot+quick-ask-follow-up");
  EXPECT_EQ(metric("quickAskFollowUpContextApplied"), AnyValue(true));
  EXPECT_FALSE(stopPayload);
}

TEST_F(DictationTurnTest, ACollectionFinishingAfterCancelIsStale) {
  startRecording();
  const std::string old = state.sessionID;
  const InputContext before = state.currentContext;
  turn->cancelRecording("menu");
  turn->handleRecordingContextCollected(old, chat("张三", "张三：明天见", "accessibility"),
                                        "recording-refresh-1", std::nullopt, false, "com.tencent.xinWeChat");
  EXPECT_EQ(lastValues("context_collected_stale_ignored").value("startedSessionID", ""), old);
  EXPECT_TRUE(events("context_conversation_snapshot_updated").empty());
  EXPECT_EQ(state.currentContext, before);
}

}  // namespace
}  // namespace tavik
