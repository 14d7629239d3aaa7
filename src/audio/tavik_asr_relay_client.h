// The client of one live-voice relay connection: opens the WebSocket, sends the start configuration, holds
// the audio captured before the server's "ready" (at most 12 s) and streams it in 200 ms packets after it,
// finishes the turn with the catch-up and finalize waits, and assembles the partial, final and cloud-cleaned
// texts the server answers (wire format: asr_relay_protocol.h).
//
// Threads. All mutable state, the socket included, lives on the serial state queue
// "com.dorvanthel.app.asr-relay.state": the owner's operations hop there, received frames are handled there
// (the connection's own URL session delivers on the state queue, so a frame costs no hop through another
// queue), and the finish timers (on the main queue) hop there before they touch anything. Frames are handed
// to the socket straight from the state queue, in the order they are made: the socket only queues them for
// the network thread, so a packet goes from the state queue to the wire with no queue in between, and a
// frame made after a cancel is never handed on (the socket is gone). The synchronous reads (`relayState`,
// `sessionConfigured`, ...) run on the state queue and must never be made from it.
//
// Callbacks: `onTranscript` always on the main queue; `onMark`, `onValue` and `onReady` on the state queue,
// except the opening metrics of `startRelay` (on the caller's queue). They are set through `setCallbacks`
// (any thread) and may be changed while the client runs.
//
// Finish: `finish`'s completion runs exactly once, on the main queue, with the final text or "" on failure
// (the reason in `finishResult().finishReason`; a failure, of the opening, a drop or a finish never answered,
// also in `finishResult().recognitionFailure`). Every timer carries the finish generation it was armed
// with and is disarmed when the finish completes or the client is cancelled; a cancel while a finish is
// pending completes it at once with "cancelled-during-finish", so a cancelled client never answers late.
//
// Create it with `create`: its queued work, timers and receive loop hold it weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/asr_context_item.h"
#include "audio/asr_relay_protocol.h"
#include "audio/pcm16_packet_aggregator.h"
#include "base/json.h"
#include "cloud/recognition_failure.h"
#include "context/input_context.h"
#include "core/account_session.h"
#include "platform/dispatch.h"
#include "platform/net/url.h"
#include "platform/net/url_session.h"
#include "refine/llm_debug_trace.h"  // TurnValueSetter

namespace tavik {

// Audio held before "ready": 12 s of 16 kHz PCM16.
inline constexpr int64_t kASRRelayPendingMaxBytes = 384000;
inline constexpr int64_t kASRRelayPendingMaxMs = 12000;
inline constexpr double kASRRelayNotReadyMaxWaitSeconds = 1.4;

// The catch-up delay before "finish" for a backlog of B buffers flushed at "ready" and a connection A seconds
// past "ready". `policy` is empty when the backlog needs no catch-up (B below 18).
struct ASRRelayFinishCatchup {
  double delaySeconds = 0;
  std::string policy;
  double targetReadyAgeSeconds = 0;
  double maxDelaySeconds = 0;
};
ASRRelayFinishCatchup asrRelayFinishCatchup(int backlogBuffers, double readyAgeSeconds);

// "recordingMs" of an interpret payload as whole ms: an integer, a number truncated, a decimal string with an
// optional sign (empty or unparsable: 0); nullopt when absent or of another type.
std::optional<int64_t> interpretPayloadRecordingMs(const json::Json& payload);

// The longest wait for the final answer after "finish".
double asrRelayFinalizeWaitSeconds(const std::optional<ASRInterpretPayload>& interpretPayload,
                                   bool doubaoNonstreamFinalEnabled, int backlogBuffers, bool warmReused);

// Server words as metric key pieces: "audio_catchup_start" → "AudioCatchupStart"; "" → "Unknown".
std::string camelKeyComponent(std::string_view word);
// The incoming text trimmed when it is not blank (`text::isBlank`), else the current text trimmed.
std::string mergedRelayText(std::string_view incoming, std::string_view current);

// Where relays connect: "wss" for an https base URL, "ws" for http (the stand-in on loopback), with the
// base URL's host and port.
struct ASRRelayEndpoint {
  std::string scheme = "wss";
  std::string host;
};
ASRRelayEndpoint asrRelayEndpoint(const platform::URL& baseURL);

class TavikASRRelayClient : public std::enable_shared_from_this<TavikASRRelayClient> {
 public:
  using TranscriptCallback = std::function<void(const std::string& text, bool isFinal)>;
  using MarkCallback = std::function<void(const std::string& name)>;
  using ReadyCallback = std::function<void(int flushedBuffers)>;
  using FinishCompletion = std::function<void(const std::string& text)>;

  struct Callbacks {
    TranscriptCallback onTranscript;
    MarkCallback onMark;
    TurnValueSetter onValue;
    ReadyCallback onReady;
  };

