// One turn of chunked, non-streaming recognition: the captured PCM is cut into 3000 ms chunks, each sent with
// the 600 ms before it as a WAV upload to "/api/v1/voice/chunk" while the user speaks; at the end the tail
// goes out, the session waits for every answer (at most 60 s) and stitches the chunk texts in chunk order.
// After every answered chunk the stitched text so far is reported as a partial transcript.
//
// Thread: every state change runs on the serial queue "com.dorvanthel.app.chunked-nonstream-asr"; the public
// operations only queue work (holding the session weakly). `onTranscript`, the closing mark and the
// finalize completion run on the main queue; other marks and values on the session's queue. The completion
// runs exactly once, also after a cancel (with the texts answered before it) and after the 60 s time-out.
// A failed or fallback chunk, and one still unanswered at the time-out, leaves a gap in the text; the
// completion says whether the text is whole (every chunk sent answered usably), so that a text with a gap is
// never taken for the whole recording, and why it is not: the first failed chunk's cause in chunk order, or
// the time-out when no chunk failed but one never answered (`RecognitionFailure`, none when whole or
// cancelled). A session whose every chunk answered, with empty texts, heard nothing: whole, and no failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "cloud/recognition_failure.h"
#include "core/account_session.h"
#include "platform/dispatch.h"
#include "refine/llm_debug_trace.h"  // TurnValueSetter

namespace tavik {

class TavikChunkedNonstreamASRSession : public std::enable_shared_from_this<TavikChunkedNonstreamASRSession> {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr int kChunkMs = 3000;
  static constexpr int kOverlapMs = 600;
  static constexpr int kMinTailMs = 120;
  static constexpr double kFinishTimeoutSeconds = 60.0;

  struct ChunkResult {
    int index = 0;
    int64_t mainStartMs = 0, mainEndMs = 0, sentStartMs = 0, sentEndMs = 0;
    std::string text, provider, source, upstreamStatusCode, upstreamMessage, upstreamLogID;
    int64_t submitMs = 0, queryMs = 0, recognizeMs = 0, totalMs = 0;
  };

  // What the session asks of the world at request time; `defaults()` is the shared cloud client, the data
  // store's recognition terms and the signed-in session.
  struct Environment {
    std::shared_ptr<TavikCloudClient> client;
    std::function<std::vector<std::string>()> recognitionTerms;
    std::function<std::optional<TavikAccountSession>()> currentSession;
    static Environment defaults();
  };

  struct Callbacks {
    std::function<void(const std::string& text, bool isFinal)> onTranscript;
    std::function<void(const std::string& name)> onMark;
    TurnValueSetter onValue;
  };

  static std::shared_ptr<TavikChunkedNonstreamASRSession> create(
      TavikAccountSession session, const std::vector<std::string>& hotwords,
      Environment environment = Environment::defaults());

  // Set once, before the first audio.
  void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

  void append(std::string bytes);
  // `whole`: every chunk sent answered usably and the session was not cancelled; `failure`: why not, unless
  // cancelled.
  using FinalizeCompletion = std::function<void(const std::string& text, bool whole,
                                                const std::optional<RecognitionFailure>& failure)>;
  void requestFinalize(FinalizeCompletion completion);
  void cancel(std::string reason);
  // Whether a chunk has failed so far (the service refused it, could not be reached, or did not answer it in
  // time): the recording may still end with text. Runs on the queue and waits.
  bool hasFailedChunk();

  // The main span [i × 3000, (i + 1) × 3000) sent from 600 ms earlier (never below 0; chunk 0 from 0).
  struct Span {
    int64_t mainStartMs = 0, mainEndMs = 0, sentStartMs = 0, sentEndMs = 0;
  };
  static Span spanFor(int index, int64_t mainStartMs, int64_t mainEndMs);

  // Inspection (tests): runs on the queue and waits.
  struct Counters {
    int enqueuedChunks = 0, completedChunks = 0, failedChunks = 0, nextChunkIndex = 0;
    bool isCancelled = false, isFinishing = false, didComplete = false;
    std::vector<std::string> failures;
  };
  Counters counters();

 private:
  struct Passkey {};

 public:
  TavikChunkedNonstreamASRSession(Passkey, TavikAccountSession session,
                                  const std::vector<std::string>& hotwords, Environment environment);

 private:
  struct Answer;
  void value(const std::string& key, const AnyValue& v) const;
  void mark(const std::string& name) const;
  void onQueue(std::function<void(TavikChunkedNonstreamASRSession&)> work);
  void appendAudio(const std::string& bytes);
  void cutFullChunks();
  void enqueueChunk(int index, int64_t mainStartMs, int64_t mainEndMs, bool isTail);
  void handleChunkResponse(const Answer& answer);
  // Counts a chunk as failed and keeps why, for the completion.
  void noteChunkFailure(int index, std::string line, RecognitionFailure why);
  void finalize(FinalizeCompletion completion);
  void complete(const std::string& reason, const FinalizeCompletion& completion);
  int64_t bufferedDurationMs() const { return static_cast<int64_t>(pcm_.size()) / 32; }
  int64_t byteOffset(int64_t ms) const;
  std::vector<std::string> orderedTexts() const;

  const TavikAccountSession session_;
  const Environment environment_;
  std::vector<std::string> hotwords_;
  Callbacks callbacks_;

  // --- Queue only ---
  std::string pcm_;
  int nextChunkIndex_ = 0;
  int enqueuedChunks_ = 0;
  int completedChunks_ = 0;
  int failedChunks_ = 0;
  std::map<int, ChunkResult> results_;
  std::vector<std::string> failures_;
  std::map<int, RecognitionFailure> chunkFailures_;  // by chunk index: the first one says why
  bool isCancelled_ = false;
  bool isFinishing_ = false;
  bool didComplete_ = false;
  int64_t finishStartedAtMs_ = 0;  // `monotonicMs` (core/monotonic_clock.h)
  std::shared_ptr<platform::WorkItem> finishTimeoutWorkItem_;

  platform::DispatchGroup group_;
  // Declared last so it is destroyed first.
  platform::DispatchQueue queue_{"com.dorvanthel.app.chunked-nonstream-asr"};
};

}  // namespace tavik
