// The speech engine end to end on the simulated Mac against the service stand-in, in virtual time: a
// capture from a WAV microphone to the final text and its archive, the start's failures and the engine
// rebuild, every way a turn can end (cancel in each phase, a failing relay, a dropped socket, the engine
// dropped mid-finish), and that a cancelled turn's late answers never decide a newer turn.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/recognition_fixture.h"
#include "audio/wav_data.h"
#include "platform/files.h"
#include "platform/sim/audio.h"
#include "platform/sim/virtual_time.h"

namespace tavik {
namespace {

class SpeechEngineTest : public testing::RecognitionTest {
 protected:
  SpeechEngineTest() {
    // The microphone plays a WAV file: 6 s of a speech-like tone at 16 kHz, then silence.
    std::string pcm;
    for (int i = 0; i < 16000 * 6; ++i) {
      const auto sample = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 220 * i / 16000.0));
      pcm.push_back(static_cast<char>(sample & 0xFF));
      pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
    const platform::Path wav = mac.home().path() / "speech.wav";
    EXPECT_TRUE(platform::files::atomicReplace(wav, *wavData(pcm)));
    mac.audio().setMicrophone(
        *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFloat32, 48000, 1, false),
        {*sim::SignalSegment::wav(wav)});
    SpeechEngine::Environment environment = SpeechEngine::Environment::defaults();
    environment.isPrimaryAccount = [] { return false; };
    environment.relayEnvironment = relayEnvironment();
    engine = SpeechEngine::create(environment);
    engine->setCallbacks({nullptr, nullptr, nullptr,
                          [this](const std::string& text, bool isFinal) {
                            transcripts.push_back({text, isFinal});
                          },
                          [this](const std::string& name) { metrics.mark(name); },
                          [this](const std::string& key, const AnyValue& v) { metrics.value(key, v); },
                          [this] { ++inputStopped; }});
  }

  void queue(const std::string& text, json::Json extra = json::Json::object()) {
    extra["text"] = text;
    service->queueTranscript(*standin::Transcript::fromJSON(extra));
  }
  // Stops and collects the completion under `turn`.
  void stop(int turn, std::optional<ASRInterpretPayload> payload = std::nullopt) {
    engine->stopRecording(InputContext::empty(), std::move(payload), 0,
                          [this, turn](const std::string& text) {
                            completions.push_back({turn, text});
                          });
  }
  // One turn of 2 s on the relay, its finish carrying the text task `task` (none: the recognition's final
  // alone), run to its end; the final it completed with.
  std::string relayTurn(int turn, const std::optional<json::Json>& task) {
    if (!engine->startRecording({}, InputContext::empty(), session)) return "<not started>";
    sim::runFor(2);
    std::optional<ASRInterpretPayload> payload;
    if (task) payload = ASRInterpretPayload{*task, nullptr};
    stop(turn, payload);
    sim::runFor(30);
    return completionsOf(turn) == 1 ? textOf(turn)
                                    : "<completed " + std::to_string(completionsOf(turn)) + ">";
  }
  int completionsOf(int turn) const {
    return static_cast<int>(std::count_if(completions.begin(), completions.end(),
                                          [turn](const auto& c) { return c.first == turn; }));
  }
  std::string textOf(int turn) const {
    for (const auto& c : completions) {
      if (c.first == turn) return c.second;
    }
    return "<none>";
  }

  std::shared_ptr<SpeechEngine> engine;
  std::vector<std::pair<int, std::string>> completions;
  int inputStopped = 0;
};

