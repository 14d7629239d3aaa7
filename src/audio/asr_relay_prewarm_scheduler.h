// The application's side of the warm relay: when to prewarm (the reasons and delays of launch, sign-in, the
// end of a turn, cancels), the keep-warm cycle every 6 s while the application is idle, and the run of a
// prewarm on the speech queue with the hot words it chooses. The speech engine keeps the slots
// (speech_engine.h).
//
// Threads: `scheduleASRRelayPrewarm`, `asrRelayKeepWarmTick` and `cancelPendingPrewarm` on the main queue
// (the pending work item lives there); `runASRRelayPrewarm` and `lastASRPrewarmHotwords` on the speech queue,
// where the engine's slots live, so the chunked pipeline's discard is sent there too. Every scheduled block
// holds the scheduler weakly and does nothing once it is gone. Nothing fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/speech_engine.h"
#include "core/account_session.h"
#include "platform/dispatch.h"

namespace tavik {

class ASRRelayPrewarmScheduler : public std::enable_shared_from_this<ASRRelayPrewarmScheduler> {
 public:
  static constexpr double kKeepWarmInterval = 6.0;
  static constexpr double kBusyRetryDelay = 1.0;

  struct Environment {
    std::function<std::optional<TavikAccountSession>()> currentSession;
    std::function<bool()> chunkedPipelineSelected;
    std::function<std::vector<std::string>()> recognitionTerms;  // limit 300
    // Any of isRecording, isStartingRecording, isProcessing.
    std::function<bool()> isBusy;
    static Environment defaults(std::function<bool()> isBusy);
  };

  static std::shared_ptr<ASRRelayPrewarmScheduler> create(
      std::shared_ptr<SpeechEngine> engine, std::shared_ptr<platform::DispatchQueue> speechQueue,
      Environment environment);

  void scheduleASRRelayPrewarm(const std::string& reason, double delaySeconds);
  void asrRelayKeepWarmTick(const std::string& reason);
  void runASRRelayPrewarm(const std::string& reason);
  // A turn starts: the pending prewarm is cancelled and the keep-warm cycle stops until the next scheduling.
  void cancelPendingPrewarm();

  bool hasPendingPrewarm() const { return pending_ != nullptr; }
  // Speech queue (tests read it there or while idle).
  const std::vector<std::string>& lastASRPrewarmHotwords() const { return lastHotwords_; }

 private:
  struct Passkey {};

 public:
  ASRRelayPrewarmScheduler(Passkey, std::shared_ptr<SpeechEngine> engine,
                           std::shared_ptr<platform::DispatchQueue> speechQueue, Environment environment);

 private:
  const std::shared_ptr<SpeechEngine> engine_;
  const std::shared_ptr<platform::DispatchQueue> speechQueue_;
  const Environment environment_;
  std::shared_ptr<platform::WorkItem> pending_;  // main queue
  std::vector<std::string> lastHotwords_;        // speech queue
};

}  // namespace tavik
