// The speech engine: records the microphone for a dictation turn, converts it to 16 kHz mono PCM16, keeps
// the turn's archive, feeds the turn's recogniser (the live-voice relay behind the 80 ms delay queue and the
// optional ffmpeg normaliser, or the chunked session), and on stop fixes one cut-off, finishes the
// recogniser and decides the turn's one final transcript and provider tag. Between turns it keeps one warm
// relay (and its successor) ready for the next turn.
//
// One engine lives as long as the process. Threads:
//   - speech queue (the delegate's serial queue): `startRecording`, `stopRecording`, `cancelCapture`, the
//     warm relay operations. They must not overlap; the engine itself never blocks on the main queue.
//   - audio render thread: the tap block (one short lock, the converter, then asynchronous hand-offs).
//   - main queue: the end of the stop after the drain, the recogniser completions, the final decision, the
//     transcript forwarders and every UI callback (`onLevel`, `onRawRMS`, `onAudioInputActivity`,
//     `onTranscript`, `onAudioInputStopped`). `onMark` and `onValue` are called on whatever thread reports.
//   - `writeAudioArchive`: the caller's thread (the delegate's main thread).
// The per-turn fields are shared by the speech queue and the main queue, so they sit behind one lock
// (`turnMutex_`) that is never held across a call out of the engine; the audio engine has a lock of its
// own. Every turn has a generation: each stop-chain step carries the generation of its turn, and a step that
// finds a newer turn (a cancel or a new start came first) only hands its stop completion an empty text
// without touching the engine, so each stop completion runs exactly once and never decides another turn.
//
// Failure: `startRecording` returns the errors of the capture start ("Tavik" 401, 1004, 1005, 1006,
// "TavikAudio" 901, or the audio engine's own); stop and cancel cannot fail; every recognition failure ends
// in an empty transcript with a provider tag that says why.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_archive.h"
#include "audio/audio_input_activity_detector.h"
#include "audio/ffmpeg_speech_normalizer.h"
#include "audio/microphone_selection.h"
#include "audio/streaming_pcm16_mono_resampler.h"
#include "audio/tavik_asr_pipeline_mode.h"
#include "audio/tavik_asr_relay_client.h"
#include "audio/tavik_chunked_nonstream_asr_session.h"
#include "audio/timestamped_pcm_delay_queue.h"
#include "base/json.h"
#include "context/input_context.h"
#include "core/account_session.h"
#include "platform/audio.h"
#include "platform/error.h"

namespace tavik {

inline constexpr const char* kCaptureErrorDomain = "Tavik";
inline constexpr const char* kCaptureAudioErrorDomain = "TavikAudio";

// Filter state the engine resets at start and cancel; no audio passes through it.
struct AudioEnhancer {
  float previousInput = 0;
  float previousHighPass = 0;
  float noiseFloorRMS = 0.012f;
  float smoothedGain = 1.0f;
  int speechHoldFrames = 0;
  int lastSampleRate = 16000;
};

// A tap buffer's end on the monotonic clock (`monotonicMs`, core/monotonic_clock.h: ms, with their fraction): now less the age of
// its host time, plus its duration; now when its host time is unknown.
double bufferEndTimeMs(const platform::PCMBuffer& buffer, const platform::AudioTime& time);

// Whether the (switched-off) file fallback would have had enough archived audio: "no-audio",
// "audio-too-short" below 700 ms (exactly 700 ms is long enough), else no skip reason. `durationMs` = bytes /
// 2 / 16000 × 1000, truncated.
struct FileASRFallbackCheck {
  std::optional<std::string> skippedReason;
  int64_t durationMs = 0;
};
FileASRFallbackCheck checkFileASRFallbackAudio(size_t pcmBytes);

class SpeechEngine : public std::enable_shared_from_this<SpeechEngine> {
 public:
  struct Callbacks {
    std::function<void(double level)> onLevel;
    std::function<void(float rms)> onRawRMS;
    // `measuredAt`: monotonic seconds when the buffer was measured (reports reach the main queue a few
    // buffers later, see AudioInputMonitor).
    std::function<void(bool active, double rms, double threshold, double measuredAt)> onAudioInputActivity;
    std::function<void(const std::string& text, bool isFinal)> onTranscript;
    std::function<void(const std::string& name)> onMark;
    TurnValueSetter onValue;
    std::function<void()> onAudioInputStopped;
  };