TEST_F(SpeechEngineTest, WholeCaptureFromAWavMicrophoneToTheFinalTextAndItsArchive) {
  queue("  今天下午三点开会 ");
  ASSERT_TRUE(engine->startRecording({"Tavik"}, InputContext::empty(), session));
  EXPECT_EQ(engine->provider(), "tavik-asr-relay");
  EXPECT_EQ(engine->activeMicrophoneName(), kBuiltInMicrophoneName);
  sim::runFor(3);
  EXPECT_FALSE(transcripts.empty());
  stop(1);
  sim::runFor(15);
  ASSERT_EQ(completionsOf(1), 1);
  EXPECT_EQ(textOf(1), "今天下午三点开会");
  EXPECT_EQ(engine->provider(), "tavik-asr-relay");
  EXPECT_EQ(engine->transcript(), "今天下午三点开会");
  EXPECT_EQ(inputStopped, 1);
  EXPECT_EQ(metrics.text("cutoffDrainPolicy"), "relay-ready-short");
  EXPECT_EQ(metrics.text("audioInputStoppedReason"), "finish");
  EXPECT_EQ(engine->asrRelay(), nullptr);  // cancelled and dropped once its text was taken
  // The relay received (about) the 3 s the microphone played before the stop, and the archive ends there too.
  const int64_t sent = relaySession()["audioBytes"];
  EXPECT_NEAR(static_cast<double>(sent), 96000, 4000);
  // In whole 200-ms frames, but for the rest the stop flushes.
  EXPECT_EQ(relaySession()["audioFrames"], (sent + 6399) / 6400);
  std::optional<platform::Path> path = engine->writeAudioArchive("turn-1");
  ASSERT_TRUE(path);
  EXPECT_NEAR(static_cast<double>(metrics.integer("audioArchiveDurationMs")), 3000, 130);
  EXPECT_EQ(relaySession()["cancelled"], true);
}

// A turn begun in one account that another signed in over before the capture opened: refused as signed out,
// and no relay opens with the other account's token.
TEST_F(SpeechEngineTest, AStartForAnAccountNoLongerSignedInOpensNothingUnderTheOneSignedInNow) {
  TavikAccountSessionStore::shared().save({"user-b", "b@example.cn", "email", "token-b", 2});
  platform::Expected<void> started = engine->startRecording({}, InputContext::empty(), session);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, 401);
  EXPECT_EQ(engine->asrRelay(), nullptr);
  // Its own account again (a newer sign-in of it): the capture opens with that session.
  TavikAccountSession again = session;
  again.createdAtMs = 3;
  TavikAccountSessionStore::shared().save(again);
  EXPECT_TRUE(engine->startRecording({}, InputContext::empty(), session));
}

TEST_F(SpeechEngineTest, StartWithoutSessionFailsWith401AfterTearingDownTheEarlierTurn) {
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(0.5);
  signOut();
  platform::Expected<void> second = engine->startRecording({}, InputContext::empty(), session);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().domain, "Tavik");
  EXPECT_EQ(second.error().code, 401);
  EXPECT_EQ(second.error().message, "请先登录 Tavik。");
  EXPECT_EQ(engine->asrRelay(), nullptr);
  sim::runFor(1);
  EXPECT_EQ(relaySession()["cancelled"], true);
}

TEST_F(SpeechEngineTest, AFailedTapInstallRebuildsTheEngineOnceAndASecondFailureTearsEverythingDown) {
  mac.audio().failNextTapInstalls(1);
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  EXPECT_TRUE(metrics.flag("audioTapInstallRetried"));
  EXPECT_EQ(metrics.text("microphoneRetrySelection"), "recommended-built-in");
  EXPECT_EQ(metrics.integer("inputSampleRateAfterRetry"), 48000);
  EXPECT_EQ(metrics.text("audioFrontendModeAfterRetry"), "raw-avconverter-16k-pcm16");
  engine->cancelCapture();
  sim::runFor(1);

  mac.audio().failNextTapInstalls(2);
  platform::Expected<void> failed = engine->startRecording({}, InputContext::empty(), session);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().domain, "TavikAudio");
  EXPECT_EQ(failed.error().code, 901);
  EXPECT_EQ(failed.error().message, "麦克风启动失败，请再试一次。");
  // Nothing of the failed start stays alive: no relay socket, no delay queue.
  EXPECT_EQ(engine->asrRelay(), nullptr);
  bool stopped = false;
  engine->pcmDelayQueue().perform([&](TimestampedPCMDelayQueue& q) { stopped = q.isStopped(); });
  sim::runFor(1);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(relaySession(1)["cancelled"], true);
  EXPECT_EQ(relaySession(1)["closed"], true);
}

