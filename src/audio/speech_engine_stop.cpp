// The end of a capture: stop (one cut-off, the drain), finish (the microphone released, the converter's tail,
// the recogniser asked to finish), cancel, and the end-of-speech decision that yields the turn's one final
// transcript and provider tag.
#include "audio/speech_engine.h"

#include "audio/wav_data.h"
#include "base/text.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/turn_vocabulary.h"
#include "refine/text_normalizer.h"

namespace tavik {

FileASRFallbackCheck checkFileASRFallbackAudio(size_t pcmBytes) {
  if (pcmBytes == 0) return {"no-audio", 0};
  const auto durationMs = static_cast<int64_t>(static_cast<double>(pcmBytes) / 2 / 16000 * 1000);
  if (durationMs < SpeechEngine::kFileASRFallbackMinDurationMs) return {"audio-too-short", durationMs};
  return {std::nullopt, durationMs};
}

void SpeechEngine::stopRecording(const InputContext& context,
                                 std::optional<ASRInterpretPayload> interpretPayload,
                                 double tailCaptureSeconds, StopCompletion completion) {
  const uint64_t turn = generation();
  const double tail = std::max(tailCaptureSeconds, 0.0);
  // The cut on the monotonic clock, where the buffers' end times are; the record dates it on the wall clock.
  const int64_t cutoffMs = monotonicMs();
  const int64_t cutoffDateMs = platform::Clock::nowMs();
  const auto tailMs = static_cast<int64_t>(tail * 1000);
  mark(turn_mark::tailCaptureStart);
  value(turn_value::tailCaptureTargetMs, tailMs);
  value(turn_value::audioCutoffMs, cutoffDateMs);
  value(turn_value::asrCutoffSafetyMs, 0);
  value(turn_value::asrFlushCutoffMs, cutoffDateMs);
  archive_.setCutoff(cutoffMs);
  debugLog("speech stop cutoff tailCaptureMs=" + std::to_string(tailMs) +
           " cutoffMs=" + std::to_string(cutoffDateMs) + " audioClockCutoffMs=" + std::to_string(cutoffMs));
  mark(turn_mark::tailCaptureDone);
  std::shared_ptr<TavikASRRelayClient> relay = asrRelay();
  if (!relay)
    return finishCapture(turn, cutoffMs, context, std::move(interpretPayload), std::move(completion));
  asrPCMDelay_.beginCutoff();
  const bool ready = relay->sessionConfigured();
  const double delay = ready ? kCutoffDrainReadyDelay : kCutoffDrainDelay;
  value(turn_value::cutoffDrainPolicy, ready ? "relay-ready-short" : "relay-not-ready-safe");
  mark(turn_mark::cutoffDrainStart);
  const auto delayMs = static_cast<int64_t>(std::llround(delay * 1000));
  value(turn_value::cutoffDrainTargetMs, delayMs);
  debugLog("speech cutoff drain start targetMs=" + std::to_string(delayMs));
  std::weak_ptr<SpeechEngine> engine = weak();
  platform::DispatchQueue::main().asyncAfter(
      delay, [engine, turn, cutoffMs, context, payload = std::move(interpretPayload),
              completion = std::move(completion)]() mutable {
        if (auto self = engine.lock())
          self->finishAfterDrain(turn, cutoffMs, context, std::move(payload), std::move(completion), 0);
      });
}

void SpeechEngine::finishAfterDrain(uint64_t turn, int64_t cutoffMs, const InputContext& context,
                                    std::optional<ASRInterpretPayload> interpretPayload,
                                    StopCompletion completion, double extended) {
  if (!isCurrent(turn)) return completion("");
  // A microphone whose buffers are longer than the drain (64 ms at 16 kHz) may not yet have delivered the
  // buffer that holds the cut-off: finishing now would lose the audio before it.
  int64_t count = 0;
  int64_t lastAt = 0;
  {
    std::lock_guard lock(audioInputBufferLock_);
    count = audioInputBufferCount_;
    lastAt = audioInputLastBufferAtMs_;
  }
  if (count > 0 && lastAt < cutoffMs + kCutoffCapturedMarginMs && extended < kCutoffDrainMaxExtension) {
    std::weak_ptr<SpeechEngine> engine = weak();
    platform::DispatchQueue::main().asyncAfter(
        kCutoffDrainPollDelay,
        [engine, turn, cutoffMs, context, extended, payload = std::move(interpretPayload),
         completion = std::move(completion)]() mutable {
          if (auto self = engine.lock())
            self->finishAfterDrain(turn, cutoffMs, context, std::move(payload), std::move(completion),
                                   extended + kCutoffDrainPollDelay);
        });
    return;
  }
  mark(turn_mark::cutoffDrainDone);
  finishCapture(turn, cutoffMs, context, std::move(interpretPayload), std::move(completion));
}

void SpeechEngine::finishCapture(uint64_t turn, int64_t cutoffMs, const InputContext& context,
                                 std::optional<ASRInterpretPayload> interpretPayload,
                                 StopCompletion completion) {
  (void)context;
  mark(turn_mark::audioStopStart);
  int64_t count = 0;
  int64_t lastAt = 0;
  {
    std::lock_guard lock(audioInputBufferLock_);
    count = audioInputBufferCount_;
    lastAt = audioInputLastBufferAtMs_;
  }
  value(turn_value::audioInputBufferCount, count);
  value(turn_value::audioInputLastBufferAgeMs, lastAt < 1 ? int64_t{-1} : monotonicMs() - lastAt);
  releaseAudioInput("finish");
  mark(turn_mark::audioStopDone);
  notifyAudioInputStopped("finish");

  std::shared_ptr<TavikASRRelayClient> relay;
  std::shared_ptr<TavikChunkedNonstreamASRSession> session;
  {
    std::lock_guard lock(turnMutex_);
    relay = asrRelay_;
    session = chunkedASRSession_;
  }
  if (!relay && !session) return decideFinalTranscript(completion);
  std::weak_ptr<SpeechEngine> engine = weak();
  if (!relay) {
    ResamplerTail drained = pcm16Resampler_.finish();
    value(turn_value::audioResamplerFinalFlushBytes, static_cast<int64_t>(drained.bytes.size()));
    if (!drained.bytes.empty()) {
      archiveAudio(drained.bytes, drained.endMs.value_or(cutoffMs));
      session->append(drained.bytes);
    }
    session->requestFinalize([engine, turn, completion](const std::string& text, bool whole,
                                                        const std::optional<RecognitionFailure>& failure) {
      if (auto self = engine.lock()) self->handleChunkedFinish(turn, text, whole, failure, completion);
    });
    return;
  }
  relay->setFinishInterpretPayload(std::move(interpretPayload));
  ResamplerTail drained = pcm16Resampler_.finish();
  value(turn_value::audioResamplerFinalFlushBytes, static_cast<int64_t>(drained.bytes.size()));
  if (!drained.bytes.empty()) {
    // The tail is the end of the audio the converter was given, placed by its own end time: the cut-off
    // keeps what of it lies before the cut and drops the rest, as it does with every other chunk.
    const int64_t tailEndMs = drained.endMs.value_or(cutoffMs);
    archiveAudio(drained.bytes, tailEndMs);
    asrPCMDelay_.enqueue(drained.bytes, tailEndMs);
  }
  mark(turn_mark::asrFinalizeStart);
  mark(turn_mark::asrCutoffFlushStart);
  asrPCMDelay_.cutOff(cutoffMs,
                      [engine, turn, relay, completion](int full, int trimmed, int dropped, int bytes) {
                        if (auto self = engine.lock())
                          self->handleCutoffFlush(turn, relay, full, trimmed, dropped, bytes, completion);
                      });
}

void SpeechEngine::releaseAudioInput(const std::string& reason) {
  {
    std::lock_guard lock(engineMutex_);
    platform::AudioInputNode& node = audioEngine_->inputNode();
    if (audioEngine_->isRunning()) audioEngine_->stop();
    removeAudioTap(node, reason);
    audioEngine_->reset();
    audioEngine_ = std::make_unique<platform::AudioEngine>();
    audioTapInstalled_ = false;
  }
  debugLog("audio input released reason=" + reason);
  recordDiagnosticEvent("audio_input_released", DiagnosticLevel::info, std::nullopt, {{"reason", reason}});
}

void SpeechEngine::notifyAudioInputStopped(const std::string& reason) {
  value(turn_value::audioInputStoppedReason, reason);
  std::weak_ptr<SpeechEngine> engine = weak();
  platform::DispatchQueue::main().async([engine] {
    auto self = engine.lock();
    if (!self) return;
    if (auto onStopped = self->callbacks()->onAudioInputStopped) onStopped();
  });
}

void SpeechEngine::cancelCapture() {
  ++generation_;
  releaseAudioInput("cancel");
  notifyAudioInputStopped("cancel");
  tearDownRecognisers("cancel");
  resetPerTurnState();
  {
    std::lock_guard lock(turnMutex_);
    activeMicrophoneUID_.clear();
    activeMicrophoneName_.clear();
    transcript_.clear();
    asrTranscript_.clear();
    lastASRRelayDiscardedTranscript_.clear();
  }
  debugLog("speech capture cancelled");
}

// --- End of speech ---

void SpeechEngine::handleCutoffFlush(uint64_t turn, std::shared_ptr<TavikASRRelayClient> relay, int full,
                                     int trimmed, int dropped, int bytes, StopCompletion completion) {
  if (!isCurrent(turn)) return completion("");
  mark(turn_mark::asrCutoffFlushDone);
  value(turn_value::asrCutoffFlushFullBuffers, full);
  value(turn_value::asrCutoffFlushTrimmedBuffers, trimmed);
  value(turn_value::asrCutoffFlushDroppedBuffers, dropped);
  value(turn_value::asrCutoffFlushBytes, bytes);
  std::weak_ptr<SpeechEngine> engine = weak();
  auto finishRelay = [engine, turn, relay, completion] {
    // The relay keeps this completion until its finish ends: holding the relay from here would keep it,
    // its socket and everything the socket reaches alive for good when that finish never ends (the app quit).
    // While the turn is current the engine holds the relay; once it is gone the turn has moved on.
    std::weak_ptr<TavikASRRelayClient> weakRelay = relay;
    relay->finish([engine, turn, weakRelay, completion](const std::string& text) {
      auto self = engine.lock();
      if (!self) return;
      auto relay = weakRelay.lock();
      if (!relay) return completion("");
      self->handleRelayFinish(turn, relay, text, completion);
    });
  };
  if (std::shared_ptr<FFmpegSpeechNormalizer> normalizer = asrSpeechNormalizer()) {
    mark(turn_mark::ffmpegSpeechNormalizerFinishStart);
    normalizer->finish([engine, finishRelay] {
      if (auto self = engine.lock()) self->mark(turn_mark::ffmpegSpeechNormalizerFinishDone);
      finishRelay();
    });
    return;
  }
  finishRelay();
}

void SpeechEngine::handleRelayFinish(uint64_t turn, const std::shared_ptr<TavikASRRelayClient>& relay,
                                     const std::string& text, StopCompletion completion) {
  // The finish of a turn that was cancelled or replaced answers its own stop only.
  if (!isCurrent(turn)) return completion("");
  TavikASRRelayClient::FinishResult result = relay->finishResult();
  {
    std::lock_guard lock(turnMutex_);
    lastASRRelayCloudTextApplied_ = result.cloudTextApplied;
    lastASRRelayRawTranscript_ = TextNormalizer::cleanTranscript(result.cloudRawText);
    lastASRRelayCloudWordsUnnamed_ = result.cloudWordsUnnamed;
    lastASRRelayRequiresCloudText_ = result.requiresCloudText;
    lastASRRelayFinishSucceeded_ = result.finishSucceeded;
    lastASRRelayFinishReason_ = result.finishReason;
    lastASRRelayCloudTextStatus_ = result.cloudTextStatus;
    // A finish the relay answered is no failure, whatever was noted around it.
    lastRecognitionFailure_ = result.finishSucceeded ? std::nullopt : result.recognitionFailure;
    if (!text::trim(text).empty()) {
      asrTranscript_ = result.cloudTextApplied ? TextNormalizer::normalizeLineWhitespace(text)
                                               : TextNormalizer::cleanTranscript(text);
    } else if (!result.finishSucceeded && !result.cloudTextStatus.empty() && text::isBlank(asrTranscript_)) {
      // A "done" without the service's text still names the words heard, also when they came in it alone
      // (none streamed before): they stand for the turn, which offers them or says the text task failed.
      asrTranscript_ = lastASRRelayRawTranscript_;
    }
  }
  mark(turn_mark::asrFinalizeDone);
  decideFinalTranscript(completion);
}

void SpeechEngine::handleChunkedFinish(uint64_t turn, const std::string& text, bool whole,
                                       const std::optional<RecognitionFailure>& failure,
                                       StopCompletion completion) {
  if (!isCurrent(turn)) return completion("");
  const std::string cleaned = TextNormalizer::cleanTranscript(text);
  const bool gap = !cleaned.empty() && !whole;
  // No text and a chunk failed or never answered: the service was not heard out, which is no silence. Text
  // around a failed chunk is heard words, offered whole or not.
  const bool failed = cleaned.empty() && failure.has_value();
  std::string provider;
  {
    std::lock_guard lock(turnMutex_);
    asrTranscript_ = cleaned;
    transcript_ = gap ? std::string() : cleaned;
    lastASRRelayDiscardedTranscript_ = gap ? cleaned : std::string();
    // Also beside a text with a gap: that text is offered, or, where nothing can be offered, the failure told.
    if (!whole) lastRecognitionFailure_ = failure;
    if (!cleaned.empty() || failed) {
      provider_ = failed ? "tavik-asr-chunked-nonstream-failed"
                  : gap  ? "tavik-asr-chunked-nonstream-incomplete"
                         : "tavik-asr-chunked-nonstream";
      chunkedASRSession_.reset();
    }
    provider = provider_;
  }
  if (failed) {
    value(turn_value::recognitionFailure, failure->label());
    debugLog("speech stopped provider=" + provider + " recognition failed: " + failure->label() + " " +
             failure->detail);
    return completion("");
  }
  if (gap) {
    // Words of the failed chunk are missing somewhere in it: never pasted as the recording, only offered.
    debugLog("speech stopped provider=" + provider +
             " incomplete chars=" + std::to_string(text::graphemeCount(cleaned)));
    return completion("");
  }
  if (!cleaned.empty()) {
    debugLog("speech stopped provider=" + provider +
             " chars=" + std::to_string(text::graphemeCount(cleaned)));
    return completion(cleaned);
  }
  value(turn_value::chunkedASRFallbackToFileASR, true);
  value(turn_value::chunkedASRFallbackReason, "empty-chunked-transcript");
  debugLog("chunked asr empty; falling back to file asr");
  decideFinalTranscript(completion);
}

SpeechEngine::Selection SpeechEngine::selectRelayTranscript(const std::shared_ptr<TavikASRRelayClient>& relay,
                                                            const std::string& text) {
  if (text::trim(text).empty()) return {true, "empty-relay-text"};
  if (!relay) return {false, "no-relay"};
  const std::string reason = relay->finishReason();
  const bool hadFinal = relay->hasFinalText();
  value(turn_value::asrRelayHadFinalTranscript, hadFinal);
  value(turn_value::asrRelayFinishReasonAtTextSelection, reason.empty() ? "unknown" : reason);
  if (hadFinal) return {false, reason.empty() ? "final-transcript" : reason};
  return {true, reason.empty() ? "missing-final-event" : reason};
}

void SpeechEngine::dropRelayAndNormalizer() {
  std::shared_ptr<TavikASRRelayClient> relay;
  std::shared_ptr<FFmpegSpeechNormalizer> normalizer;
  {
    std::lock_guard lock(turnMutex_);
    relay = std::move(asrRelay_);
    normalizer = std::move(asrSpeechNormalizer_);
    asrRelay_.reset();
    asrSpeechNormalizer_.reset();
  }
  if (relay) relay->cancelRelay();
  if (normalizer) normalizer->cancel();
}

void SpeechEngine::decideFinalTranscript(const StopCompletion& completion) {
  std::shared_ptr<TavikASRRelayClient> relay;
  std::string text;
  bool strictFailed = false;
  std::string strictReason;
  std::string cloudStatus;
  {
    std::lock_guard lock(turnMutex_);
    relay = asrRelay_;
    text = lastASRRelayCloudTextApplied_ ? TextNormalizer::normalizeLineWhitespace(asrTranscript_)
                                         : TextNormalizer::cleanTranscript(asrTranscript_);
    strictFailed = relay && lastASRRelayRequiresCloudText_ && !lastASRRelayFinishSucceeded_;
    // The text to decide on is what was heard: a text nobody can read is none, and so is the service's text
    // made from no words (a translation's or a style's answer for nothing: "[en-US]"), which no turn may
    // take for its words. A "done" alone that names no words says nothing of them: its text stands (the
    // history's raw text is then that text).
    const bool heardNothing = lastASRRelayCloudTextApplied_ && !lastASRRelayCloudWordsUnnamed_ &&
                              text::isBlank(lastASRRelayRawTranscript_);
    if (text::isBlank(text) || heardNothing) text.clear();
    strictReason = lastASRRelayFinishReason_.empty() ? "server-text-not-applied" : lastASRRelayFinishReason_;
    cloudStatus = lastASRRelayCloudTextStatus_.empty() ? "unknown" : lastASRRelayCloudTextStatus_;
  }
  const auto chars = static_cast<int64_t>(text::graphemeCount(text));
  auto finishWith = [&](const std::string& provider, const std::string& transcript) {
    {
      std::lock_guard lock(turnMutex_);
      provider_ = provider;
      transcript_ = transcript;
      // Streamed text refused as the final one is never pasted, but kept for the turn: the result side
      // offers it for copying.
      lastASRRelayDiscardedTranscript_ = transcript.empty() ? text : std::string();
    }
    dropRelayAndNormalizer();
  };
  if (strictFailed) {
    value(turn_value::asrRelayStrictServerTextRequired, true);
    value(turn_value::asrRelayStrictServerTextFailed, true);
    value(turn_value::asrRelayStrictServerTextFailureReason, strictReason);
    value(turn_value::asrRelayStrictServerCloudTextStatus, cloudStatus);
    finishWith("tavik-asr-relay-server-text-failed", "");
    debugLog("speech stopped provider=tavik-asr-relay-server-text-failed strictServerTextFailed reason=" +
             strictReason + " rawChars=" + std::to_string(chars));
    return completion("");
  }
  const Selection selection = selectRelayTranscript(relay, text);
  if (!selection.unsafe) {
    finishWith("tavik-asr-relay", text);
    debugLog("speech stopped provider=tavik-asr-relay chars=" + std::to_string(chars));
    return completion(text);
  }
  const std::string provider = text.empty() ? "tavik-asr-relay-empty" : "tavik-asr-relay-unsafe-discarded";
  // The file fallback is considered and refused: only its decision is recorded.
  const std::string pcm = archive_.joined();
  const FileASRFallbackCheck check = checkFileASRFallbackAudio(pcm.size());
  const int64_t durationMs = check.durationMs;
  if (check.skippedReason) {
    value(turn_value::asrFileFallbackSkippedReason, *check.skippedReason);
    if (pcm.size() > 0) value(turn_value::asrFileFallbackAudioDurationMs, durationMs);
  } else {
    if (platform::Expected<std::string> wav = wavData(pcm)) {
      value(turn_value::asrFileFallbackDisabled, true);
      value(turn_value::asrFileFallbackDisabledReason, selection.reason);
      value(turn_value::asrFileFallbackDisabledAudioBytes, static_cast<int64_t>(wav->size()));
      value(turn_value::asrFileFallbackDisabledAudioDurationMs, durationMs);
      finishWith(provider, "");
      debugLog("speech stopped provider=" + provider + " fileFallbackDisabled reason=" + selection.reason +
               " rawChars=" + std::to_string(chars));
      return completion("");
    }
  }
  value(turn_value::asrUnsafeRelayTextDiscarded, true);
  value(turn_value::asrUnsafeRelayTextDiscardedReason, selection.reason);
  value(turn_value::asrUnsafeRelayTextDiscardedChars, chars);
  finishWith(provider, "");
  debugLog("speech stopped provider=" + provider + " discardedUnsafeRelayChars=" + std::to_string(chars) +
           " reason=" + selection.reason);
  completion("");
}

}  // namespace tavik