  // What the engine asks of the world; `defaults()` reads the account session store, the platform's
  // microphone, the shared cloud client and the data store.
  struct Environment {
    std::function<std::optional<TavikAccountSession>()> currentSession;
    std::function<bool()> isPrimaryAccount;
    std::function<std::string()> cleanupModelRawValue;  // for the primary account
    MicrophoneSelection microphones;
    // Overrides of the recognisers' own defaults (tests point them at a stand-in).
    std::optional<TavikASRRelayClient::Environment> relayEnvironment;
    std::optional<TavikChunkedNonstreamASRSession::Environment> chunkedEnvironment;
    static Environment defaults();
  };

  using StopCompletion = std::function<void(const std::string& text)>;

  static constexpr double kCutoffDrainDelay = 0.06;
  static constexpr double kCutoffDrainReadyDelay = 0.04;
  // The drain goes on, polled this often and for at most this long more, until the tap has delivered audio
  // this far past the cut-off (the converter rings over the last milliseconds it was given).
  static constexpr double kCutoffDrainPollDelay = 0.01;
  static constexpr double kCutoffDrainMaxExtension = 0.1;
  static constexpr int64_t kCutoffCapturedMarginMs = 10;
  static constexpr int64_t kFileASRFallbackMinDurationMs = 700;
  static constexpr int64_t kWarmRelayMaxAgeMs = 20000;
  static constexpr int64_t kWarmRelayRefreshAgeMs = 12000;
  static constexpr int64_t kWarmRelayReadyWaitMs = 850;
  static constexpr int64_t kPCMDelayMs = 80;

  static std::shared_ptr<SpeechEngine> create(Environment environment = Environment::defaults());
  ~SpeechEngine();
  SpeechEngine(const SpeechEngine&) = delete;
  SpeechEngine& operator=(const SpeechEngine&) = delete;

  // Installed once at launch, before the first capture.
  void setCallbacks(Callbacks callbacks);

  // --- Turn (speech queue) ---
  // Opens the capture for the turn of `account`, with that account's session (`sessionOfAccount`): refused as
  // signed out once it signed out or another one signed in, so no audio of its turn goes under another token.
  platform::Expected<void> startRecording(const std::vector<std::string>& hotwords,
                                          const InputContext& context,
                                          const std::optional<TavikAccountSession>& account);
  void stopRecording(const InputContext& context, std::optional<ASRInterpretPayload> interpretPayload,
                     double tailCaptureSeconds, StopCompletion completion);
  void cancelCapture();
  // The turn's archive as "<id>.wav"; the caller's thread. Its figures ("audioArchiveBytes",
  // "audioArchiveDurationMs") go to `onValue` at once when given (the caller records them with the turn
  // before it may end), else through the engine's value callback.
  std::optional<platform::Path> writeAudioArchive(const std::string& id,
                                                  const AudioArchive::ValueSink& onValue = nullptr);

  // --- Warm relay (speech queue) ---
  void prewarmASRRelay(const std::string& reason, const std::vector<std::string>& hotwords,
                       const InputContext& context);
  struct WarmRelay {
    std::shared_ptr<TavikASRRelayClient> relay;
    bool reused = false;
    int64_t ageMs = 0;
  };
  WarmRelay takeWarmASRRelay(const std::string& userID, const std::string& matchKey);
  void discardWarmASRRelay(const std::string& reason);
  void promoteWarmASRRelayRefresh(const std::string& reason);
  void cancelWarmASRRelayRefresh(const std::string& reason);

  // --- What the delegate reads (any thread) ---
  std::string provider();
  std::string transcript();
  std::string asrTranscript();
  std::string activeMicrophoneUID();
  std::string activeMicrophoneName();
  bool lastASRRelayCloudTextApplied();
  std::string lastASRRelayRawTranscript();
  // The text the last stop refused to hand on as the transcript: streamed by a relay that never confirmed
  // it (no final event, or the required server text never came), or stitched by the chunked recognition
  // around a chunk that failed; empty otherwise. Kept so the user can still copy it; cleared at the next
  // start and at cancel.
  std::string lastASRRelayDiscardedTranscript();
  // The "cloudTextStatus" of the last finish's "done" ("applied", or what the service's own text task came
  // to); empty when no "done" came (a timeout, a relay error, a dropped connection).
  std::string lastASRRelayCloudTextStatus();
  // Why the last stop's recognition gave no text because the service refused it, could not be reached or
  // never answered: the relay's (refused, unreachable, closed or timed out before "ready", closed or the
  // service's "error" before its first transcript, its finish never answered) or the chunked session's (its
  // first failed chunk, or a chunk never answered), also when it streamed unconfirmed text or its text has a
  // gap (the turn offers that text where it can, and tells the failure where it cannot: a Quick Ask); none
  // when it listened and answered. Each route's finish fills it before the stop's completion. Cleared at the
  // next start.
  std::optional<RecognitionFailure> lastRecognitionFailure();
  // Whether the recognition of the recording under way has met a failure so far: its relay's (noted, as
  // above) or a failed chunk. The recording goes on; the stop's `lastRecognitionFailure` says how it ended.
  bool recognitionFailedSoFar();
  TavikASRPipelineMode activeASRPipelineMode();