TEST_F(SpeechEngineTest, CancelInEveryPhaseCallsEachStopCompletionOnceAndNeverDecidesTheNextTurn) {
  // Capturing: no completion at all, the microphone is released once.
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(1);
  engine->cancelCapture();
  sim::runFor(1);
  EXPECT_EQ(inputStopped, 1);
  EXPECT_TRUE(completions.empty());

  // Draining (the 40 ms after the stop): the stop answers once with nothing.
  queue("一二三四五六");
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(1.5);
  stop(2);
  engine->cancelCapture();
  sim::runFor(30);
  EXPECT_EQ(completionsOf(2), 1);
  EXPECT_EQ(textOf(2), "");

  // Finishing with a slow final, then a new turn starts: the old finish answers only its own stop.
  queue("第三个回合", {{"finalDelayMs", 3000}});
  queue("第四个回合");
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(1.5);
  stop(3);
  sim::runFor(0.5);
  engine->cancelCapture();
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(2);
  stop(4);
  sim::runFor(30);
  EXPECT_EQ(completionsOf(3), 1);
  EXPECT_EQ(textOf(3), "");
  ASSERT_EQ(completionsOf(4), 1);
  EXPECT_EQ(textOf(4), "第四个回合");
  EXPECT_EQ(engine->provider(), "tavik-asr-relay");
}

TEST_F(SpeechEngineTest, AnEngineDroppedWhileItsRelayFinishesTakesTheRelayAndItsSocketAlong) {
  // The app quits while the relay waits for a final that is a minute away: nothing of the turn may keep the
  // relay (and through its socket the network) alive once the engine is gone, not even the finish's timers.
  queue("一二三四五六", {{"finalDelayMs", 60000}});
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(2);
  stop(1);
  sim::runFor(1);
  ASSERT_TRUE(metrics.hasMark("asrRelayFinishSent"));
  ASSERT_EQ(completionsOf(1), 0);
  std::weak_ptr<TavikASRRelayClient> relay = engine->asrRelay();
  ASSERT_FALSE(relay.expired());
  mac.clock().dropPendingWork();
  engine.reset();
  EXPECT_TRUE(relay.expired());
  sim::runFor(1);
  EXPECT_EQ(relaySession()["closed"], true);
  EXPECT_EQ(completionsOf(1), 0);
}

TEST_F(SpeechEngineTest, RelayTextWithoutAFinalEventIsDiscardedAfterTheFileFallbackIsRefused) {
  queue("一二三四五六七八", {{"finalDelayMs", 60000}});
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  // 1.9 s of audio at the stand-in's 4 characters a second: seven of the eight, the last one well away (2 s
  // of audio would reveal it, or not, by a millisecond's rounding of the cut).
  sim::runFor(1.9);
  stop(1);
  sim::runFor(30);
  ASSERT_EQ(completionsOf(1), 1);
  EXPECT_EQ(textOf(1), "");
  EXPECT_EQ(engine->provider(), "tavik-asr-relay-unsafe-discarded");
  EXPECT_TRUE(metrics.flag("asrFileFallbackDisabled"));
  EXPECT_EQ(metrics.text("asrFileFallbackDisabledReason"), "hard-timeout");
  EXPECT_FALSE(metrics.flag("asrRelayHadFinalTranscript"));
  // Refused as the final text, but what was streamed is kept for the turn so the user can still copy it.
  ASSERT_FALSE(transcripts.empty());
  EXPECT_FALSE(transcripts.back().second);
  EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), transcripts.back().first);
  EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), "一二三四五六七");

  // The next start clears it, and so does a cancel after another such stop.
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), "");
  engine->cancelCapture();
  queue("九十九", {{"finalDelayMs", 60000}});
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(2);
  stop(2);
  sim::runFor(30);
  EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), transcripts.back().first);
  EXPECT_NE(engine->lastASRRelayDiscardedTranscript(), "");
  engine->cancelCapture();
  EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), "");
}

