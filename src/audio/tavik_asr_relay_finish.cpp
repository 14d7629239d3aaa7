// The relay client's finish: the last packet, the catch-up delay before "finish", the finalize and not-ready
// waits, and the one completion per finish request.
#include <cmath>

#include "audio/tavik_asr_relay_client.h"
#include "base/text.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"

namespace tavik {

namespace {

int64_t truncatedMs(double seconds) {
  return static_cast<int64_t>(seconds * 1000.0 + 1e-9);
}

}  // namespace

ASRRelayFinishCatchup asrRelayFinishCatchup(int backlog, double readyAge) {
  ASRRelayFinishCatchup plan;
  if (backlog < 18) return plan;
  double target = 0;
  double maxDelay = 0;
  if (backlog <= 27) {
    const double t0 = 0.65 + 0.035 * backlog;
    const bool shortened = readyAge >= 0.75;
    // T0 reaches 1.45 s from a backlog of 23 on; the comparison allows for the sum's rounding.
    if (t0 >= 1.45 - 1e-9) {
      target = shortened ? 1.27 : 1.45;
    } else {
      target = shortened ? std::max(t0 - 0.18, 0.95) : t0;
    }
    maxDelay = shortened ? 0.65 : 0.85;
    plan.policy = shortened ? "mid-backlog-ready-age-shortened" : "mid-backlog-safe";
  } else {
    const bool shortened = readyAge >= 1.0;
    target = shortened ? 1.65 : 1.85;
    maxDelay = shortened ? 1.0 : 1.2;
    plan.policy = shortened ? "large-backlog-ready-age-shortened" : "large-backlog-safe";
  }
  plan.targetReadyAgeSeconds = target;
  plan.maxDelaySeconds = maxDelay;
  plan.delaySeconds = std::min(maxDelay, std::max(target - readyAge, 0.0));
  if (plan.delaySeconds < 0.05) plan.delaySeconds = 0;
  return plan;
}

std::optional<int64_t> interpretPayloadRecordingMs(const json::Json& payload) {
  if (!payload.is_object() || !payload.contains("recordingMs")) return std::nullopt;
  const json::Json& value = payload["recordingMs"];
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double ms = value.get<double>();
    if (!std::isfinite(ms)) return 0;
    return static_cast<int64_t>(std::clamp(ms, -9.2e18, 9.2e18));
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return 0;
    int64_t ms = 0;
    for (; at < text.size(); ++at) {
      if (text[at] < '0' || text[at] > '9') return 0;
      if (ms > (INT64_MAX - 9) / 10) return 0;
      ms = ms * 10 + (text[at] - '0');
    }
    return negative ? -ms : ms;
  }
  return std::nullopt;
}

double asrRelayFinalizeWaitSeconds(const std::optional<ASRInterpretPayload>& payload, bool doubaoEnabled,
                                   int backlog, bool warmReused) {
  if (payload) {
    std::optional<int64_t> recordingMs = interpretPayloadRecordingMs(payload->fields);
    return recordingMs && *recordingMs >= 60000 ? 45.0 : 18.0;
  }
  if (doubaoEnabled) return 9.0;
  if (backlog < 28 && (backlog != 0 || !warmReused)) return backlog < 12 ? 4.8 : 5.6;
  return 5.2;
}

void TavikASRRelayClient::finishRelay(FinishCompletion completion) {
  if (isCancelled_) {
    finishReason_ = "cancelled-before-finish";
    value(turn_value::asrRelayFinalizeCompletionReason, finishReason_);
    platform::DispatchQueue::main().async([completion, text = currentTextOnQueue()] {
      if (completion) completion(text);
    });
    return;
  }
  isFinishing_ = true;
  didCompleteFinish_ = false;
  didSendFinish_ = false;
  cloudTextApplied_ = false;
  cloudRawText_.clear();
  cloudWordsUnnamed_ = false;
  cloudTextStatus_.clear();
  finishReason_.clear();
  finishSucceeded_ = false;
  const int generation = ++finishGeneration_;
  value(turn_value::asrRelayFinishTargetBytes, audioWatermarkBytes_);
  value(turn_value::asrRelayFinishTargetChunks, audioWatermarkChunks_);
  flushOutboundRemainder("finish");
  if (audioWatermarkDroppedBytes_ > 0) {
    value(turn_value::asrRelayWatermarkDroppedBytes, audioWatermarkDroppedBytes_);
    value(turn_value::asrRelayWatermarkDroppedChunks, audioWatermarkDroppedChunks_);
  }
  finishCompletion_ = std::move(completion);
  mark(turn_mark::asrRelayFinishStart);
  if (sessionConfigured_) return scheduleFinish(generation);
  value(turn_value::asrRelayFinishDeferredUntilReady, true);
  value(turn_value::asrRelayNotReadyMaxWaitMs, truncatedMs(kASRRelayNotReadyMaxWaitSeconds));
  notReadyTimer_ = armTimer(kASRRelayNotReadyMaxWaitSeconds, [generation](TavikASRRelayClient& self) {
    if (generation == self.finishGeneration_ && !self.didSendFinish_ && !self.didCompleteFinish_) {
      self.noteRecognitionFailure({RecognitionFailure::Kind::readyTimedOut, 0, "no ready after the stop"});
      self.completeFinish(generation, "not-ready-timeout", false);
    }
  });
}

void TavikASRRelayClient::flushOutboundRemainder(const std::string& reason) {
  std::string remainder = outboundPacketAggregator_.takeRemainder();
  if (remainder.empty()) return;
  ++outboundFlushPackets_;
  ++outboundPackets_;
  value(turn_value::asrRelayOutboundFlushReason, reason);
  value(turn_value::asrRelayOutboundFlushBytes, static_cast<int64_t>(remainder.size()));
  value(turn_value::asrRelayOutboundPackets, outboundPackets_);
  value(turn_value::asrRelayOutboundFlushPackets, outboundFlushPackets_);
  sendPacket(std::move(remainder));
}