  // Inspection (tests).
  std::shared_ptr<TavikASRRelayClient> asrRelay();
  std::shared_ptr<TavikChunkedNonstreamASRSession> chunkedASRSession();
  std::shared_ptr<FFmpegSpeechNormalizer> asrSpeechNormalizer();
  struct WarmSlots {
    std::shared_ptr<TavikASRRelayClient> warm, refresh;
    int64_t warmStartedAtMs = 0, refreshStartedAtMs = 0;
    std::string warmKey, refreshKey;
  };
  WarmSlots warmSlots() const {
    return {warmRelay_.relay,          refreshRelay_.relay, warmRelay_.startedAtMs,
            refreshRelay_.startedAtMs, warmRelay_.matchKey, refreshRelay_.matchKey};
  }
  TimestampedPCMDelayQueue& pcmDelayQueue() { return asrPCMDelay_; }
  AudioArchive& archive() { return archive_; }
  bool audioTapInstalled();

 private:
  struct Passkey {};

 public:
  explicit SpeechEngine(Passkey, Environment environment);

 private:
  struct TapContext;
  struct WarmSlot {
    std::shared_ptr<TavikASRRelayClient> relay;
    std::optional<std::string> userID;
    std::string matchKey;
    int64_t startedAtMs = 0;
  };

  // Installed once; shared, so that reading them (a mark or a value per so many tap buffers) copies nothing.
  std::shared_ptr<const Callbacks> callbacks();
  void mark(const std::string& name);
  void value(const std::string& key, const AnyValue& v);
  std::weak_ptr<SpeechEngine> weak() { return weak_from_this(); }
  uint64_t generation() const { return generation_.load(); }
  bool isCurrent(uint64_t turn) const { return generation_.load() == turn; }

  // --- Start (speech_engine.cpp) ---
  platform::Error captureError(const char* domain, int code, std::string message);
  platform::Expected<SpeechAppliedMicrophone> applyMicrophone(platform::AudioInputNode& node, bool retry);
  platform::Expected<void> installAudioTap(platform::AudioInputNode& node,
                                           const platform::AudioFormat& format, const std::string& reason,
                                           bool chunked,
                                           std::weak_ptr<TavikChunkedNonstreamASRSession> session);
  void removeAudioTap(platform::AudioInputNode& node, const std::string& reason);
  void handleTapBuffer(const TapContext& context, const platform::PCMBuffer& buffer,
                       const platform::AudioTime& when);
  void recordInputBuffer(const platform::PCMBuffer& buffer);
  void archiveAudio(const std::string& bytes, int64_t endMs);
  void installRecogniserForwarders(TavikASRRelayClient& relay);
  void forwardTranscript(const std::string& text, bool isFinal, bool chunked);
  // Cancels and drops the turn's relay, chunked session (with `chunkedReason`) and normaliser, stops the
  // delay queue.
  void tearDownRecognisers(const std::string& chunkedReason);
  void resetPerTurnState();

