#include "audio/tavik_chunked_nonstream_asr_session.h"

#include <chrono>

#include "audio/asr_relay_protocol.h"  // kASRHotwordTableID
#include "audio/chunk_transcript_stitching.h"
#include "audio/wav_data.h"
#include "base/base64.h"
#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/turn_vocabulary.h"
#include "refine/text_normalizer.h"

namespace tavik {

struct TavikChunkedNonstreamASRSession::Answer {
  int index = 0;
  int64_t requestStartMs = 0;       // the date recorded
  int64_t requestStartClockMs = 0;  // on the monotonic clock, for the request's duration
  Span span;
  platform::Expected<ChunkedASRResponse> response;
};

namespace {

std::string spanText(int64_t start, int64_t end) {
  return std::to_string(start) + "-" + std::to_string(end);
}

std::string chunkKey(int index, const char* suffix) {
  return "chunkedASRChunk" + std::to_string(index) + suffix;
}

}  // namespace

TavikChunkedNonstreamASRSession::Environment TavikChunkedNonstreamASRSession::Environment::defaults() {
  Environment environment;
  environment.client = TavikCloudClient::sharedPointer();
  environment.recognitionTerms = [] { return TavikDataStore::shared().recognitionTerms(300); };
  environment.currentSession = [] { return TavikAccountSessionStore::shared().currentSession(); };
  return environment;
}

std::shared_ptr<TavikChunkedNonstreamASRSession> TavikChunkedNonstreamASRSession::create(
    TavikAccountSession session, const std::vector<std::string>& hotwords, Environment environment) {
  return std::make_shared<TavikChunkedNonstreamASRSession>(Passkey{}, std::move(session), hotwords,
                                                           std::move(environment));
}

TavikChunkedNonstreamASRSession::TavikChunkedNonstreamASRSession(Passkey, TavikAccountSession session,
                                                                 const std::vector<std::string>& hotwords,
                                                                 Environment environment)
    : session_(std::move(session)),
      environment_(std::move(environment)),
      hotwords_(cleanedTermList(hotwords, 300)) {}

TavikChunkedNonstreamASRSession::Span TavikChunkedNonstreamASRSession::spanFor(int index, int64_t mainStartMs,
                                                                               int64_t mainEndMs) {
  Span span{mainStartMs, mainEndMs, 0, 0};
  span.sentStartMs = index == 0 ? 0 : std::max<int64_t>(mainStartMs - kOverlapMs, 0);
  span.sentEndMs = std::max(mainEndMs, span.sentStartMs);
  return span;
}

void TavikChunkedNonstreamASRSession::value(const std::string& key, const AnyValue& v) const {
  if (callbacks_.onValue) callbacks_.onValue(key, v);
}

void TavikChunkedNonstreamASRSession::mark(const std::string& name) const {
  if (callbacks_.onMark) callbacks_.onMark(name);
}

void TavikChunkedNonstreamASRSession::onQueue(std::function<void(TavikChunkedNonstreamASRSession&)> work) {
  std::weak_ptr<TavikChunkedNonstreamASRSession> weak = weak_from_this();
  queue_.async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void TavikChunkedNonstreamASRSession::append(std::string bytes) {
  if (bytes.empty()) return;
  onQueue([bytes = std::move(bytes)](TavikChunkedNonstreamASRSession& self) { self.appendAudio(bytes); });
}

void TavikChunkedNonstreamASRSession::requestFinalize(FinalizeCompletion completion) {
  onQueue([completion = std::move(completion)](TavikChunkedNonstreamASRSession& self) {
    self.finalize(completion);
  });
}

void TavikChunkedNonstreamASRSession::cancel(std::string reason) {
  onQueue([reason = std::move(reason)](TavikChunkedNonstreamASRSession& self) {
    self.isCancelled_ = true;
    if (self.finishTimeoutWorkItem_) self.finishTimeoutWorkItem_->cancel();
    self.finishTimeoutWorkItem_.reset();
    self.value(turn_value::chunkedASRCancelReason, reason);
    debugLog("chunked asr cancelled reason=" + reason);
  });
}

TavikChunkedNonstreamASRSession::Counters TavikChunkedNonstreamASRSession::counters() {
  return queue_.syncResult([&] {
    return Counters{enqueuedChunks_, completedChunks_, failedChunks_, nextChunkIndex_,
                    isCancelled_,    isFinishing_,     didComplete_,  failures_};
  });
}

bool TavikChunkedNonstreamASRSession::hasFailedChunk() {
  return queue_.syncResult([&] { return !chunkFailures_.empty(); });
}

int64_t TavikChunkedNonstreamASRSession::byteOffset(int64_t ms) const {
  const int64_t samples = ms * kSampleRate / 1000;
  return std::clamp<int64_t>(samples * 2, 0, static_cast<int64_t>(pcm_.size()));
}

void TavikChunkedNonstreamASRSession::appendAudio(const std::string& bytes) {
  if (isCancelled_ || isFinishing_) return;
  pcm_ += bytes;
  cutFullChunks();
  if (bufferedDurationMs() % kChunkMs < 90)
    value(turn_value::chunkedASRBufferedDurationMs, bufferedDurationMs());
}

void TavikChunkedNonstreamASRSession::cutFullChunks() {
  while (bufferedDurationMs() >= static_cast<int64_t>(nextChunkIndex_ + 1) * kChunkMs) {
    const int n = nextChunkIndex_;
    enqueueChunk(n, int64_t{n} * kChunkMs, int64_t{n} * kChunkMs + kChunkMs, false);
    ++nextChunkIndex_;
  }
}

void TavikChunkedNonstreamASRSession::enqueueChunk(int index, int64_t mainStartMs, int64_t mainEndMs,
                                                   bool isTail) {
  const Span span = spanFor(index, mainStartMs, mainEndMs);
  const int64_t first = byteOffset(span.sentStartMs);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(pcm_.size()), byteOffset(span.sentEndMs));
  if (first < 0 || end <= first) {
    noteChunkFailure(index, "chunk " + std::to_string(index) + " empty-slice",
                     {RecognitionFailure::Kind::notSent, 0, "empty-slice"});
    value(chunkKey(index, "Skipped"), "empty-slice");
    return;
  }
  platform::Expected<std::string> wav = wavData(std::string_view(pcm_).substr(first, end - first));
  if (!wav) {
    noteChunkFailure(index, "chunk " + std::to_string(index) + " failed: " + wav.error().message,
                     {RecognitionFailure::Kind::notSent, 0, wav.error().message});
    return;
  }
  ++enqueuedChunks_;
  group_.enter();
  value(chunkKey(index, "Main"), spanText(span.mainStartMs, span.mainEndMs));
  value(chunkKey(index, "Sent"), spanText(span.sentStartMs, span.sentEndMs));
  value(chunkKey(index, "Tail"), isTail);
  value(chunkKey(index, "Bytes"), static_cast<int64_t>(wav->size()));
  value(chunkKey(index, "RecordMs"), span.mainEndMs - span.mainStartMs);
  value(chunkKey(index, "SentDurationMs"), span.sentEndMs - span.sentStartMs);
  recordDiagnosticEvent("chunked_asr_chunk_enqueued", DiagnosticLevel::info, std::nullopt,
                        {{"chunkIndex", index},
                         {"mainStartMs", span.mainStartMs},
                         {"mainEndMs", span.mainEndMs},
                         {"sentStartMs", span.sentStartMs},
                         {"sentEndMs", span.sentEndMs},
                         {"isTail", isTail},
                         {"wavBytes", static_cast<int64_t>(wav->size())}});
  const int64_t requestStartMs = platform::Clock::nowMs();
  value(chunkKey(index, "AnalysisStartedAtMs"), requestStartMs);
  std::vector<std::string> terms =
      environment_.recognitionTerms ? environment_.recognitionTerms() : std::vector<std::string>{};
  // Every chunk goes with the account the turn began in (a newer token of it, signed in again), and none goes
  // once that account signed out or another signed in: the chunk is refused as one made signed out.
  std::optional<TavikAccountSession> signedIn =
      sessionOfAccount(session_, environment_.currentSession ? environment_.currentSession() : std::nullopt);
  std::optional<platform::URL> url =
      environment_.client ? environment_.client->endpointURL(cloud_path::voiceChunk) : std::nullopt;
  Answer pending{index, requestStartMs, monotonicMs(), span,
                 platform::Expected<ChunkedASRResponse>(ChunkedASRResponse{})};
  if (!signedIn || !url) {
    pending.response = TavikCloudClient::loginRequiredError();
    onQueue([pending](TavikChunkedNonstreamASRSession& self) { self.handleChunkResponse(pending); });
    return;
  }
  ChunkedASRRequest request;
  request.audioBase64 = base64Encode(*wav);
  request.sampleRate = kSampleRate;
  request.chunkIndex = index;
  request.mainStartMs = span.mainStartMs;
  request.mainEndMs = span.mainEndMs;
  request.sentStartMs = span.sentStartMs;
  request.sentEndMs = span.sentEndMs;
  request.overlapMs = kOverlapMs;
  request.dictionaryTerms = std::move(terms);
  request.hotwordIDs = {kASRHotwordTableID};
  request.clientMetadata = {{"source", JSONValue("tavik_chunked_nonstream_asr")},
                            {"pipeline", JSONValue("chunked_nonstream")}};
  std::weak_ptr<TavikChunkedNonstreamASRSession> weak = weak_from_this();
  environment_.client->recognizeChunk(
      *url, signedIn->token, request,
      [weak, pending](platform::Expected<ChunkedASRResponse> response) mutable {
        auto self = weak.lock();
        if (!self) return;
        pending.response = std::move(response);
        self->onQueue([pending](TavikChunkedNonstreamASRSession& s) { s.handleChunkResponse(pending); });
      });
}

void TavikChunkedNonstreamASRSession::handleChunkResponse(const Answer& answer) {
  const int index = answer.index;
  const int64_t elapsedMs = monotonicMs() - answer.requestStartClockMs;
  if (isCancelled_) return group_.leave();
  if (!answer.response) {
    const std::string description = answer.response.error().message;
    noteChunkFailure(index, "chunk " + std::to_string(index) + " failed: " + description,
                     RecognitionFailure::ofChunkError(answer.response.error()));
    value(chunkKey(index, "Error"), description);
    recordDiagnosticEvent("chunked_asr_chunk_failed", DiagnosticLevel::info, std::nullopt,
                          {{"chunkIndex", index}, {"error", description}, {"elapsedMs", elapsedMs}});
    return group_.leave();
  }
  const ChunkedASRResponse& response = *answer.response;
  const std::string text = TextNormalizer::cleanTranscript(response.text);
  auto present = [](const std::optional<std::string>& field) { return field && !field->empty(); };
  if (response.source == "fallback" || present(response.reason) || present(response.stage)) {
    std::string detail;
    for (const auto* field : {&response.reason, &response.stage, &response.upstreamMessage}) {
      std::string piece = text::trim(field->value_or(""));
      if (piece.empty()) continue;
      detail += (detail.empty() ? "" : "/") + piece;
    }
    const std::string line =
        "chunk " + std::to_string(index) + " upstream fallback: " + (detail.empty() ? "unknown" : detail);
    noteChunkFailure(index, line, {RecognitionFailure::Kind::serviceError, 0, line});
    value(chunkKey(index, "Error"), line);
    value(chunkKey(index, "Status"), response.stage    ? *response.stage
                                     : response.reason ? *response.reason
                                                       : "fallback");
    recordDiagnosticEvent("chunked_asr_chunk_failed", DiagnosticLevel::info, std::nullopt,
                          {{"chunkIndex", index},
                           {"source", response.source.value_or("")},
                           {"reason", response.reason.value_or("")},
                           {"stage", response.stage.value_or("")},
                           {"message", response.upstreamMessage.value_or("")},
                           {"elapsedMs", elapsedMs}});
    return group_.leave();
  }
  ChunkResult result;
  result.index = index;
  result.mainStartMs = answer.span.mainStartMs;
  result.mainEndMs = answer.span.mainEndMs;
  result.sentStartMs = answer.span.sentStartMs;
  result.sentEndMs = answer.span.sentEndMs;
  result.text = text;
  result.provider = response.provider.value_or("doubao-seed-asr-2.0-auc");
  result.source = response.source.value_or("cloud");
  result.upstreamStatusCode = response.upstreamStatusCode.value_or("");
  result.upstreamMessage = response.upstreamMessage.value_or("");
  result.upstreamLogID = response.upstreamLogID.value_or("");
  result.submitMs = response.submitMs.value_or(0);
  result.queryMs = response.queryMs.value_or(0);
  result.recognizeMs = response.recognizeMs.value_or(0);
  result.totalMs = response.totalMs.value_or(elapsedMs);
  results_[index] = result;
  ++completedChunks_;
  value(chunkKey(index, "ResultChars"), static_cast<int64_t>(text::graphemeCount(text)));
  value(chunkKey(index, "Status"), result.upstreamStatusCode.empty() ? "ok" : result.upstreamStatusCode);
  value(chunkKey(index, "ClientMs"), elapsedMs);
  value(chunkKey(index, "TotalMs"), result.totalMs);
  value(chunkKey(index, "RecognizeMs"), result.recognizeMs);
  value(chunkKey(index, "HotwordMode"), response.hotwordMode.value_or(""));
  value(chunkKey(index, "DictionaryTerms"), response.dictionaryTermCount.value_or(0));
  recordDiagnosticEvent("chunked_asr_chunk_done", DiagnosticLevel::info, std::nullopt,
                        {{"chunkIndex", index},
                         {"textChars", static_cast<int64_t>(text::graphemeCount(text))},
                         {"provider", result.provider},
                         {"source", result.source},
                         {"status", result.upstreamStatusCode},
                         {"message", result.upstreamMessage},
                         {"logID", result.upstreamLogID},
                         {"hotwordMode", response.hotwordMode.value_or("")},
                         {"dictionaryTermCount", response.dictionaryTermCount.value_or(0)},
                         {"submitMs", result.submitMs},
                         {"queryMs", result.queryMs},
                         {"recognizeMs", result.recognizeMs},
                         {"totalMs", result.totalMs}});
  std::string stitched = stitchChunkTexts(orderedTexts());
  if (!stitched.empty() && callbacks_.onTranscript) {
    std::weak_ptr<TavikChunkedNonstreamASRSession> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak, stitched] {
      if (auto self = weak.lock()) self->callbacks_.onTranscript(stitched, false);
    });
  }
  group_.leave();
}

