#include "audio/speech_engine.h"

#include <cmath>

#include "audio/asr_capture_switches.h"
#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/turn_vocabulary.h"
#include "refine/llm_cleanup_model.h"
#include "refine/text_normalizer.h"

namespace tavik {

struct SpeechEngine::TapContext {
  std::weak_ptr<SpeechEngine> engine;
  bool chunked = false;
  std::weak_ptr<TavikChunkedNonstreamASRSession> session;
};

double bufferEndTimeMs(const platform::PCMBuffer& buffer, const platform::AudioTime& time) {
  const double rate = std::max(buffer.format().sampleRate, 1.0);
  const double durationMs = std::max(buffer.frameLength() / rate * 1000, 1.0);
  const double nowMs = platform::Clock::monotonic() * 1000;
  if (!time.isHostTimeValid()) return nowMs;
  const double hostSeconds = platform::secondsForHostTime(time.hostTime);
  const double nowSeconds = platform::secondsForHostTime(platform::currentHostTime());
  return nowMs - (nowSeconds - hostSeconds) * 1000 + durationMs;
}

SpeechEngine::Environment SpeechEngine::Environment::defaults() {
  Environment environment;
  environment.currentSession = [] { return TavikAccountSessionStore::shared().currentSession(); };
  environment.isPrimaryAccount = [] { return tavik::isPrimaryAccount(); };
  environment.cleanupModelRawValue = [] { return TavikLLMCleanupModel::current().rawValue(); };
  environment.microphones = MicrophoneSelection::platformDefault();
  return environment;
}

std::shared_ptr<SpeechEngine> SpeechEngine::create(Environment environment) {
  return std::make_shared<SpeechEngine>(Passkey{}, std::move(environment));
}

SpeechEngine::SpeechEngine(Passkey, Environment environment)
    : environment_(std::move(environment)), audioEngine_(std::make_unique<platform::AudioEngine>()) {}

// No lock: the last reference is gone, so nobody else holds or can take the engine's lock, and that release
// ordered every earlier use before this. The last reference may be the tap block's, dropped on the render
// thread inside a delivery (the node's delivery lock held): taking the engine's lock there would order the two
// locks against `removeTap`, called with the engine's lock held.
SpeechEngine::~SpeechEngine() {
  if (audioEngine_) audioEngine_->stop();
}

void SpeechEngine::setCallbacks(Callbacks callbacks) {
  inputMonitor_->setCallbacks({callbacks.onAudioInputActivity, callbacks.onRawRMS, callbacks.onLevel});
  auto installed = std::make_shared<const Callbacks>(std::move(callbacks));
  std::lock_guard lock(callbacksMutex_);
  callbacks_ = std::move(installed);
}

std::shared_ptr<const SpeechEngine::Callbacks> SpeechEngine::callbacks() {
  std::lock_guard lock(callbacksMutex_);
  return callbacks_;
}

void SpeechEngine::mark(const std::string& name) {
  const std::shared_ptr<const Callbacks> installed = callbacks();
  if (installed->onMark) installed->onMark(name);
}

void SpeechEngine::value(const std::string& key, const AnyValue& v) {
  const std::shared_ptr<const Callbacks> installed = callbacks();
  if (installed->onValue) installed->onValue(key, v);
}

#define TAVIK_TURN_READ(type, name, field) \
  type SpeechEngine::name() {              \
    std::lock_guard lock(turnMutex_);      \
    return field;                          \
  }
TAVIK_TURN_READ(std::string, provider, provider_)
TAVIK_TURN_READ(std::string, transcript, transcript_)
TAVIK_TURN_READ(std::string, asrTranscript, asrTranscript_)
TAVIK_TURN_READ(std::string, activeMicrophoneUID, activeMicrophoneUID_)
TAVIK_TURN_READ(std::string, activeMicrophoneName, activeMicrophoneName_)
TAVIK_TURN_READ(bool, lastASRRelayCloudTextApplied, lastASRRelayCloudTextApplied_)
TAVIK_TURN_READ(std::string, lastASRRelayRawTranscript, lastASRRelayRawTranscript_)
TAVIK_TURN_READ(std::string, lastASRRelayDiscardedTranscript, lastASRRelayDiscardedTranscript_)
TAVIK_TURN_READ(std::string, lastASRRelayCloudTextStatus, lastASRRelayCloudTextStatus_)
TAVIK_TURN_READ(std::optional<RecognitionFailure>, lastRecognitionFailure, lastRecognitionFailure_)
TAVIK_TURN_READ(TavikASRPipelineMode, activeASRPipelineMode, activeASRPipelineMode_)
TAVIK_TURN_READ(std::shared_ptr<TavikASRRelayClient>, asrRelay, asrRelay_)
TAVIK_TURN_READ(std::shared_ptr<TavikChunkedNonstreamASRSession>, chunkedASRSession, chunkedASRSession_)
TAVIK_TURN_READ(std::shared_ptr<FFmpegSpeechNormalizer>, asrSpeechNormalizer, asrSpeechNormalizer_)
#undef TAVIK_TURN_READ

bool SpeechEngine::recognitionFailedSoFar() {
  std::shared_ptr<TavikASRRelayClient> relay;
  std::shared_ptr<TavikChunkedNonstreamASRSession> chunked;
  {
    std::lock_guard lock(turnMutex_);
    relay = asrRelay_;
    chunked = chunkedASRSession_;
  }
  // Each waits on its own queue, none under the turn's lock.
  return (relay && relay->finishResult().recognitionFailure) || (chunked && chunked->hasFailedChunk());
}

bool SpeechEngine::audioTapInstalled() {
  std::lock_guard lock(engineMutex_);
  return audioTapInstalled_;
}

platform::Error SpeechEngine::captureError(const char* domain, int code, std::string message) {
  return platform::Error{domain, code, std::move(message)};
}

// --- Start ---

void SpeechEngine::tearDownRecognisers(const std::string& chunkedReason) {
  std::shared_ptr<TavikASRRelayClient> relay;
  std::shared_ptr<TavikChunkedNonstreamASRSession> session;
  std::shared_ptr<FFmpegSpeechNormalizer> normalizer;
  {
    std::lock_guard lock(turnMutex_);
    relay = std::move(asrRelay_);
    session = std::move(chunkedASRSession_);
    normalizer = std::move(asrSpeechNormalizer_);
    asrRelay_.reset();
    chunkedASRSession_.reset();
    asrSpeechNormalizer_.reset();
  }
  if (relay) relay->cancelRelay();
  if (session) session->cancel(chunkedReason);
  if (normalizer) normalizer->cancel();
  asrPCMDelay_.stop();
}

void SpeechEngine::resetPerTurnState() {
  {
    std::lock_guard lock(turnMutex_);
    asrEnhancer_ = AudioEnhancer{};
  }
  pcm16Resampler_.reset();
  inputMonitor_->reset();
  {
    std::lock_guard lock(audioInputBufferLock_);
    audioInputBufferCount_ = 0;
    audioInputLastBufferAtMs_ = 0;
  }
}

platform::Expected<SpeechAppliedMicrophone> SpeechEngine::applyMicrophone(platform::AudioInputNode& node,
                                                                          bool retry) {
  const MicrophoneSelection& microphones = environment_.microphones;
  std::optional<SpeechAppliedMicrophone> chosen =
      microphones.applySelection ? microphones.applySelection(node) : std::nullopt;
  const bool manual = microphones.isManualSelection && microphones.isManualSelection();
  auto availableDevices = [&] {
    std::string names;
    for (const std::string& name :
         microphones.listInputDeviceNames ? microphones.listInputDeviceNames() : std::vector<std::string>{}) {
      names += (names.empty() ? "" : ", ") + name;
    }
    return names;
  };
  if (retry && (!chosen || !chosen->applied)) {
    recordDiagnosticEvent(
        "microphone_retry_selection_unavailable", DiagnosticLevel::warning, std::nullopt,
        {{"mode", manual ? "manual" : "recommended"}, {"availableDevices", availableDevices()}});
    return captureError(kCaptureErrorDomain, 1006, "录音重试时没有可用的已选麦克风，请重新选择。");
  }
  if (!chosen) {
    value(turn_value::microphoneSelection, "unavailable");
    recordDiagnosticEvent(
        "microphone_selection_unavailable", DiagnosticLevel::warning, std::nullopt,
        {{"mode", manual ? "manual" : "recommended"}, {"availableDevices", availableDevices()}});
    return captureError(kCaptureErrorDomain, 1004,
                        manual ? "你手动选择的麦克风当前不可用，请重新选择。"
                               : "推荐模式没有找到可用的 Mac 内置麦克风，请手动选择一个麦克风。");
  }
  if (retry) return *chosen;
  value(turn_value::microphoneSelection, chosen->reason);
  value(turn_value::microphoneName, chosen->device.name);
  value(turn_value::microphoneUID, chosen->device.uid);
  value(turn_value::microphoneApplied, chosen->applied);
  value(turn_value::microphoneApplyMode, chosen->applyMode);
  if (!chosen->applied) {
    recordDiagnosticEvent(
        "microphone_selection_apply_blocked", DiagnosticLevel::warning, std::nullopt,
        {{"device", chosen->device.name}, {"reason", chosen->reason}, {"applyMode", chosen->applyMode}});
    return captureError(kCaptureErrorDomain, 1005,
                        "无法切换到 " + chosen->device.name + "，请重新选择麦克风。");
  }
  value(turn_value::microphoneBuiltIn, chosen->device.builtIn);
  debugLog("microphone selected name=" + chosen->device.name + " reason=" + chosen->reason +
           " applied=true applyMode=" + chosen->applyMode);
  return *chosen;
}

platform::Expected<void> SpeechEngine::startRecording(const std::vector<std::string>& hotwords,
                                                      const InputContext& context,
                                                      const std::optional<TavikAccountSession>& account) {
  const uint64_t turn = ++generation_;
  mark(turn_mark::speechStartEntry);
  const bool primary = environment_.isPrimaryAccount && environment_.isPrimaryAccount();
  const TavikASRPipelineMode mode = TavikASRPipelineMode::current(primary);
  const bool chunked = mode == TavikASRPipelineMode::chunkedNonstream;
  {
    std::lock_guard lock(turnMutex_);
    transcript_.clear();
    asrTranscript_.clear();
    activeMicrophoneUID_.clear();
    activeMicrophoneName_.clear();
    lastASRRelayRawTranscript_.clear();
    lastASRRelayCloudWordsUnnamed_ = false;
    lastASRRelayDiscardedTranscript_.clear();
    lastASRRelayCloudTextApplied_ = false;
    activeASRPipelineMode_ = mode;
    provider_ = chunked ? "tavik-asr-chunked-nonstream" : "tavik-asr-relay";
    lastASRRelayRequiresCloudText_ = false;
    lastASRRelayFinishSucceeded_ = false;
    lastASRRelayFinishReason_.clear();
    lastASRRelayCloudTextStatus_.clear();
    lastRecognitionFailure_.reset();
  }
  tearDownRecognisers("restart");
  resetPerTurnState();
  archive_.reset();

  std::optional<TavikAccountSession> session =
      sessionOfAccount(account, environment_.currentSession ? environment_.currentSession() : std::nullopt);
  if (!session) return captureError(kCaptureErrorDomain, 401, "请先登录 Tavik。");

  std::unique_lock engineLock(engineMutex_);
  platform::AudioInputNode* node = &audioEngine_->inputNode();
  if (audioEngine_->isRunning()) audioEngine_->stop();
  removeAudioTap(*node, "start");
  platform::Expected<SpeechAppliedMicrophone> microphone = applyMicrophone(*node, false);
  if (!microphone) return microphone.error();
  {
    std::lock_guard lock(turnMutex_);
    activeMicrophoneUID_ = microphone->device.uid;
    activeMicrophoneName_ = microphone->device.name;
  }
  const bool voiceProcessing = configureVoiceProcessing(*node, callbacks()->onValue);
  value(turn_value::audioEnhancement, captureFrontEndName(voiceProcessing, false));
  value(turn_value::audioFrontendMode, captureFrontEndName(voiceProcessing, false));
  value(turn_value::audioResampler, "av-audio-converter-high-quality");
  value(turn_value::asrEnhancerEnabled, false);
  platform::AudioFormat format = node->outputFormatForBus(0);
  value(turn_value::inputSampleRate, static_cast<int64_t>(format.sampleRate));
  const bool serverVAD = isASRServerVADEnabled();
  value(turn_value::asrRelayServerVADExperiment, serverVAD);

  const std::vector<std::string> cleaned = cleanedTermList(hotwords, kASRHotwordLimit);
  const std::string cleanupModel =
      primary && environment_.cleanupModelRawValue ? environment_.cleanupModelRawValue() : "";
  const std::string experimentKey = asrRelayExperimentKey(primary, cleanupModel);
  const std::string matchKey = asrHotwordKey(cleaned) + "\n" + experimentKey;
  std::string preview;
  for (size_t i = 0; i < cleaned.size() && i < 20; ++i) preview += (i ? ", " : "") + cleaned[i];
  value(turn_value::asrPipelineMode, std::string(mode.rawValue()));
  value(turn_value::chunkedASREnabled, chunked);
  value(turn_value::asrRelayExperimentKey, experimentKey);
  value(turn_value::doubaoNonstreamFinalClientSetting, primary ? "0" : "unavailable");
  value(turn_value::doubaoNonstreamFinalClientEnabled, false);
  value(turn_value::llmCleanupModelClientSetting, primary ? cleanupModel : "unavailable");
  value(turn_value::asrHotwordsPreparedCount, static_cast<int64_t>(cleaned.size()));
  value(turn_value::asrHotwordsPreparedPreview, preview);
  value(turn_value::asrContextPreparedKey, asrContextKey(context));
  value(turn_value::asrContextPreparedItems, static_cast<int64_t>(buildASRContextItems(context).size()));

  std::weak_ptr<TavikChunkedNonstreamASRSession> tapSession;
  if (chunked) {
    discardWarmASRRelay("chunked-nonstream-selected");
    auto chunkedSession = TavikChunkedNonstreamASRSession::create(
        *session, cleaned,
        environment_.chunkedEnvironment.value_or(TavikChunkedNonstreamASRSession::Environment::defaults()));
    std::weak_ptr<SpeechEngine> engine = weak();
    chunkedSession->setCallbacks({[engine, turn](const std::string& text, bool isFinal) {
                                    if (auto self = engine.lock(); self && self->isCurrent(turn))
                                      self->forwardTranscript(text, isFinal, true);
                                  },
                                  [engine](const std::string& name) {
                                    if (auto self = engine.lock()) self->mark(name);
                                  },
                                  [engine](const std::string& key, const AnyValue& v) {
                                    if (auto self = engine.lock()) self->value(key, v);
                                  }});
    {
      std::lock_guard lock(turnMutex_);
      chunkedASRSession_ = chunkedSession;
    }
    tapSession = chunkedSession;
    value(turn_value::asrRelayWarmReused, false);
    value(turn_value::asrRelaySessionMode, "disabled-chunked-nonstream");
    value(turn_value::ffmpegSpeechNormalizer, false);
    value(turn_value::ffmpegSpeechNormalizerDisabledReason, "chunked-nonstream-raw-pcm");
    value(turn_value::asrPCMDelayMs, 0);
    debugLog("speech provider=tavik-asr-chunked-nonstream sampleRate=16000");
  } else {
    engineLock.unlock();  // a warm relay's ready wait may run for up to 850 ms
    WarmRelay warm = takeWarmASRRelay(session->userID, matchKey);
    engineLock.lock();
    node = &audioEngine_->inputNode();
    std::shared_ptr<TavikASRRelayClient> relay = warm.relay;
    if (!relay) relay = makeRelay(*session, serverVAD, cleaned, context);
    installRecogniserForwarders(*relay);
    {
      std::lock_guard lock(turnMutex_);
      asrRelay_ = relay;
    }
    mark(turn_mark::asrRelayStart);
    if (!warm.reused) {
      value(turn_value::asrRelayWarmReused, false);
      relay->startRelay();
    } else {
      mark(turn_mark::asrRelayWarmReuse);
      value(turn_value::asrRelayWarmReused, true);
      value(turn_value::asrRelayWarmReadyAtStart, warm.reused);
      value(turn_value::asrRelayWarmAgeMs, warm.ageMs);
      value(turn_value::asrRelaySessionMode, "server-warm");
      relay->markWarmReused(warm.ageMs, warm.reused);
      debugLog("asr relay warm reused ready=true ageMs=" + std::to_string(warm.ageMs));
    }
    relay->queueStartConfig(context);
    value(turn_value::asrRelayStartAfterAudioEngine, false);
    value(turn_value::asrRelayStartBeforeAudioEngine, true);
    std::weak_ptr<TavikASRRelayClient> weakRelay = relay;
    auto sendToRelay = [weakRelay](const std::string& bytes) {
      if (auto target = weakRelay.lock()) target->enqueueAudio(bytes);
    };
    // The relay sends nothing but whole packets: one hop to it per packet instead of one per buffer, and the
    // timed release runs on the relay's state queue, so a packet goes from there straight to the socket.
    auto startDelayToRelay = [this, weakRelay, releaseQueue = relay->stateQueue()] {
      asrPCMDelay_.startPacketed(
          kPCMDelayMs, 16000, TavikASRRelayClient::kOutboundPacketBytes,
          [weakRelay](std::vector<std::string> buffers) {
            if (auto target = weakRelay.lock()) target->enqueueAudio(std::move(buffers));
          },
          releaseQueue);
    };
    if (!isFFmpegSpeechNormEnabled()) {
      value(turn_value::ffmpegSpeechNormalizer, false);
      value(turn_value::ffmpegSpeechNormalizerDisabledReason, kLiveStreamSafetyReason);
      startDelayToRelay();
    } else {
      auto normalizer = FFmpegSpeechNormalizer::create();
      if (!normalizer->start(16000, sendToRelay)) {
        value(turn_value::ffmpegSpeechNormalizer, false);
        startDelayToRelay();
      } else {
        {
          std::lock_guard lock(turnMutex_);
          asrSpeechNormalizer_ = normalizer;
        }
        value(turn_value::ffmpegSpeechNormalizer, true);
        value(turn_value::audioEnhancement, captureFrontEndName(voiceProcessing, true));
        value(turn_value::audioFrontendMode, captureFrontEndName(voiceProcessing, true));
        std::weak_ptr<FFmpegSpeechNormalizer> weakNormalizer = normalizer;
        asrPCMDelay_.start(kPCMDelayMs, 16000, [weakNormalizer](const std::string& bytes) {
          if (auto target = weakNormalizer.lock()) target->write(bytes);
        });
      }
    }
    value(turn_value::asrPCMDelayMs, kPCMDelayMs);
    debugLog("speech provider=tavik-asr-relay sampleRate=16000");
  }

  mark(turn_mark::audioTapInstallStart);
  platform::Expected<void> installed = installAudioTap(*node, format, "capture-start", chunked, tapSession);
  if (!installed) {
    value(turn_value::audioTapInstallRetried, true);
    if (audioEngine_->isRunning()) audioEngine_->stop();
    removeAudioTap(*node, "capture-tap-install-failed-old-engine");
    audioEngine_->reset();
    audioEngine_ = std::make_unique<platform::AudioEngine>();
    audioTapInstalled_ = false;
    debugLog("audio engine rebuilt reason=capture-tap-install-failed");
    recordDiagnosticEvent("audio_engine_rebuilt", DiagnosticLevel::info, std::nullopt,
                          {{"reason", "capture-tap-install-failed"}});
    node = &audioEngine_->inputNode();
    removeAudioTap(*node, "capture-retry");
    platform::Expected<SpeechAppliedMicrophone> retried = applyMicrophone(*node, true);
    if (!retried) {
      engineLock.unlock();
      tearDownRecognisers("capture-retry-microphone-unavailable");
      return retried.error();
    }
    {
      std::lock_guard lock(turnMutex_);
      activeMicrophoneUID_ = retried->device.uid;
      activeMicrophoneName_ = retried->device.name;
    }
    value(turn_value::microphoneRetrySelection, retried->reason);
    value(turn_value::microphoneRetryName, retried->device.name);
    value(turn_value::microphoneRetryApplied, retried->applied);
    value(turn_value::microphoneRetryApplyMode, retried->applyMode);
    const bool retryVoiceProcessing = configureVoiceProcessing(*node, callbacks()->onValue);
    format = node->outputFormatForBus(0);
    value(turn_value::inputSampleRateAfterRetry, static_cast<int64_t>(format.sampleRate));
    value(turn_value::audioEnhancementAfterRetry, captureFrontEndName(retryVoiceProcessing, false));
    value(turn_value::audioFrontendModeAfterRetry, captureFrontEndName(retryVoiceProcessing, false));
    installed = installAudioTap(*node, format, "capture-start-retry", chunked, tapSession);
    if (!installed) {
      // Nothing of this turn may stay behind a failed start: relay socket, chunked session, ffmpeg child
      // and the delay queue all end here.
      engineLock.unlock();
      tearDownRecognisers("capture-tap-install-failed");
      return installed.error();
    }
  }
  mark(turn_mark::audioTapInstallDone);
  mark(turn_mark::audioEnginePrepareStart);
  audioEngine_->prepare();
  mark(turn_mark::audioEnginePrepareDone);
  mark(turn_mark::audioEngineStartStart);
  platform::Expected<void> started = audioEngine_->start();
  if (!started) {
    removeAudioTap(audioEngine_->inputNode(), "audio-engine-start-failed");
    engineLock.unlock();
    notifyAudioInputStopped("audio-engine-start-failed");
    tearDownRecognisers("audio-engine-start-failed");
    return started.error();
  }
  mark(turn_mark::audioEngineStartDone);
  debugLog("speech started provider=" + provider());
  return {};
}

void SpeechEngine::installRecogniserForwarders(TavikASRRelayClient& relay) {
  std::weak_ptr<SpeechEngine> engine = weak();
  const uint64_t turn = generation();
  relay.setCallbacks({[engine, turn](const std::string& text, bool isFinal) {
                        if (auto self = engine.lock(); self && self->isCurrent(turn)) {
                          self->forwardTranscript(text, isFinal, false);
                        }
                      },
                      [engine](const std::string& name) {
                        if (auto self = engine.lock()) self->mark(name);
                      },
                      [engine](const std::string& key, const AnyValue& v) {
                        if (auto self = engine.lock()) self->value(key, v);
                      },
                      nullptr});
}

void SpeechEngine::forwardTranscript(const std::string& text, bool isFinal, bool chunked) {
  const std::string cleaned = TextNormalizer::cleanTranscript(text);
  if (!cleaned.empty()) {
    {
      std::lock_guard lock(turnMutex_);
      asrTranscript_ = cleaned;
      transcript_ = cleaned;
    }
    if (auto onTranscript = callbacks()->onTranscript) onTranscript(cleaned, isFinal);
  }
  if (isFinal) {
    debugLog(std::string(chunked ? "chunked asr final chars=" : "asr relay final chars=") +
             std::to_string(text::graphemeCount(cleaned)));
  }
}

// --- Tap ---

platform::Expected<void> SpeechEngine::installAudioTap(
    platform::AudioInputNode& node, const platform::AudioFormat& format, const std::string& reason,
    bool chunked, std::weak_ptr<TavikChunkedNonstreamASRSession> session) {
  TapContext context{weak(), chunked, std::move(session)};
  std::optional<platform::AudioException> exception = node.installTap(
      0, 1024, format, [context](const platform::PCMBuffer& buffer, const platform::AudioTime& when) {
        if (auto self = context.engine.lock()) self->handleTapBuffer(context, buffer, when);
      });
  if (exception) {
    audioTapInstalled_ = false;
    debugLog("audio tap install exception reason=" + reason + " error=" + exception->text());
    recordDiagnosticEvent("audio_tap_install_exception", DiagnosticLevel::error, std::nullopt,
                          {{"reason", reason},
                           {"error", exception->text()},
                           {"sampleRate", static_cast<int64_t>(std::llround(format.sampleRate))},
                           {"channels", static_cast<int64_t>(format.channelCount)}});
    return captureError(kCaptureAudioErrorDomain, 901, "麦克风启动失败，请再试一次。");
  }
  audioTapInstalled_ = true;
  return {};
}

void SpeechEngine::removeAudioTap(platform::AudioInputNode& node, const std::string& reason) {
  if (std::optional<platform::AudioException> exception = node.removeTap(0)) {
    debugLog("audio tap remove exception reason=" + reason + " error=" + exception->text());
    recordDiagnosticEvent("audio_tap_remove_exception", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", reason}, {"error", exception->text()}});
  }
  audioTapInstalled_ = false;
  // No buffer is on its way any more to send the level and activity reports still waiting.
  inputMonitor_->flush();
}

void SpeechEngine::handleTapBuffer(const TapContext& context, const platform::PCMBuffer& buffer,
                                   const platform::AudioTime& when) {
  recordInputBuffer(buffer);
  const double bufferEndMs = bufferEndTimeMs(buffer, when);
  std::string bytes = pcm16Resampler_.convert(buffer, 16000, std::llround(bufferEndMs));
  // Stamped with when their audio ended, which is before the buffer's end by what the converter holds back
  // (rounded once, so a stamp is never more than half a millisecond off).
  const int64_t endMs = std::llround(bufferEndMs - pcm16Resampler_.heldBackMs());
  archiveAudio(bytes, endMs);
  if (context.chunked) {
    if (auto session = context.session.lock()) session->append(bytes);
  } else {
    asrPCMDelay_.enqueue(std::move(bytes), endMs);
  }
  inputMonitor_->reportBuffer(buffer);
}

void SpeechEngine::recordInputBuffer(const platform::PCMBuffer& buffer) {
  int64_t count = 0;
  {
    std::lock_guard lock(audioInputBufferLock_);
    count = ++audioInputBufferCount_;
    audioInputLastBufferAtMs_ = monotonicMs();
  }
  if (count == 1) {
    mark(turn_mark::audioInputFirstBuffer);
    value(turn_value::audioInputFirstBufferFrames, static_cast<int64_t>(buffer.frameLength()));
    value(turn_value::audioInputFirstBufferSampleRate,
          static_cast<int64_t>(std::llround(buffer.format().sampleRate)));
    value(turn_value::audioInputFirstBufferChannels, static_cast<int64_t>(buffer.format().channelCount));
  } else if (count % 20 == 0) {
    value(turn_value::audioInputBufferCount, count);
  }
}

void SpeechEngine::archiveAudio(const std::string& bytes, int64_t endMs) {
  archive_.append(bytes, endMs);
}

std::optional<platform::Path> SpeechEngine::writeAudioArchive(const std::string& id,
                                                              const AudioArchive::ValueSink& onValue) {
  if (onValue) return archive_.write(id, onValue);
  return archive_.write(id, [this](const std::string& key, int64_t v) { value(key, v); });
}

}  // namespace tavik
