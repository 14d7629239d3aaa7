// The context side of the capture: the collections of the focused application while the user speaks, the
// conversation snapshot they keep, its use at the stop, and the interpret payload the stop sends the relay.
#include "app/dictation_turn.h"

#include <cmath>

#include "base/text.h"
#include "cloud/context_payloads.h"
#include "context/onboarding_practice_target.h"
#include "core/turn_vocabulary.h"
#include "refine/llm_cleanup_model.h"
#include "refine/translation_target_store.h"

namespace tavik {

namespace {

constexpr const char* kSnapshotSourceSuffix = "conversation-snapshot";
constexpr const char* kFollowUpSourceSuffix = "quick-ask-follow-up";
constexpr const char* kInterpretProfile = "context-policy-v7-quorbane-structured";
constexpr const char* kInterpretSchemaVersion = "tavik-cloud-v1";

int64_t charCount(std::string_view text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

bool hasText(std::string_view text) {
  return !text::trim(text).empty();
}

// The two contexts describe the same application window: the same bundle and, when both have one, the same
// window title.
bool isSameConversationTarget(const InputContext& a, const InputContext& b) {
  const std::string bundle = text::trim(a.bundleIdentifier);
  if (bundle.empty() || bundle != text::trim(b.bundleIdentifier)) return false;
  const std::string titleA = text::trim(a.windowTitle);
  const std::string titleB = text::trim(b.windowTitle);
  return titleA.empty() || titleB.empty() || titleA == titleB;
}

json::Json toJSON(const AnyValue::Map& map) {
  return anyValueMapToJSON(map);
}

}  // namespace

void DictationTurn::handleHotwordContext(const std::string& sessionID, const InputContext& context) {
  refresh_->handleHotwordContext(sessionID, context);
}

void DictationTurn::enqueueRecordingContextCollection(const std::string& sessionID,
                                                      const std::string& bundleIdentifier,
                                                      const std::string& appName, const std::string& reason,
                                                      bool initial) {
  if (initial) mark(turn_mark::contextCollectStart);
  const std::string bundle = text::trim(bundleIdentifier);
  if (initial) {
    value(turn_value::contextCollectTargetBundle, bundle);
    value(turn_value::contextCollectTargetApp, appName);
  }
  const DiagnosticValues fields = {
      {"startedSessionID", sessionID}, {"targetBundle", bundle}, {"targetApp", appName}, {"reason", reason}};
  logState("context_collect_enqueued", DiagnosticLevel::info, fields);
  log_.publish();

  std::weak_ptr<DictationTurn> weak = weak_from_this();
  services_.recordingContextQueue->async([weak, sessionID, bundle, reason, initial, fields] {
    auto self = weak.lock();
    if (!self) return;
    platform::DispatchQueue::main().async([weak, sessionID, initial] {
      auto turn = weak.lock();
      if (turn && initial && sessionID == turn->state_.sessionID)
        turn->mark(turn_mark::contextCollectDequeued);
    });
    self->logState("context_collect_dequeued", DiagnosticLevel::info, fields);
    const TurnCaptureServices& services = self->services_;
    std::optional<InputContext> collected;
    if (!bundle.empty() && services.collectRecordingContext)
      collected = services.collectRecordingContext(bundle);
    if (!collected && services.collectFrontmostContext) collected = services.collectFrontmostContext();
    InputContext context = collected.value_or(InputContext::empty());
    auto screen = services.focusedWindowScreen ? services.focusedWindowScreen() : std::nullopt;
    platform::DispatchQueue::main().async([weak, sessionID, context, reason, screen, initial, bundle] {
      if (auto turn = weak.lock())
        turn->handleRecordingContextCollected(sessionID, context, reason, screen, initial, bundle);
    });
  });
}

void DictationTurn::handleRecordingContextCollected(const std::string& sessionID, const InputContext& context,
                                                    const std::string& reason,
                                                    const std::optional<platform::Screen>& screen,
                                                    bool isInitial, const std::string& bundle) {
  if (sessionID != state_.sessionID) {
    logState("context_collected_stale_ignored", DiagnosticLevel::warning, {{"startedSessionID", sessionID}});
    return;
  }
  InputContext merged = mergeRecordingContext(context, reason);
  state_.currentContext = merged;
  state_.currentTargetScreen = screen;
  views_.positionOverlay(screen);
  if (!isInitial) {
    if (!merged.conversationContext.empty()) {
      value(turn_value::conversationContextChars, charCount(merged.conversationContext));
      value(turn_value::contextSource, merged.source);
    }
  } else {
    mark(turn_mark::contextCollected);
    state_.turnStartField = context.focusedElement;
    RecordingContextRefresh::updateRecordingContextSnapshot(state_.currentMetrics.get(), merged);
  }
  if (screen) value(turn_value::hudScreen, RecordingContextRefresh::frameText(screen->frame));

  const std::optional<std::string> pasteTarget = merged.pasteTargetReason();
  DiagnosticValues fields = {{"contextApp", merged.appName},
                             {"targetBundle", bundle},
                             {"conversationContextChars", charCount(merged.conversationContext)},
                             {"scene", merged.scene()},
                             {"pasteTargetReason", pasteTarget.value_or("none")},
                             {"reason", reason}};
  if (!state_.isBusy()) {
    logState("context_collected_after_recording_stopped", DiagnosticLevel::warning, fields);
    return;
  }
  views_.hideInputBadge();
  value(turn_value::inputBadgeAnchor, "disabled");
  fields["hasPasteTarget"] = pasteTarget.has_value();
  fields["badgeAnchor"] = "disabled";
  logState("context_collected_badge_disabled", DiagnosticLevel::info, fields);
}

InputContext DictationTurn::mergeRecordingContext(const InputContext& collected, const std::string& reason) {
  InputContext result = collected;
  if (!hasText(collected.conversationContext) && hasText(state_.bestRecordingContext.conversationContext))
    result = preserveConversationSnapshot(collected, state_.bestRecordingContext, reason);
  if (hasText(result.conversationContext)) {
    state_.bestRecordingContext = result;
    state_.bestRecordingContextUpdatedAt = platform::Clock::monotonic();
    const int64_t chars = charCount(result.conversationContext);
    value(turn_value::bestConversationContextChars, chars);
    value(turn_value::bestConversationContextSource, result.source);
    logState("context_conversation_snapshot_updated", DiagnosticLevel::info,
             {{"reason", reason},
              {"app", result.appName},
              {"bundle", result.bundleIdentifier},
              {"chars", chars},
              {"source", result.source}});
  }
  return result;
}

InputContext DictationTurn::preserveConversationSnapshot(const InputContext& collected,
                                                         const InputContext& snapshot,
                                                         const std::string& reason) {
  if (hasText(collected.conversationContext)) return collected;
  if (!hasText(snapshot.conversationContext) || !isSameConversationTarget(collected, snapshot))
    return collected;
  InputContext result = collected;
  result.conversationContext = snapshot.conversationContext;
  if (result.source.find(kSnapshotSourceSuffix) == std::string::npos)
    result.source += std::string("+") + kSnapshotSourceSuffix;
  logState("context_conversation_snapshot_preserved", DiagnosticLevel::info,
           {{"reason", reason},
            {"app", collected.appName},
            {"bundle", collected.bundleIdentifier},
            {"chars", charCount(snapshot.conversationContext)}});
  return result;
}

InputContext DictationTurn::applyBestRecordingContextAtStop(const InputContext& context) {
  InputContext result = context;
  if (hasText(state_.bestRecordingContext.conversationContext)) {
    InputContext merged = preserveConversationSnapshot(context, state_.bestRecordingContext, "before-model");
    if (!merged.conversationContext.empty()) {
      const int64_t ageMs =
          state_.bestRecordingContextUpdatedAt
              ? wholeMilliseconds(platform::Clock::monotonic() - *state_.bestRecordingContextUpdatedAt)
              : -1;
      const int64_t chars = charCount(merged.conversationContext);
      value(turn_value::usedBestConversationContextChars, chars);
      value(turn_value::usedBestConversationContextAgeMs, ageMs);
      logState("context_conversation_snapshot_selected", DiagnosticLevel::info,
               {{"app", merged.appName},
                {"bundle", merged.bundleIdentifier},
                {"chars", chars},
                {"ageMs", ageMs},
                {"source", merged.source}});
      result = merged;
    }
  }
  return applyQuickAskFollowUpContext(result);
}

InputContext DictationTurn::applyQuickAskFollowUpContext(const InputContext& context) {
  const std::string followUp = text::trim(state_.pendingQuickAskFollowUpContext);
  if (state_.currentRecordingMode != RecordingMode::quickAsk() || followUp.empty()) return context;
  std::string conversation = text::trim(context.conversationContext);
  conversation = conversation.empty() ? followUp : conversation + "\n\n" + followUp;
  std::string source = context.source;
  if (source.find(kFollowUpSourceSuffix) == std::string::npos)
    source = source.empty() ? kFollowUpSourceSuffix : source + "+" + kFollowUpSourceSuffix;
  const int64_t conversationChars = charCount(conversation);
  value(turn_value::quickAskFollowUpContextApplied, true);
  value(turn_value::quickAskFollowUpConversationChars, conversationChars);
  logState("quick_ask_follow_up_context_applied", DiagnosticLevel::info,
           {{"followUpChars", charCount(followUp)}, {"conversationChars", conversationChars}});
  InputContext result = context;
  result.conversationContext = conversation;
  result.source = source;
  return result;
}

std::optional<ASRInterpretPayload> DictationTurn::interpretPayload(const InputContext& context,
                                                                   const RecordingMode& mode,
                                                                   std::optional<int64_t> recordingMs) {
  const char* task = nullptr;
  if (mode == RecordingMode::dictation()) task = "dictation";
  if (mode.isStyled()) task = "style_transform";
  if (mode == RecordingMode::englishTranslation()) task = "translate_english";
  if (!task) return std::nullopt;

  AnyValue::Map clientMetadata = clientMetadataPayload(context);
  json::Json items = json::Json::array();
  for (const auto& item : flatContextPayload(context)) items.push_back(item);
  if (auto goal = TavikOnboardingPracticeTarget::contextItem()) {
    items.push_back(*goal);
    value(turn_value::onboardingPracticeContextIncluded, true);
  }
  if (auto practice = TavikOnboardingPracticeTarget::metadataPayload())
    clientMetadata["onboardingPractice"] = *practice;
  TavikLLMCleanupModel::requestMetadata(clientMetadata);
  if (services_.isPrimaryAccount && services_.isPrimaryAccount()) {
    clientMetadata["chainDebugRequested"] = true;
    clientMetadata["chainDebugSurface"] = "history-detail";
  }

  static const auto kNoTerms = std::make_shared<const std::string>("[]");
  std::shared_ptr<const std::string> terms;
  if (services_.dictionaryTermsJSON) terms = services_.dictionaryTermsJSON();

  json::Json payload = json::Json::object();
  payload["task"] = task;
  payload["profile"] = kInterpretProfile;
  payload["postProcessMode"] = "balanced";
  payload["context"] = std::move(items);
  payload["appContext"] = toJSON(cloudContextPayload(context));
  payload["audioContext"] = toJSON(structuredContextPayload(context));
  payload["modeMetadata"] = toJSON(modeMetadataPayload(context));
  payload["clientMetadata"] = toJSON(clientMetadata);
  payload["inputBoxIdentifier"] = context.inputBoxIdentifier();
  payload["contextSchemaVersion"] = kInterpretSchemaVersion;
  if (mode.isStyled()) payload["mode"] = mode.taskName();
  if (mode == RecordingMode::englishTranslation()) {
    const auto target = TavikTranslationTargetStore::current();
    payload["targetLanguage"] = target.rawValue();
    payload["targetLanguageName"] = target.languageName();
  }
  if (recordingMs) payload["recordingMs"] = *recordingMs;
  value(turn_value::llmCleanupModelClientSetting, TavikLLMCleanupModel::clientSettingMetricValue());
  return ASRInterpretPayload{std::move(payload), terms ? std::move(terms) : kNoTerms};
}

}  // namespace tavik