  // What the client reads of the world when it is created; `defaults()` reads the signed-in account's
  // primary flag, the cleanup model and the service host.
  struct Environment {
    ASRRelayEndpoint endpoint;
    bool isPrimaryAccount = false;
    std::string cleanupModelRawValue = "deepseek_v4_flash";
    std::shared_ptr<platform::URLSession> urlSession;  // the shared session when null
    static Environment defaults();
  };

  // The usable and ready flags of the warm-relay logic.
  struct RelayState {
    bool usable = false;  // a socket, and neither cancelled, finishing nor finished
    bool ready = false;   // "ready" arrived
  };

  // What the owner copies after the finish.
  struct FinishResult {
    bool cloudTextApplied = false;
    // The words the recognition heard: the "done"'s "rawText"; with the service's text applied and no
    // "rawText" (or a blank one) in its "done", the text that came before the "done" (empty when none came).
    std::string cloudRawText;
    bool requiresCloudText = false;  // an interpret payload was set
    bool finishSucceeded = false;
    std::string finishReason;
    std::string cloudTextStatus;
    // Why the relay never gave a final transcript (a refused upgrade, no connection, a close or time-out
    // before "ready", a close or the service's "error", a finish never answered), also when it streamed some
    // unconfirmed text first; none when it listened and answered, an empty text then meaning nothing was
    // heard.
    std::optional<RecognitionFailure> recognitionFailure;
    // The service's text came in a "done" alone (no transcript, not even a blank partial, before it) that
    // names no "rawText": what was heard is not known, and the service's text is all the turn has
    // (`cloudRawText` empty).
    bool cloudWordsUnnamed = false;
  };

  static std::shared_ptr<TavikASRRelayClient> create(TavikAccountSession session, bool serverVAD,
                                                     const std::vector<std::string>& hotwords,
                                                     InputContext context,
                                                     Environment environment = Environment::defaults());
  ~TavikASRRelayClient();
  TavikASRRelayClient(const TavikASRRelayClient&) = delete;
  TavikASRRelayClient& operator=(const TavikASRRelayClient&) = delete;

  void setCallbacks(Callbacks callbacks);
  void setOnReady(ReadyCallback onReady);

  // On the caller's queue, once: opens the connection and starts the receive loop.
  void startRelay();
  // The rest hop to the state queue and return at once.
  void queueStartConfig(const InputContext& context);
  void enqueueAudio(std::string bytes);
  // Several buffers in one hop, each counted and held as if enqueued alone; at once when called on the state
  // queue (a feeder whose timer runs there, see `stateQueue`).
  void enqueueAudio(std::vector<std::string> buffers);
  // The state queue, for a feeder that wants its timed work to run where the audio is handled.
  const std::shared_ptr<platform::DispatchQueue>& stateQueue() const { return stateQueue_; }
  // The bytes of one outgoing binary frame (200 ms at 16 kHz); feeders that hand on audio only as whole
  // packets complete save a hop per buffer.
  static constexpr size_t kOutboundPacketBytes = 6400;
  void markWarmReused(int64_t ageMs, bool readyAtStart);
  void setFinishInterpretPayload(std::optional<ASRInterpretPayload> payload);
  void finish(FinishCompletion completion);
  void cancelRelay();

  // Synchronous reads on the state queue.
  RelayState relayState();
  bool sessionConfigured();
  bool hasFinalText();
  std::string finishReason();
  std::string currentText();
  FinishResult finishResult();

  const std::vector<std::string>& asrHotwords() const { return asrHotwords_; }
  const std::string& asrHotwordKey() const { return asrHotwordKey_; }
  bool usesServerVAD() const { return usesServerVAD_; }
  const std::optional<std::string>& doubaoNonstreamFinalQueryValue() const { return doubaoQueryValue_; }
  const std::optional<std::string>& llmCleanupModelQueryValue() const { return cleanupQueryValue_; }

  // Inspection (tests): runs `work` on the state queue and waits.
  struct Counters {
    int64_t audioWatermarkBytes = 0;
    int64_t audioWatermarkChunks = 0;
    int64_t audioWatermarkDroppedBytes = 0;
    int64_t audioWatermarkDroppedChunks = 0;
    int64_t pendingAudioBytes = 0;
    int pendingAudioBuffers = 0;
    int outboundPackets = 0;
    int outboundFlushPackets = 0;
    int finishGeneration = 0;
    bool didSendFinish = false;
    bool isCancelled = false;
    bool isFinishing = false;
  };
  Counters counters();

 private:
  struct Passkey {};

 public:
  TavikASRRelayClient(Passkey, TavikAccountSession session, bool serverVAD,
                      const std::vector<std::string>& hotwords, InputContext context,
                      Environment environment);

 private:
  Callbacks callbacks();
  void mark(const std::string& name);
  void value(const std::string& key, const AnyValue& value);
  // Runs `work` on the state queue with the client, when it still exists.
  void onState(std::function<void(TavikASRRelayClient&)> work);

