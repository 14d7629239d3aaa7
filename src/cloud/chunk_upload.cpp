#include "cloud/chunk_upload.h"

#include <mutex>

#include "base/text.h"
#include "cloud/cloud_client.h"
#include "cloud/wire_record.h"
#include "core/diagnostics.h"
#include "core/monotonic_clock.h"
#include "core/record_json.h"

namespace tavik {

template <WireSelf<ChunkedASRRequest> S, typename V>
void fields(S& r, V& v) {
  v("audioBase64", r.audioBase64);
  v("sampleRate", r.sampleRate);
  v("chunkIndex", r.chunkIndex);
  v("mainStartMs", r.mainStartMs);
  v("mainEndMs", r.mainEndMs);
  v("sentStartMs", r.sentStartMs);
  v("sentEndMs", r.sentEndMs);
  v("overlapMs", r.overlapMs);
  v("dictionaryTerms", r.dictionaryTerms);
  v("hotwordIDs", r.hotwordIDs);
  v("context", r.context);
  v("clientMetadata", r.clientMetadata);
}

template <WireSelf<ChunkedASRResponse> S, typename V>
void fields(S& r, V& v) {
  v("text", r.text);
  v("source", r.source);
  v("provider", r.provider);
  v("chunkIndex", r.chunkIndex);
  v("mainStartMs", r.mainStartMs);
  v("mainEndMs", r.mainEndMs);
  v("sentStartMs", r.sentStartMs);
  v("sentEndMs", r.sentEndMs);
  v("reason", r.reason);
  v("stage", r.stage);
  v("dictionaryTermCount", r.dictionaryTermCount);
  v("hotwordMode", r.hotwordMode);
  v("upstreamStatusCode", r.upstreamStatusCode);
  v("upstreamMessage", r.upstreamMessage);
  v("upstreamLogID", r.upstreamLogID);
  v("submitMs", r.submitMs);
  v("queryMs", r.queryMs);
  v("recognizeMs", r.recognizeMs);
  v("totalMs", r.totalMs);
}

TAVIK_WIRE_RECORD_JSON(ChunkedASRRequest)
TAVIK_WIRE_RECORD_JSON(ChunkedASRResponse)

// --- TavikCloudClient::recognizeChunk ---

namespace {

// The hard deadline over the whole exchange, counted from the moment the request is prepared; the
// platform's own 5 s time-out only measures inactivity and starts later, when the task is resumed.
constexpr double kChunkHardDeadlineSeconds = 5.0;
constexpr int64_t kChunkHardDeadlineMs = 5000;

platform::DispatchQueue& chunkDeadlineQueue() {
  static platform::DispatchQueue queue("com.dorvanthel.app.cloud.chunk-deadline", platform::QoS::utility);
  return queue;
}

// What the response step, the hard deadline and the finish step of one upload share.
struct ChunkUpload {
  int64_t chunkIndex = 0;
  int64_t startMs = 0;  // `monotonicMs`: only the request's elapsed time is reckoned from it
  std::weak_ptr<TavikCloudClient> client;
  platform::HTTPHeaders requestHeaders;
  TavikCloudClient::Completion<ChunkedASRResponse> completion;
  std::mutex lock;
  bool finished = false;                               // guarded by `lock`
  std::shared_ptr<platform::URLSessionDataTask> task;  // guarded by `lock`
  std::shared_ptr<platform::WorkItem> deadline;        // guarded by `lock`

  int64_t elapsedMs() const { return monotonicMs() - startMs; }

  // Single delivery: the first outcome wins, later ones are dropped without an event.
  void finish(platform::Expected<ChunkedASRResponse> result, const char* stage) {
    std::shared_ptr<platform::WorkItem> armed;
    {
      std::lock_guard guard(lock);
      if (finished) return;
      finished = true;
      // Let go of the deadline as well as cancelling it: its block holds this upload, so keeping it would
      // keep the upload, and the caller's completion with everything it captured, alive for good.
      armed = std::move(deadline);
      if (armed) armed->cancel();
    }
    recordDiagnosticEvent("chunk_asr_http_completion", DiagnosticLevel::info, std::nullopt,
                          {{"chunkIndex", chunkIndex}, {"stage", stage}, {"elapsedMs", elapsedMs()}});
    auto owner = client.lock();
    if (!owner) return;
    owner->callbackQueue().async(
        [completion = completion, result = std::move(result)]() mutable { completion(std::move(result)); });
  }