void TavikChunkedNonstreamASRSession::noteChunkFailure(int index, std::string line, RecognitionFailure why) {
  ++failedChunks_;
  failures_.push_back(std::move(line));
  chunkFailures_.emplace(index, std::move(why));
}

std::vector<std::string> TavikChunkedNonstreamASRSession::orderedTexts() const {
  std::vector<std::string> texts;
  for (const auto& [index, result] : results_) texts.push_back(result.text);
  return texts;
}

void TavikChunkedNonstreamASRSession::finalize(FinalizeCompletion completion) {
  if (didComplete_) return;
  isFinishing_ = true;
  finishStartedAtMs_ = monotonicMs();
  mark(turn_mark::chunkedASRFinalizeStart);
  cutFullChunks();
  const int64_t buffered = bufferedDurationMs();
  const int n = nextChunkIndex_;
  if (n == 0) {
    if (buffered < kMinTailMs) {
      value(turn_value::chunkedASRTailSkippedReason, "audio-too-short");
    } else {
      enqueueChunk(0, 0, buffered, true);
      nextChunkIndex_ = 1;
    }
  } else {
    const int64_t tail = buffered - int64_t{n} * kChunkMs;
    if (tail < kMinTailMs) {
      value(turn_value::chunkedASRTailSkippedReason, "tail-too-short");
      value(turn_value::chunkedASRTailDurationMs, std::max<int64_t>(tail, 0));
    } else {
      enqueueChunk(n, int64_t{n} * kChunkMs, buffered, true);
      ++nextChunkIndex_;
    }
  }
  value(turn_value::chunkedASRChunkCount, enqueuedChunks_);
  value(turn_value::chunkedASRHotwordsCount, static_cast<int64_t>(hotwords_.size()));
  value(turn_value::chunkedASRChunkMs, kChunkMs);
  value(turn_value::chunkedASROverlapMs, kOverlapMs);
  value(turn_value::chunkedASRAudioDurationMs, buffered);
  std::weak_ptr<TavikChunkedNonstreamASRSession> weak = weak_from_this();
  finishTimeoutWorkItem_ = platform::WorkItem::make([weak, completion] {
    if (auto self = weak.lock()) {
      self->onQueue([completion](TavikChunkedNonstreamASRSession& s) { s.complete("timeout", completion); });
    }
  });
  queue_.asyncAfter(kFinishTimeoutSeconds, finishTimeoutWorkItem_);
  group_.notify(queue_, [weak, completion] {
    if (auto self = weak.lock()) self->complete("all-chunks-finished", completion);
  });
}