TEST_F(SpeechEngineTest, RequiredCloudTextThatNeverCameFailsTheTurn) {
  queue("一二三四五六七八", {{"dropAt", "finish"}});
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(2);
  stop(1, ASRInterpretPayload{{{"task", "dictation"}, {"recordingMs", 2000}}, nullptr});
  sim::runFor(30);
  ASSERT_EQ(completionsOf(1), 1);
  EXPECT_EQ(textOf(1), "");
  EXPECT_EQ(engine->provider(), "tavik-asr-relay-server-text-failed");
  EXPECT_EQ(metrics.text("asrRelayStrictServerTextFailureReason"), "receive-error");
  // The streamed words are not handed on, but kept for copying.
  ASSERT_FALSE(transcripts.empty());
  EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), transcripts.back().first);
  EXPECT_NE(engine->lastASRRelayDiscardedTranscript(), "");
}

// A final that takes back the words streamed before it: the service's text was made of no words ("[en-US]"
// for a translation), and is no text of the words heard. The words streamed stand, as after any blank final;
// the service's text for them is missing, as when its text task failed: never handed on, the words kept for
// copying. Without a text task, the words streamed are the final.
TEST_F(SpeechEngineTest, AFinalThatTakesBackTheStreamedWordsLeavesNoServiceTextOfThem) {
  struct Case {
    const char* name;
    std::optional<json::Json> task;
    std::string final, provider, offered;
  };
  const std::vector<Case> cases = {
      {"translation", json::Json{{"task", "translate_english"}, {"targetLanguage", "en-US"}}, "",
       "tavik-asr-relay-server-text-failed", "请把周报发给我"},
      {"style", json::Json{{"task", "style_transform"}, {"mode", "style_concise_summary"}}, "",
       "tavik-asr-relay-server-text-failed", "请把周报发给我"},
      {"no text task", std::nullopt, "请把周报发给我", "tavik-asr-relay", ""},
  };
  int turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue("请把周报发给我", {{"charactersPerSecond", 40}, {"finalText", ""}});
    EXPECT_EQ(relayTurn(++turn, c.task), c.final);
    EXPECT_EQ(engine->provider(), c.provider);
    EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), c.offered);
  }
}

TEST_F(SpeechEngineTest, ASocketDroppedDuringCaptureEndsTheTurnEmpty) {
  standin::Fault drop;
  drop.path = "/api/v1/voice/live";
  drop.drop = standin::Fault::Drop::midBody;
  service->addFault(drop);
  queue("一二三四");
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(2);
  EXPECT_EQ(metrics.text("asrRelayCancelledReason"), "receive-error");
  stop(1);
  sim::runFor(30);
  ASSERT_EQ(completionsOf(1), 1);
  EXPECT_EQ(textOf(1), "");
  EXPECT_EQ(engine->provider(), "tavik-asr-relay-empty");
}

