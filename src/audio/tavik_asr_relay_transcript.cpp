// The relay client's text state: partial and final transcripts, the "done" message with its cloud text,
// timing and accounting, server errors and diagnostics.
#include "audio/tavik_asr_relay_client.h"
#include "base/text.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"

namespace tavik {

std::string camelKeyComponent(std::string_view word) {
  std::string result;
  bool startOfPiece = true;
  for (const std::string& character : text::graphemes(word)) {
    const std::u32string scalars = text::toCodePoints(character);
    const char32_t first = scalars.empty() ? 0 : scalars.front();
    if (!(text::isLetter(first) || text::isNumber(first))) {
      startOfPiece = true;
      continue;
    }
    result += startOfPiece ? text::uppercase(character) : character;
    startOfPiece = false;
  }
  return result.empty() ? "Unknown" : result;
}

std::string mergedRelayText(std::string_view incoming, std::string_view current) {
  // A text nobody can read (white space, zero-width and other invisible characters) is no text.
  std::string trimmed = text::trim(incoming);
  return text::isBlank(trimmed) ? text::trim(current) : trimmed;
}

std::string TavikASRRelayClient::currentTextOnQueue() const {
  std::string final = text::trim(finalText_);
  return text::isBlank(final) ? text::trim(latestText_) : final;
}

bool TavikASRRelayClient::hasFinalTextOnQueue() const {
  return !text::isBlank(finalText_);
}

void TavikASRRelayClient::handleRelayTranscript(const ASRRelayTranscriptMessage& message) {
  // What the recognition gave before this message: the words a "done" carrying the service's text was made
  // from, when it does not name them itself.
  const std::string heardBefore = currentTextOnQueue();
  // Any transcript, a blank partial too, says what was heard so far: a "done" after it is not alone.
  if (!message.isDone()) transcriptReceived_ = true;
  if (message.isFinal && !message.isDone()) finalTookBackWords_ = text::isBlank(message.text);
  std::string t = mergedRelayText(message.text, heardBefore);
  if (t.empty() && !message.isFinal) return;
  if (!t.empty()) latestText_ = t;
  value(turn_value::asrRelayLastEventType, message.type);
  value(turn_value::asrRelayLatestCandidateChars,
        static_cast<int64_t>(text::graphemeCount(currentTextOnQueue())));
  if (!message.isFinal) {
    if (isFinishing_) {
      const auto n = static_cast<int64_t>(text::graphemeCount(currentTextOnQueue()));
      mark(turn_mark::asrRelayPartialAfterFinish);
      value(turn_value::asrRelayPartialAfterFinishChars, n);
      value(turn_value::asrRelayStablePartialSkippedReason, "final-required");
      value(turn_value::asrRelayStablePartialSkippedChars, n);
    }
  } else {
    if (t.empty()) t = currentTextOnQueue();
    // A "done" whose text is blank, with nothing before it, still names the words heard in its "rawText":
    // they are the final, as the words before it would be.
    if (t.empty() && message.isDone()) t = mergedRelayText(message.rawText, "");
    finalText_ = t;
    mark(message.isDone() ? "asrRelayDoneReceived" : "asrRelayFinalEventReceived");
    if (message.isDone()) {
      reportDoneFields(message, heardBefore);
      const bool success = cloudTextApplied_ || !finishInterpretPayload_;
      completeFinish(std::nullopt, message.reason.value_or("done"), success);
    } else if (!finishInterpretPayload_ && isFinishing_) {
      completeFinish(std::nullopt, "final-event", true);
    }
  }
  if (auto onTranscript = callbacks().onTranscript) {
    auto deliver = [onTranscript, text = currentTextOnQueue(), isFinal = message.isFinal] {
      onTranscript(text, isFinal);
    };
    // A partial result only updates what the turn shows and measures: it rides on the main thread's next
    // wake-up (the overlay ticks while recording). A final one is what the stop waits for and goes at once;
    // either way a result never overtakes an earlier one.
    if (message.isFinal) {
      platform::DispatchQueue::main().async(std::move(deliver));
    } else {
      platform::DispatchQueue::main().asyncCoalesced(platform::kMainThreadRideSeconds, std::move(deliver));
    }
  }
}

void TavikASRRelayClient::reportDoneFields(const ASRRelayTranscriptMessage& message,
                                           const std::string& heardBefore) {
  const bool primary = environment_.isPrimaryAccount;
  if (message.cloudTextApplied) {
    cloudTextApplied_ = *message.cloudTextApplied;
    value(turn_value::asrRelayCloudTextApplied, cloudTextApplied_);
  }
  if (!message.rawText.empty()) {
    cloudRawText_ = message.rawText;
    value(turn_value::asrRelayCloudRawTextChars, static_cast<int64_t>(text::graphemeCount(message.rawText)));
    if (primary) value(turn_value::asrRelayCloudRawText, message.rawText);
  }
  // The service's text was made from what the recognition heard: a "done" that does not name those words
  // (no "rawText", or a blank one) was made from the words that came before it, and from none when none
  // came. The final decision judges the turn by them, never by the text the service made of them.
  // Only a "done" alone that names no "rawText" at all says nothing of them: its text stands.
  if (cloudTextApplied_ && text::isBlank(cloudRawText_)) {
    cloudRawText_ = heardBefore;
    cloudWordsUnnamed_ = heardBefore.empty() && !message.namesRawText && !transcriptReceived_;
  }
  if (message.cloudTextStatus) {
    cloudTextStatus_ = *message.cloudTextStatus;
    value(turn_value::asrRelayCloudTextStatus, cloudTextStatus_);
  }
  // The service's text of the words heard came back blank: its text task gave no text of them, which is no
  // text for the turn (as when that task fails); the words stand, and the turn is told the task failed.
  if (cloudTextApplied_ && text::isBlank(message.text) && !text::isBlank(cloudRawText_)) {
    cloudTextApplied_ = false;
    cloudTextStatus_ = kRelayCloudTextEmpty;
    value(turn_value::asrRelayCloudTextApplied, false);
    value(turn_value::asrRelayCloudTextStatus, cloudTextStatus_);
  }
  // A final that took back the words streamed before it, and a "done" that names none: the service's text
  // was made of no words, and is no text of the words heard (they stand, as after any blank final). It is
  // missing for them, as when the service's text task failed.
  if (cloudTextApplied_ && finalTookBackWords_ && text::isBlank(message.rawText) && !heardBefore.empty()) {
    cloudTextApplied_ = false;
    cloudRawText_.clear();
    cloudTextStatus_ = "made-of-no-words";
    finalText_ = heardBefore;
    value(turn_value::asrRelayCloudTextApplied, false);
    value(turn_value::asrRelayCloudTextStatus, cloudTextStatus_);
  }
  if (const auto& timing = message.cloudTextTiming) {
    auto report = [&](const char* key, const auto& field) {
      if (field) value(key, *field);
    };
    report("llmCloudServerTotalMs", timing->serverTotalMs);
    report("llmCloudServerPrepMs", timing->serverPrepMs);
    report("llmCloudUpstreamWaitMs", timing->upstreamWaitMs);
    report("llmCloudUpstreamReadMs", timing->upstreamReadMs);
    report("llmCloudPostprocessMs", timing->postprocessMs);
    report("llmCloudRouteTier", timing->routeTier);
    report("llmCloudModelRoute", timing->modelRoute);
    report("llmCloudModel", timing->model);
    report("llmCloudCleanupModelPreference", timing->cleanupModelPreference);
    report("llmCloudSemanticStructureRetry", timing->semanticStructureRetry);
    report("llmCloudModelRawResponseChars", timing->modelRawResponseChars);
    report("llmCloudModelRawResponseHasActualNewline", timing->modelRawResponseHasActualNewline);
    report("llmCloudModelRawResponseHasEscapedNewline", timing->modelRawResponseHasEscapedNewline);
    report("llmCloudFinalTextChars", timing->finalTextChars);
    report("llmCloudFinalTextHasNewline", timing->finalTextHasNewline);
  }
  // The model's debug trace is developer data: like every other trace it is recorded for the primary account
  // only, never for anybody else's turn.
  if (primary) {
    if (message.cloudTextDebugTrace) {
      AnyValue trace = AnyValue::fromJSON(*message.cloudTextDebugTrace);
      if (const AnyValue::Map* map = trace.mapValue()) {
        recordLLMDebugTrace(*map, [this](const std::string& key, const AnyValue& v) { value(key, v); });
      }
    } else {
      value(turn_value::llmDebugTracePresent, false);
    }
  }
  if (cloudTextApplied_) {
    value(turn_value::asrRelayCloudTextAtStopChars, static_cast<int64_t>(text::graphemeCount(message.text)));
    value(turn_value::asrRelayCloudTextAtStopHasNewline, text::contains(message.text, "\n"));
    if (primary) value(turn_value::asrRelayCloudTextAtStop, message.text);
  }
  auto report = [&](const char* key, const auto& field) {
    if (field) value(key, *field);
  };
  report("asrRelayDoneFinishAudioBytes", message.finishAudioBytes);
  report("asrRelayDoneFinishAudioChunks", message.finishAudioChunks);
  report("asrRelayDoneReceivedAudioBytes", message.receivedAudioBytes);
  report("asrRelayDoneReceivedAudioChunks", message.receivedAudioChunks);
  report("asrRelayDoneForwardedAudioBytes", message.forwardedAudioBytes);
  report("asrRelayDoneForwardedAudioChunks", message.forwardedAudioChunks);
  report("asrRelayDoneWatermarkSatisfied", message.watermarkSatisfied);
}

void TavikASRRelayClient::handleRelayError(const ASRRelayErrorMessage& message) {
  value(turn_value::asrRelayErrorStage, message.stage);
  value(turn_value::asrRelayErrorReason, message.reason);
  debugLog("asr relay error stage=" + message.stage + " reason=" + message.reason);
  const std::string reason = "relay-error-" + camelKeyComponent(message.stage);
  // The service's own refusal before it listened is told as one; after "ready" it is the service's failure,
  // never the network's.
  RecognitionFailure failure;
  failure.kind =
      sessionConfigured_ ? RecognitionFailure::Kind::serviceError : RecognitionFailure::Kind::refused;
  failure.detail = message.stage + " " + message.reason;
  if (!isCancelled_) noteRecognitionFailure(std::move(failure));
  if (isFinishing_) return completeFinish(std::nullopt, reason, false);
  if (isCancelled_) return;
  value(turn_value::asrRelayCancelledReason, reason);
  isCancelled_ = true;
  closeSocket(false);
  disarmTimers();
}

void TavikASRRelayClient::handleRelayDiagnostics(const ASRRelayDiagnosticsMessage& message) {
  const std::string stageKey = camelKeyComponent(message.stage);
  mark("asrRelayDiag" + stageKey + "Received");
  value(turn_value::asrRelayDiagLastStage, message.stage);
  for (const auto& [field, fieldValue] : message.fields) {
    AnyValue reported = fieldValue.is_boolean() ? AnyValue(int64_t{fieldValue.get<bool>() ? 1 : 0})
                                                : AnyValue::fromJSON(fieldValue);
    value("asrRelayDiag" + stageKey + camelKeyComponent(field), reported);
  }
}

}  // namespace tavik
