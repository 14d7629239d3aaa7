// The warm relay: one relay connection kept open and ready between turns (and a successor opened while it
// ages), handed to the next turn when it still fits. Everything here runs on the speech queue.
#include "audio/asr_capture_switches.h"
#include "audio/speech_engine.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/monotonic_clock.h"
#include "core/turn_vocabulary.h"

namespace tavik {

namespace {

void event(const char* name, DiagnosticValues values) {
  recordDiagnosticEvent(name, DiagnosticLevel::info, std::nullopt, values);
}

std::string hotwordPreview(const std::vector<std::string>& hotwords) {
  std::string preview;
  for (size_t i = 0; i < hotwords.size() && i < 12; ++i) preview += (i ? ", " : "") + hotwords[i];
  return preview;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::shared_ptr<TavikASRRelayClient> SpeechEngine::makeRelay(const TavikAccountSession& session,
                                                             bool serverVAD,
                                                             const std::vector<std::string>& hotwords,
                                                             const InputContext& context) {
  return TavikASRRelayClient::create(
      session, serverVAD, hotwords, context,
      environment_.relayEnvironment.value_or(TavikASRRelayClient::Environment::defaults()));
}

bool SpeechEngine::slotFits(const WarmSlot& slot, const std::string& userID, bool serverVAD,
                            const std::string& key) const {
  return slot.relay && slot.userID && *slot.userID == userID && slot.relay->usesServerVAD() == serverVAD &&
         slot.matchKey == key;
}

void SpeechEngine::prewarmASRRelay(const std::string& reason, const std::vector<std::string>& hotwords,
                                   const InputContext& context) {
  if (asrRelay()) {
    event("asr_relay_prewarm_skipped", {{"reason", reason}, {"skip", "active-capture"}});
    return;
  }
  std::optional<TavikAccountSession> session =
      environment_.currentSession ? environment_.currentSession() : std::nullopt;
  if (!session) {
    discardWarmASRRelay("signed-out");
    event("asr_relay_prewarm_skipped", {{"reason", reason}, {"skip", "signed-out"}});
    return;
  }
  const int64_t now = monotonicMs();
  const bool serverVAD = isASRServerVADEnabled();
  const bool primary = environment_.isPrimaryAccount && environment_.isPrimaryAccount();
  const std::string experimentKey = asrRelayExperimentKey(
      primary, primary && environment_.cleanupModelRawValue ? environment_.cleanupModelRawValue() : "");
  const std::vector<std::string> cleaned = cleanedTermList(hotwords, kASRHotwordLimit);
  const std::string key = asrHotwordKey(cleaned) + "\n" + experimentKey;
  promoteWarmASRRelayRefresh(reason);
  const bool fits =
      slotFits(warmRelay_, session->userID, serverVAD, key) && warmRelay_.relay->relayState().usable;
  if (!fits) return replaceWarmRelay(reason, *session, serverVAD, cleaned, key, context, now);
  const int64_t age = now - warmRelay_.startedAtMs;
  const bool ready = warmRelay_.relay->relayState().ready;
  const bool keepWarm = startsWith(reason, "keep-warm");
  if (age <= kWarmRelayMaxAgeMs) {
    if (!keepWarm || age < kWarmRelayRefreshAgeMs) {
      event("asr_relay_prewarm_kept", {{"reason", reason},
                                       {"ageMs", age},
                                       {"ready", ready},
                                       {"serverVAD", serverVAD},
                                       {"asrRelayExperimentKey", experimentKey},
                                       {"hotwords", static_cast<int64_t>(cleaned.size())}});
      return;
    }
    event("asr_relay_prewarm_refreshing", {{"reason", reason},
                                           {"ageMs", age},
                                           {"refreshAgeMs", kWarmRelayRefreshAgeMs},
                                           {"ready", ready},
                                           {"asrRelayExperimentKey", experimentKey},
                                           {"serverVAD", serverVAD}});
    if (!ready) return replaceWarmRelay(reason, *session, serverVAD, cleaned, key, context, now);
    return refreshWarmRelay(reason, *session, serverVAD, cleaned, key, context, now, age, false);
  }
  event("asr_relay_prewarm_expired", {{"reason", reason},
                                      {"ageMs", age},
                                      {"maxAgeMs", kWarmRelayMaxAgeMs},
                                      {"asrRelayExperimentKey", experimentKey},
                                      {"serverVAD", serverVAD}});
  if (keepWarm && ready)
    return refreshWarmRelay(reason, *session, serverVAD, cleaned, key, context, now, age, true);
  replaceWarmRelay(reason, *session, serverVAD, cleaned, key, context, now);
}

void SpeechEngine::refreshWarmRelay(const std::string& reason, const TavikAccountSession& session,
                                    bool serverVAD, const std::vector<std::string>& cleaned,
                                    const std::string& key, const InputContext& context, int64_t now,
                                    int64_t currentAgeMs, bool currentExpired) {
  if (slotFits(refreshRelay_, session.userID, serverVAD, key)) {
    const TavikASRRelayClient::RelayState state = refreshRelay_.relay->relayState();
    const int64_t candidateAge = now - refreshRelay_.startedAtMs;
    if (!state.usable) {
      cancelWarmASRRelayRefresh("unusable-refresh-candidate");
    } else if (candidateAge <= kWarmRelayMaxAgeMs) {
      event("asr_relay_prewarm_refresh_kept", {{"reason", reason},
                                               {"currentAgeMs", currentAgeMs},
                                               {"candidateAgeMs", candidateAge},
                                               {"candidateReady", state.ready},
                                               {"currentExpired", currentExpired},
                                               {"serverVAD", serverVAD}});
      return;
    } else {
      cancelWarmASRRelayRefresh("expired-refresh-candidate");
    }
  }
  cancelWarmASRRelayRefresh("replace-refresh-candidate-" + reason);
  std::shared_ptr<TavikASRRelayClient> relay = makeRelay(session, serverVAD, cleaned, context);
  refreshRelay_ = {relay, session.userID, key, now};
  // The start time is captured here: the ready handler runs on the relay's queue, never reading the slots.
  relay->setOnReady([reason, startedAtMs = now, currentExpired](int pendingBuffers) {
    event("asr_relay_prewarm_refresh_ready", {{"reason", reason},
                                              {"pendingBuffers", pendingBuffers},
                                              {"ageMs", monotonicMs() - startedAtMs},
                                              {"currentExpired", currentExpired}});
  });
  event("asr_relay_prewarm_refresh_started",
        {{"reason", reason},
         {"currentAgeMs", currentAgeMs},
         {"currentExpired", currentExpired},
         {"serverVAD", serverVAD},
         {"asrContextKey", asrContextKey(context)},
         {"asrContextItems", static_cast<int64_t>(buildASRContextItems(context).size())},
         {"hotwords", static_cast<int64_t>(cleaned.size())},
         {"hotwordPreview", hotwordPreview(cleaned)}});
  relay->startRelay();
}

void SpeechEngine::replaceWarmRelay(const std::string& reason, const TavikAccountSession& session,
                                    bool serverVAD, const std::vector<std::string>& cleaned,
                                    const std::string& key, const InputContext& context, int64_t now) {
  discardWarmASRRelay("replace-" + reason);
  std::shared_ptr<TavikASRRelayClient> relay = makeRelay(session, serverVAD, cleaned, context);
  warmRelay_ = {relay, session.userID, key, now};
  relay->setOnReady([reason, startedAtMs = now](int pendingBuffers) {
    event("asr_relay_prewarm_ready",
          {{"reason", reason}, {"pendingBuffers", pendingBuffers}, {"ageMs", monotonicMs() - startedAtMs}});
  });
  const std::string experimentKey = key.substr(key.find('\n') + 1);
  const std::string cleanupSetting = experimentKey.substr(experimentKey.rfind("llmCleanupModel:") + 16);
  event("asr_relay_prewarm_started",
        {{"reason", reason},
         {"serverVAD", serverVAD},
         {"asrRelayExperimentKey", experimentKey},
         {"doubaoNonstreamFinalClientSetting", relay->doubaoNonstreamFinalQueryValue() ? "0" : "unavailable"},
         {"llmCleanupModelClientSetting", cleanupSetting},
         {"hotwords", static_cast<int64_t>(cleaned.size())},
         {"asrContextKey", asrContextKey(context)},
         {"asrContextItems", static_cast<int64_t>(buildASRContextItems(context).size())},
         {"hotwordPreview", hotwordPreview(cleaned)}});
  relay->startRelay();
}

void SpeechEngine::promoteWarmASRRelayRefresh(const std::string& reason) {
  if (!refreshRelay_.relay) return;
  const TavikASRRelayClient::RelayState state = refreshRelay_.relay->relayState();
  if (!state.usable) return cancelWarmASRRelayRefresh("unusable-before-promote-" + reason);
  if (!state.ready) return;
  if (warmRelay_.relay) {
    warmRelay_.relay->setOnReady(nullptr);
    warmRelay_.relay->cancelRelay();
    event("asr_relay_prewarm_cancelled", {{"reason", "refresh-promoted-" + reason}});
  }
  warmRelay_ = std::move(refreshRelay_);
  warmRelay_.relay->setOnReady(nullptr);
  refreshRelay_ = WarmSlot{};
  event("asr_relay_prewarm_refresh_promoted",
        {{"reason", reason}, {"serverVAD", warmRelay_.relay->usesServerVAD()}, {"ready", true}});
}

void SpeechEngine::discardWarmASRRelay(const std::string& reason) {
  if (warmRelay_.relay) {
    warmRelay_.relay->setOnReady(nullptr);
    warmRelay_.relay->cancelRelay();
    event("asr_relay_prewarm_cancelled", {{"reason", reason}});
  }
  warmRelay_ = WarmSlot{};
  cancelWarmASRRelayRefresh("primary-clear-" + reason);
}

void SpeechEngine::cancelWarmASRRelayRefresh(const std::string& reason) {
  if (refreshRelay_.relay) {
    refreshRelay_.relay->setOnReady(nullptr);
    refreshRelay_.relay->cancelRelay();
    event("asr_relay_prewarm_refresh_cancelled", {{"reason", reason}});
  }
  refreshRelay_ = WarmSlot{};
}

SpeechEngine::WarmRelay SpeechEngine::takeWarmASRRelay(const std::string& userID,
                                                       const std::string& matchKey) {
  promoteWarmASRRelayRefresh("take");
  if (!warmRelay_.relay) return {};
  const int64_t initialAge = monotonicMs() - warmRelay_.startedAtMs;
  TavikASRRelayClient::RelayState state = warmRelay_.relay->relayState();
  const bool serverVAD = isASRServerVADEnabled();
  if (!slotFits(warmRelay_, userID, serverVAD, matchKey) || !state.usable ||
      initialAge > kWarmRelayMaxAgeMs) {
    discardWarmASRRelay("stale-or-unusable");
    return {};
  }
  if (!state.ready) {
    value(turn_value::asrRelayWarmReadyWaitStarted, true);
    value(turn_value::asrRelayWarmReadyWaitMaxMs, kWarmRelayReadyWaitMs);
    // A bound on the monotonic clock: the wall clock set back an hour meanwhile would hold the turn's start
    // (and the main thread) in this loop for the hour.
    const int64_t waitStart = monotonicMs();
    bool timedOut = true;
    while (monotonicMs() - waitStart < kWarmRelayReadyWaitMs) {
      // Sleeps 25 ms (under virtual time the wait lets other due work run, the relay's "ready" among it).
      platform::Semaphore(0).wait(0.025);
      state = warmRelay_.relay->relayState();
      if (!state.usable) {
        value(turn_value::asrRelayWarmReadyWaitResult, "became-unusable");
        discardWarmASRRelay("became-unusable-during-ready-wait");
        return {};
      }
      if (state.ready) {
        timedOut = false;
        break;
      }
    }
    const int64_t waited = monotonicMs() - waitStart;
    const char* result = timedOut ? "discarded-not-ready" : "ready";
    value(turn_value::asrRelayWarmReadyWaitMs, waited);
    value(turn_value::asrRelayWarmReadyWaitResult, result);
    event("asr_relay_warm_ready_wait_finished",
          {{"result", result}, {"waitedMs", waited}, {"initialAgeMs", initialAge}, {"serverVAD", serverVAD}});
    if (timedOut) {
      discardWarmASRRelay("not-ready-after-ready-wait");
      return {};
    }
  }
  WarmRelay taken{warmRelay_.relay, true, monotonicMs() - warmRelay_.startedAtMs};
  warmRelay_ = WarmSlot{};
  taken.relay->setOnReady(nullptr);
  return taken;
}

}  // namespace tavik