  // --- Stop, finish, decision (speech_engine_stop.cpp) ---
  // The end of the drain: finishes once the audio past the cut-off was captured (or the extension ran out).
  void finishAfterDrain(uint64_t turn, int64_t cutoffMs, const InputContext& context,
                        std::optional<ASRInterpretPayload> interpretPayload, StopCompletion completion,
                        double extended);
  void finishCapture(uint64_t turn, int64_t cutoffMs, const InputContext& context,
                     std::optional<ASRInterpretPayload> interpretPayload, StopCompletion completion);
  void releaseAudioInput(const std::string& reason);
  void notifyAudioInputStopped(const std::string& reason);
  void handleCutoffFlush(uint64_t turn, std::shared_ptr<TavikASRRelayClient> relay, int full, int trimmed,
                         int dropped, int bytes, StopCompletion completion);
  void handleRelayFinish(uint64_t turn, const std::shared_ptr<TavikASRRelayClient>& relay,
                         const std::string& text, StopCompletion completion);
  // A chunked text with a gap (`whole` false) is never the transcript: it is kept to be offered for copying,
  // as the relay's unconfirmed text is.
  void handleChunkedFinish(uint64_t turn, const std::string& text, bool whole,
                           const std::optional<RecognitionFailure>& failure, StopCompletion completion);
  struct Selection {
    bool unsafe = false;
    std::string reason;
  };
  Selection selectRelayTranscript(const std::shared_ptr<TavikASRRelayClient>& relay, const std::string& text);
  void decideFinalTranscript(const StopCompletion& completion);
  void dropRelayAndNormalizer();

  // --- Warm relay (speech_engine_warm_relay.cpp) ---
  std::shared_ptr<TavikASRRelayClient> makeRelay(const TavikAccountSession& session, bool serverVAD,
                                                 const std::vector<std::string>& hotwords,
                                                 const InputContext& context);
  bool slotFits(const WarmSlot& slot, const std::string& userID, bool serverVAD,
                const std::string& key) const;
  void refreshWarmRelay(const std::string& reason, const TavikAccountSession& session, bool serverVAD,
                        const std::vector<std::string>& cleaned, const std::string& key,
                        const InputContext& context, int64_t now, int64_t currentAgeMs, bool currentExpired);
  void replaceWarmRelay(const std::string& reason, const TavikAccountSession& session, bool serverVAD,
                        const std::vector<std::string>& cleaned, const std::string& key,
                        const InputContext& context, int64_t now);

  const Environment environment_;
  std::mutex callbacksMutex_;
  std::shared_ptr<const Callbacks> callbacks_ = std::make_shared<const Callbacks>();
  std::atomic<uint64_t> generation_{0};

  // Per-turn fields: speech queue and main queue, under this lock.
  std::mutex turnMutex_;
  std::shared_ptr<TavikASRRelayClient> asrRelay_;
  std::shared_ptr<TavikChunkedNonstreamASRSession> chunkedASRSession_;
  std::shared_ptr<FFmpegSpeechNormalizer> asrSpeechNormalizer_;
  std::string asrTranscript_;
  std::string transcript_;
  std::string provider_ = "tavik-asr-relay";
  std::string activeMicrophoneUID_;
  std::string activeMicrophoneName_;
  bool lastASRRelayCloudTextApplied_ = false;
  std::string lastASRRelayRawTranscript_;
  bool lastASRRelayCloudWordsUnnamed_ = false;  // `FinishResult::cloudWordsUnnamed`
  std::string lastASRRelayDiscardedTranscript_;
  bool lastASRRelayRequiresCloudText_ = false;
  bool lastASRRelayFinishSucceeded_ = false;
  std::string lastASRRelayFinishReason_;
  std::string lastASRRelayCloudTextStatus_;
  std::optional<RecognitionFailure> lastRecognitionFailure_;
  TavikASRPipelineMode activeASRPipelineMode_ = TavikASRPipelineMode::streamingRelay;
  AudioEnhancer asrEnhancer_;

  // The audio graph: speech queue (start, cancel) and main queue (finish), under this lock.
  std::mutex engineMutex_;
  std::unique_ptr<platform::AudioEngine> audioEngine_;
  bool audioTapInstalled_ = false;

  // Render thread while a tap runs; reset and drained only while none does.
  StreamingPCM16MonoResampler pcm16Resampler_;
  std::shared_ptr<AudioInputMonitor> inputMonitor_ = AudioInputMonitor::create();
  std::mutex audioInputBufferLock_;
  int64_t audioInputBufferCount_ = 0;
  int64_t audioInputLastBufferAtMs_ = 0;

  // Warm slots: speech queue only.
  WarmSlot warmRelay_;
  WarmSlot refreshRelay_;

  // Thread-safe blocks of their own (declared last: destroyed first, their queued work dropped).
  AudioArchive archive_;
  TimestampedPCMDelayQueue asrPCMDelay_;
};

}  // namespace tavik
