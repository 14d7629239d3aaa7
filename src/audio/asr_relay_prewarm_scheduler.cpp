#include "audio/asr_relay_prewarm_scheduler.h"

#include "audio/tavik_asr_pipeline_mode.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"

namespace tavik {

ASRRelayPrewarmScheduler::Environment ASRRelayPrewarmScheduler::Environment::defaults(
    std::function<bool()> isBusy) {
  Environment environment;
  environment.currentSession = [] { return TavikAccountSessionStore::shared().currentSession(); };
  environment.chunkedPipelineSelected = [] {
    return TavikASRPipelineMode::current() == TavikASRPipelineMode::chunkedNonstream;
  };
  environment.recognitionTerms = [] { return TavikDataStore::shared().recognitionTerms(300); };
  environment.isBusy = std::move(isBusy);
  return environment;
}

std::shared_ptr<ASRRelayPrewarmScheduler> ASRRelayPrewarmScheduler::create(
    std::shared_ptr<SpeechEngine> engine, std::shared_ptr<platform::DispatchQueue> speechQueue,
    Environment environment) {
  return std::make_shared<ASRRelayPrewarmScheduler>(Passkey{}, std::move(engine), std::move(speechQueue),
                                                    std::move(environment));
}

ASRRelayPrewarmScheduler::ASRRelayPrewarmScheduler(Passkey, std::shared_ptr<SpeechEngine> engine,
                                                   std::shared_ptr<platform::DispatchQueue> speechQueue,
                                                   Environment environment)
    : engine_(std::move(engine)),
      speechQueue_(std::move(speechQueue)),
      environment_(std::move(environment)) {}

void ASRRelayPrewarmScheduler::scheduleASRRelayPrewarm(const std::string& reason, double delaySeconds) {
  if (!environment_.currentSession || !environment_.currentSession()) return;
  if (environment_.chunkedPipelineSelected && environment_.chunkedPipelineSelected()) {
    // The slots belong to the speech queue: the discard runs there, in order with prewarms and takes.
    std::weak_ptr<SpeechEngine> engine = engine_;
    speechQueue_->async([engine] {
      if (auto target = engine.lock()) target->discardWarmASRRelay("chunked-nonstream-selected");
    });
    recordDiagnosticEvent("asr_relay_prewarm_skipped", DiagnosticLevel::info, std::nullopt,
                          {{"reason", reason}, {"skip", "chunked-nonstream-selected"}});
    return;
  }
  if (pending_) pending_->cancel();
  recordDiagnosticEvent(
      "asr_relay_prewarm_scheduled", DiagnosticLevel::info, std::nullopt,
      {{"reason", reason}, {"delayMs", static_cast<int64_t>(delaySeconds * 1000)}, {"keepWarm", true}});
  std::weak_ptr<ASRRelayPrewarmScheduler> weak = weak_from_this();
  pending_ = platform::WorkItem::make([weak, reason] {
    if (auto self = weak.lock()) self->asrRelayKeepWarmTick(reason);
  });
  platform::DispatchQueue::main().asyncAfter(delaySeconds, pending_);
}

void ASRRelayPrewarmScheduler::asrRelayKeepWarmTick(const std::string& reason) {
  if (!environment_.currentSession || !environment_.currentSession()) return;
  if (environment_.isBusy && environment_.isBusy())
    return scheduleASRRelayPrewarm("keep-warm-busy", kBusyRetryDelay);
  std::weak_ptr<ASRRelayPrewarmScheduler> weak = weak_from_this();
  speechQueue_->async([weak, reason] {
    if (auto self = weak.lock()) self->runASRRelayPrewarm(reason);
  });
}

void ASRRelayPrewarmScheduler::runASRRelayPrewarm(const std::string& reason) {
  std::vector<std::string> computed =
      environment_.recognitionTerms ? environment_.recognitionTerms() : std::vector<std::string>{};
  const bool reuse = reason.rfind("keep-warm", 0) == 0 && !lastHotwords_.empty();
  if (!reuse) lastHotwords_ = computed;
  std::string preview;
  for (size_t i = 0; i < lastHotwords_.size() && i < 12; ++i) preview += (i ? ", " : "") + lastHotwords_[i];
  recordDiagnosticEvent("asr_relay_prewarm_hotwords_selected", DiagnosticLevel::info, std::nullopt,
                        {{"reason", reason},
                         {"hotwords", static_cast<int64_t>(lastHotwords_.size())},
                         {"computedHotwords", static_cast<int64_t>(computed.size())},
                         {"reusedLastHotwords", reuse},
                         {"hotwordPreview", preview}});
  engine_->prewarmASRRelay(reason, lastHotwords_, InputContext::empty());
  std::weak_ptr<ASRRelayPrewarmScheduler> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak] {
    if (auto self = weak.lock()) self->scheduleASRRelayPrewarm("keep-warm", kKeepWarmInterval);
  });
}

void ASRRelayPrewarmScheduler::cancelPendingPrewarm() {
  if (pending_) pending_->cancel();
  pending_.reset();
}

}  // namespace tavik