void TavikChunkedNonstreamASRSession::complete(const std::string& reason,
                                               const FinalizeCompletion& completion) {
  if (didComplete_) return;
  didComplete_ = true;
  if (finishTimeoutWorkItem_) finishTimeoutWorkItem_->cancel();
  finishTimeoutWorkItem_.reset();
  std::vector<std::string> texts = orderedTexts();
  std::string rawJoined;
  for (size_t i = 0; i < texts.size(); ++i) rawJoined += (i ? "\n" : "") + texts[i];
  const double stitchStart = platform::Clock::monotonic();
  std::string stitched = stitchChunkTexts(texts);
  const auto stitchMs = static_cast<int64_t>((platform::Clock::monotonic() - stitchStart) * 1000);
  const int64_t waitMs = monotonicMs() - finishStartedAtMs_;
  std::string failures;
  for (size_t i = 0; i < failures_.size(); ++i) failures += (i ? " | " : "") + failures_[i];
  value(turn_value::chunkedASRFinalizeReason, reason);
  value(turn_value::chunkedASRCompletedChunks, completedChunks_);
  value(turn_value::chunkedASRFailedChunks, failedChunks_);
  value(turn_value::chunkedASRWaitMs, waitMs);
  value(turn_value::chunkedASRStitchMs, stitchMs);
  value(turn_value::chunkedASRRawJoinedText, text::prefixGraphemes(rawJoined, 1800));
  value(turn_value::chunkedASRStitchedText, text::prefixGraphemes(stitched, 1800));
  value(turn_value::chunkedASRFailures, failures);
  recordDiagnosticEvent("chunked_asr_joined", DiagnosticLevel::info, std::nullopt,
                        {{"reason", reason},
                         {"enqueuedChunks", enqueuedChunks_},
                         {"completedChunks", completedChunks_},
                         {"failedChunks", failedChunks_},
                         {"rawJoinedChars", static_cast<int64_t>(text::graphemeCount(rawJoined))},
                         {"stitchedChars", static_cast<int64_t>(text::graphemeCount(stitched))},
                         {"stitchMs", stitchMs},
                         {"waitMs", waitMs}});
  // Stitched texts read seamlessly whatever is missing between them: only the session knows whether a chunk
  // failed or never answered.
  const bool whole = !isCancelled_ && failedChunks_ == 0 && completedChunks_ == enqueuedChunks_;
  // Why it is not whole: the earliest failed chunk; with none failed, a chunk never answered in time.
  std::optional<RecognitionFailure> failure;
  if (!whole && !isCancelled_) {
    failure = chunkFailures_.empty() ? RecognitionFailure{RecognitionFailure::Kind::answerTimedOut, 0,
                                                          "chunks unanswered: " + reason}
                                     : chunkFailures_.begin()->second;
  }
  std::weak_ptr<TavikChunkedNonstreamASRSession> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, completion, stitched, whole, failure] {
    if (auto self = weak.lock()) {
      self->mark(turn_mark::chunkedASRFinalizeDone);
      if (self->callbacks_.onTranscript) self->callbacks_.onTranscript(stitched, true);
    }
    if (completion) completion(stitched, whole, failure);
  });
}

}  // namespace tavik