// The relay's final is judged by the words the recognition heard, never by the text the service made of them:
// a translation's or a style's answer for no words ("[en-US]"), or a final nobody can read, is the empty text
// with "tavik-asr-relay-empty", and nothing of it is kept for copying. A "done" that names no "rawText" was
// made from the words that came before it; a "done" alone (no transcript before it) that names none says
// nothing of what was heard, and its text stands. A "done" whose text is blank for words heard (those before
// it or, alone, its own "rawText") is the service's text task giving nothing: no final, the words kept.
TEST_F(SpeechEngineTest, TheFinalIsJudgedByTheWordsHeardNotByTheServicesTextMadeOfThem) {
  const json::Json translation = {{"task", "translate_english"}, {"targetLanguage", "en-US"}};
  const json::Json style = {{"task", "style_transform"}, {"mode", "style_concise_summary"}};
  const json::Json dictation = {{"task", "dictation"}};
  const json::Json noRawText = {{"doneWithoutRawText", true}};
  const json::Json doneAlone = {{"doneAlone", true}};
  const json::Json doneAloneNoRawText = {{"doneAlone", true}, {"doneWithoutRawText", true}};
  const json::Json streamedNoRawText = {{"doneWithoutFinal", true}, {"doneWithoutRawText", true}};
  struct Case {
    const char* name;
    std::string spoken;
    std::optional<json::Json> task;  // the interpret payload's, none for a final of the recognition alone
    json::Json script;               // the stand-in's options beside the text
    std::string final, provider, heard;
  };
  const std::vector<Case> cases = {
      {"translation of nothing", "", translation, {}, "", "tavik-asr-relay-empty", ""},
      {"style of nothing", "", style, {}, "", "tavik-asr-relay-empty", ""},
      {"translation of invisibles", "\u200B \u2060\uFEFF", translation, {}, "", "tavik-asr-relay-empty", ""},
      {"translation of nothing, no rawText", "", translation, noRawText, "", "tavik-asr-relay-empty", ""},
      {"translation of words, no rawText", "请把周报发给我", translation, noRawText, "[en-US] 请把周报发给我",
       "tavik-asr-relay", "请把周报发给我"},
      {"translation of a visible sign",
       "\u06DD",
       translation,
       {},
       "[en-US] \u06DD",
       "tavik-asr-relay",
       "\u06DD"},
      {"an invisible final", "\u200B\u200E", std::nullopt, {}, "", "tavik-asr-relay-empty", ""},
      // The words only in "done": what it says of them decides.
      {"translation of nothing, done alone", "", translation, doneAlone, "", "tavik-asr-relay-empty", ""},
      {"translation of words, done alone", "请把周报发给我", translation, doneAlone, "[en-US] 请把周报发给我",
       "tavik-asr-relay", "请把周报发给我"},
      {"translation of words, done alone, no rawText", "请把周报发给我", translation, doneAloneNoRawText,
       "[en-US] 请把周报发给我", "tavik-asr-relay", ""},
      // Partial transcripts came, blank ones too: they named the words, and a "done" naming none was made of
      // them.
      {"translation of invisibles streamed, no final, no rawText", "\u200B\u2060\u200B", translation,
       streamedNoRawText, "", "tavik-asr-relay-empty", ""},
      {"translation of words streamed, no final, no rawText", "请把周报发给我", translation,
       streamedNoRawText, "[en-US] 请把周报发给我", "tavik-asr-relay", "请把周报发给我"},
      // The service's text of words heard came back blank: its text task gave nothing, and the words are
      // kept for the turn, which tells it so (as the chunked route's task giving nothing).
      {"a cleaning that kept nothing of words heard",
       "请把周报发给我",
       dictation,
       {{"cloudText", ""}},
       "",
       "tavik-asr-relay-server-text-failed",
       "请把周报发给我"},
      {"a cleaning that kept nothing of words heard, done alone",
       "请把周报发给我",
       dictation,
       {{"doneAlone", true}, {"cloudText", ""}},
       "",
       "tavik-asr-relay-server-text-failed",
       "请把周报发给我"},
      {"a translation that came back blank",
       "请把周报发给我",
       translation,
       {{"cloudText", " "}},
       "",
       "tavik-asr-relay-server-text-failed",
       "请把周报发给我"},
  };
  int turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Json script = c.script.is_object() ? c.script : json::Json::object();
    script["charactersPerSecond"] = 40;
    queue(c.spoken, script);
    EXPECT_EQ(relayTurn(++turn, c.task), c.final);
    EXPECT_EQ(engine->provider(), c.provider);
    if (c.task) {
      EXPECT_EQ(engine->lastASRRelayRawTranscript(), c.heard);
    }
    const bool textTaskGaveNothing = c.provider == "tavik-asr-relay-server-text-failed";
    EXPECT_EQ(engine->lastASRRelayDiscardedTranscript(), textTaskGaveNothing ? c.heard : "");
    if (textTaskGaveNothing) {
      EXPECT_EQ(engine->lastASRRelayCloudTextStatus(), "empty");
    }
  }
}

}  // namespace
}  // namespace tavik