void TavikASRRelayClient::scheduleFinish(int generation) {
  if (didSendFinish_ || didCompleteFinish_) return;
  // "ready" has come: the finish follows the normal schedule from here, so the not-ready limit no longer
  // applies (a late "ready" with a large backlog would otherwise lose a turn whose audio was all sent).
  if (notReadyTimer_) {
    notReadyTimer_->cancel();
    notReadyTimer_.reset();
  }
  const double delay = finishCatchupDelay();
  if (delay <= 0) return sendFinish(generation);
  mark(turn_mark::asrRelayFinishCatchupStart);
  value(turn_value::asrRelayFinishCatchupDelayMs, truncatedMs(delay));
  armTimer(delay, [generation](TavikASRRelayClient& self) {
    if (generation == self.finishGeneration_ && self.isFinishing_ && !self.didSendFinish_ &&
        !self.didCompleteFinish_) {
      self.mark(turn_mark::asrRelayFinishCatchupDone);
      self.sendFinish(generation);
    }
  });
}

double TavikASRRelayClient::finishCatchupDelay() {
  if (!sessionConfiguredAt_) return 0;
  const double readyAge = std::max(0.0, platform::Clock::monotonic() - *sessionConfiguredAt_);
  const int backlog = pendingFlushBuffersAtReady_;
  value(turn_value::asrRelayReadyAgeAtFinishMs, truncatedMs(readyAge));
  value(turn_value::asrRelayPendingFlushBuffersAtReady, backlog);
  ASRRelayFinishCatchup plan = asrRelayFinishCatchup(backlog, readyAge);
  if (plan.policy.empty()) return 0;
  value(turn_value::asrRelayFinishCatchupPolicy, plan.policy);
  value(turn_value::asrRelayFinishCatchupTargetReadyAgeMs, truncatedMs(plan.targetReadyAgeSeconds));
  value(turn_value::asrRelayFinishCatchupMaxDelayMs, truncatedMs(plan.maxDelaySeconds));
  return plan.delaySeconds;
}

void TavikASRRelayClient::sendFinish(int generation) {
  if (didSendFinish_) return;
  didSendFinish_ = true;
  mark(turn_mark::asrRelayFinishSent);
  const double wait =
      asrRelayFinalizeWaitSeconds(finishInterpretPayload_, doubaoNonstreamFinalEnabledFromServer_,
                                  pendingFlushBuffersAtReady_, wasWarmReusedForTurn_);
  value(turn_value::asrRelayMaxFinalizeWaitMs, static_cast<int64_t>(std::llround(wait * 1000)));
  size_t termsLeftOut = 0;
  sendControlText(encodeASRFinishMessage(audioWatermarkBytes_, audioWatermarkChunks_, finishInterpretPayload_,
                                         &termsLeftOut));
  if (termsLeftOut > 0) {
    debugLog("asr relay finish fitted to " + std::to_string(platform::ServiceLimits::maxRelayMessageBytes) +
             " bytes: dictionary terms left out=" + std::to_string(termsLeftOut));
  }
  armTimer(wait, [generation](TavikASRRelayClient& self) {
    // The service took the audio and never answered: with no text by now the recognition failed, and the
    // turn says so rather than "nothing recognised" (a turn with text keeps it, offered as unconfirmed).
    if (generation == self.finishGeneration_ && !self.didCompleteFinish_)
      self.noteRecognitionFailure({RecognitionFailure::Kind::answerTimedOut, 0, "no answer to the finish"});
    self.completeFinish(generation, "hard-timeout", false);
  });
}

void TavikASRRelayClient::completeFinish(std::optional<int> generation, const std::string& reason,
                                         bool success) {
  if ((generation && *generation != finishGeneration_) || didCompleteFinish_) return;
  didCompleteFinish_ = true;
  finishReason_ = reason;
  finishSucceeded_ = success;
  mark(turn_mark::asrRelayFinishComplete);
  value(turn_value::asrRelayFinalizeCompletionReason, reason);
  value(turn_value::asrRelayFinishSucceeded, success);
  value(turn_value::asrRelayStrictServerTextRequired, finishInterpretPayload_.has_value());
  std::string text = success ? currentTextOnQueue() : std::string();
  value(turn_value::asrRelayFinishTranscriptChars, static_cast<int64_t>(text::graphemeCount(text)));
  // Nothing of this request may fire any more.
  disarmTimers();
  FinishCompletion completion = std::move(finishCompletion_);
  finishCompletion_ = nullptr;
  if (!completion) return;  // a "done" before any finish request: only the outcome is recorded
  platform::DispatchQueue::main().async(
      [completion = std::move(completion), text = std::move(text)] { completion(text); });
}

std::shared_ptr<platform::WorkItem> TavikASRRelayClient::armTimer(
    double seconds, std::function<void(TavikASRRelayClient&)> work) {
  std::weak_ptr<TavikASRRelayClient> weak = weak_from_this();
  auto item = platform::WorkItem::make([weak, work = std::move(work)] {
    if (auto self = weak.lock()) self->onState(work);
  });
  timers_.push_back(item);
  platform::DispatchQueue::main().asyncAfter(seconds, item);
  return item;
}

void TavikASRRelayClient::disarmTimers() {
  for (const auto& timer : timers_) timer->cancel();
  timers_.clear();
  notReadyTimer_.reset();
}

}  // namespace tavik