  void handleAnswer(platform::Expected<platform::DataTaskResult> result) {
    if (!result) {
      recordDiagnosticEvent(
          "chunk_asr_http_failed", DiagnosticLevel::warning, std::nullopt,
          {{"chunkIndex", chunkIndex}, {"elapsedMs", elapsedMs()}, {"error", result.error().message}});
      return finish(result.error(), "transport-error");
    }
    int status = result->response.statusCode;
    auto payloadBytes = static_cast<int64_t>(result->body.size());
    recordDiagnosticEvent("chunk_asr_http_response_received", DiagnosticLevel::info, std::nullopt,
                          {{"chunkIndex", chunkIndex},
                           {"elapsedMs", elapsedMs()},
                           {"httpStatus", status},
                           {"payloadBytes", payloadBytes}});
    if (status < 200 || status > 299)
      return finish(TavikCloudClient::httpError(status, result->body, requestHeaders), "http-status");
    auto decoded = decodeWireBody<ChunkedASRResponse>(result->body);
    if (!decoded) {
      recordDiagnosticEvent("chunk_asr_http_decode_failed", DiagnosticLevel::warning, std::nullopt,
                            {{"chunkIndex", chunkIndex},
                             {"elapsedMs", elapsedMs()},
                             {"payloadBytes", payloadBytes},
                             {"error", decoded.error().message}});
      return finish(decoded.error(), "decode-error");
    }
    recordDiagnosticEvent("chunk_asr_http_decoded", DiagnosticLevel::info, std::nullopt,
                          {{"chunkIndex", chunkIndex},
                           {"elapsedMs", elapsedMs()},
                           {"provider", decoded->provider.value_or("")},
                           {"recognizeMs", decoded->recognizeMs.value_or(0)},
                           {"serverTotalMs", decoded->totalMs.value_or(0)},
                           {"textChars", static_cast<int64_t>(text::graphemeCount(decoded->text))}});
    finish(std::move(*decoded), "decoded");
  }

  void hardDeadlinePassed() {
    recordDiagnosticEvent(
        "chunk_asr_http_hard_timeout", DiagnosticLevel::warning, std::nullopt,
        {{"chunkIndex", chunkIndex}, {"timeoutMs", kChunkHardDeadlineMs}, {"elapsedMs", elapsedMs()}});
    // The outcome is settled before the task is cancelled: the cancelled task completes on the URL session's
    // queue and could otherwise reach the finish step first, reporting the deadline as a mere cancellation.
    finish(
        platform::Error{platform::kURLErrorDomain, platform::URLError::timedOut,
                        "ASR chunk request timed out after " + std::to_string(kChunkHardDeadlineMs) + "ms."},
        "hard-timeout");
    std::shared_ptr<platform::URLSessionDataTask> running;
    {
      std::lock_guard guard(lock);
      running = task;
    }
    if (running) running->cancel();
  }
};

}  // namespace

void TavikCloudClient::recognizeChunk(const platform::URL& url, const std::string& token,
                                      const ChunkedASRRequest& request,
                                      Completion<ChunkedASRResponse> completion) {
  auto upload = std::make_shared<ChunkUpload>();
  upload->startMs = monotonicMs();
  upload->chunkIndex = request.chunkIndex;
  upload->client = weak_from_this();
  upload->completion = std::move(completion);
  recordDiagnosticEvent("chunk_asr_http_prepare_start", DiagnosticLevel::info, std::nullopt,
                        {{"chunkIndex", request.chunkIndex},
                         {"mainStartMs", request.mainStartMs},
                         {"mainEndMs", request.mainEndMs},
                         {"sentStartMs", request.sentStartMs},
                         {"sentEndMs", request.sentEndMs},
                         {"audioBase64Chars", static_cast<int64_t>(request.audioBase64.size())},
                         {"timeoutMs", kChunkHardDeadlineMs},
                         {"path", url.path()}});

  // Unlike the other endpoints a body that cannot be written is reported, not sent empty.
  auto object = request.toJSON();
  std::optional<std::string> body = encodeBody(object);
  if (!body) {
    platform::Error error = object ? wireEncodingError() : object.error();
    recordDiagnosticEvent(
        "chunk_asr_http_encode_failed", DiagnosticLevel::warning, std::nullopt,
        {{"chunkIndex", request.chunkIndex}, {"elapsedMs", upload->elapsedMs()}, {"error", error.message}});
    callbackQueue().async([completion = upload->completion, error] { completion(error); });
    return;
  }

  platform::URLRequest urlRequest = makeRequest(url, "POST", kChunkRequestTimeout, token);
  auto bodyBytes = static_cast<int64_t>(body->size());
  urlRequest.httpBody = std::move(*body);
  upload->requestHeaders = urlRequest.headers;
  recordDiagnosticEvent(
      "chunk_asr_http_body_encoded", DiagnosticLevel::info, std::nullopt,
      {{"chunkIndex", request.chunkIndex}, {"bodyBytes", bodyBytes}, {"elapsedMs", upload->elapsedMs()}});

  auto deadline = platform::WorkItem::make([upload] { upload->hardDeadlinePassed(); });
  {
    std::lock_guard guard(upload->lock);
    upload->deadline = deadline;
  }
  chunkDeadlineQueue().asyncAfter(kChunkHardDeadlineSeconds, deadline);

  auto task = session_->dataTask(std::move(urlRequest),
                                 [upload](platform::Expected<platform::DataTaskResult> result) {
                                   upload->handleAnswer(std::move(result));
                                 });
  {
    std::lock_guard guard(upload->lock);
    upload->task = task;
  }
  recordDiagnosticEvent("chunk_asr_http_resume", DiagnosticLevel::info, std::nullopt,
                        {{"chunkIndex", request.chunkIndex}, {"elapsedMs", upload->elapsedMs()}});
  task->resume();
}

}  // namespace tavik