  // --- Connection and audio (state queue) ---
  void sendStartConfig(const ASRContextItems& items, const InputContext& context);
  void sendControlMessage(const json::Json& object);
  void sendControlText(std::string text);
  void sendPacket(std::string bytes);
  void sendAudio(std::string bytes);
  void armReceive();
  void handleReceiveResult(platform::Expected<platform::WebSocketMessage> result);
  void handleRelayMessage(std::string_view text);
  void handleSessionConfigured(const ASRRelayReadyMessage& ready);
  void handleReceiveError(const platform::Error& error);
  // Keeps why the relay failed, every way it can: the first cause stays, also after streamed text (the
  // turn decides whether that text is offered in its place).
  void noteRecognitionFailure(RecognitionFailure failure);
  void closeSocket(bool sendCancelFirst);

  // --- Finish (state queue; relay_client_finish.cpp) ---
  void finishRelay(FinishCompletion completion);
  void flushOutboundRemainder(const std::string& reason);
  void scheduleFinish(int generation);
  double finishCatchupDelay();
  void sendFinish(int generation);
  void completeFinish(std::optional<int> generation, const std::string& reason, bool success);
  // A main-queue timer that hops to the state queue; disarmed by `disarmTimers`.
  std::shared_ptr<platform::WorkItem> armTimer(double seconds,
                                               std::function<void(TavikASRRelayClient&)> work);
  void disarmTimers();

  // --- Transcripts (state queue; relay_client_transcript.cpp) ---
  void handleRelayTranscript(const ASRRelayTranscriptMessage& message);
  void handleRelayError(const ASRRelayErrorMessage& message);
  void handleRelayDiagnostics(const ASRRelayDiagnosticsMessage& message);
  // `heardBefore`: the text the recognition gave before the "done".
  void reportDoneFields(const ASRRelayTranscriptMessage& message, const std::string& heardBefore);
  std::string currentTextOnQueue() const;
  bool hasFinalTextOnQueue() const;

  // Fixed at creation.
  const TavikAccountSession session_;
  const InputContext asrContext_;
  const Environment environment_;
  const bool usesServerVAD_;
  std::vector<std::string> asrHotwords_;
  std::string asrHotwordKey_;
  std::optional<std::string> doubaoQueryValue_;
  std::optional<std::string> cleanupQueryValue_;

  std::mutex callbacksMutex_;
  Callbacks callbacks_;

  // --- State queue only ---
  PCM16PacketAggregator outboundPacketAggregator_{16000, 200};
  static_assert(kOutboundPacketBytes == 16000 * 2 * 200 / 1000);
  std::shared_ptr<platform::URLSessionWebSocketTask> socket_;
  std::string latestText_;
  std::string finalText_;
  bool transcriptReceived_ = false;  // a "transcript" message (partial or final) came, blank or not
  bool finalTookBackWords_ = false;  // the last "transcript.final" (or partial marked final) was blank
  bool isFinishing_ = false;
  bool isCancelled_ = false;
  FinishCompletion finishCompletion_;
  bool didCompleteFinish_ = false;
  bool sessionConfigured_ = false;
  std::optional<double> sessionConfiguredAt_;  // monotonic seconds
  std::vector<std::string> pendingAudio_;
  int64_t pendingAudioBytes_ = 0;
  int64_t audioWatermarkBytes_ = 0;
  int64_t audioWatermarkChunks_ = 0;
  int64_t audioWatermarkDroppedBytes_ = 0;
  int64_t audioWatermarkDroppedChunks_ = 0;
  int finishGeneration_ = 0;
  bool didSendFinish_ = false;
  int pendingFlushBuffersAtReady_ = 0;
  bool wasWarmReusedForTurn_ = false;
  int64_t warmReuseAgeMs_ = 0;
  std::optional<ASRInterpretPayload> finishInterpretPayload_;
  bool cloudTextApplied_ = false;
  std::string cloudRawText_;
  bool cloudWordsUnnamed_ = false;
  std::string cloudTextStatus_;
  std::string finishReason_;
  bool finishSucceeded_ = false;
  std::optional<RecognitionFailure> recognitionFailure_;
  bool doubaoNonstreamFinalEnabledFromServer_ = false;
  int outboundPackets_ = 0;
  int outboundFlushPackets_ = 0;
  std::vector<std::shared_ptr<platform::WorkItem>> timers_;
  std::shared_ptr<platform::WorkItem> notReadyTimer_;

  // Shared with the connection's URL session, which delivers there; so it may outlive the client, and every
  // block queued on it holds the client weakly (or strongly, for the cancel's one hop).
  const std::shared_ptr<platform::DispatchQueue> stateQueue_ =
      std::make_shared<platform::DispatchQueue>("com.dorvanthel.app.asr-relay.state");
};

}  // namespace tavik
