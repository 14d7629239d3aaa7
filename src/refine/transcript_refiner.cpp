#include "refine/transcript_refiner.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"
#include "cloud/context_payloads.h"
#include "context/onboarding_practice_target.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/turn_vocabulary.h"
#include "refine/llm_cleanup_model.h"
#include "refine/llm_debug_trace.h"
#include "refine/text_normalizer.h"
#include "refine/worker_circuit_breaker.h"

namespace tavik {
namespace {

constexpr size_t kDictionaryContextTermLimit = 80;
constexpr size_t kDictionaryContextTermLength = 80;
// The cool-down a failed text task proposes to the circuit breaker (the stream's is shorter).
constexpr int64_t kTextTaskFailureCooldownMs = 60000;

platform::URL makeWorkerURL(const TranscriptRefiner::Services& services) {
  std::optional<platform::URL> url;
  if (services.client) url = services.client->endpointURL(cloud_path::textProcess);
  if (!url) url = serviceBaseURL().resolving(cloud_path::textProcess);
  // The base URL is validated by the client's configuration; a path always resolves against it.
  return url.value_or(*platform::URL::parse("https://api.tavik.invalid/api/v1/text/process"));
}

// Trimmed, and every run of white space (line breaks included) one blank.
std::string collapseWhitespace(std::string_view value) {
  std::u32string out;
  bool pendingBlank = false;
  for (char32_t c : text::toCodePoints(value)) {
    if (text::isWhitespace(c)) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(U' ');
    pendingBlank = false;
    out.push_back(c);
  }
  return text::fromCodePoints(out);
}

}  // namespace

RefineProfile RefineProfile::standard() {
  RefineProfile profile;
  profile.id = "context-policy-v7-quorbane-structured";
  profile.remoteTimeout = 60;
  profile.maxTokens = 620;
  profile.includeContext = true;
  profile.structureMode = "balanced";
  profile.styleMode = "verbatim-contextual";
  profile.protectKeyTerms = true;
  profile.allowWorker = true;
  return profile;
}

std::string quickAskProfileID(const RefineProfile& profile) {
  return profile.id + "-quick-ask";
}
std::string draftMergeProfileID(const RefineProfile& profile) {
  return profile.id + "-draft-merge";
}

TranscriptRefiner::Services TranscriptRefiner::Services::shared() {
  Services services;
  services.client = TavikCloudClient::sharedPointer();
  services.currentSession = [] { return TavikAccountSessionStore::shared().currentSession(); };
  services.sortedDictionaryTerms = [] { return TavikDataStore::shared().currentDictionaryTerms(); };
  return services;
}

std::shared_ptr<TranscriptRefiner> TranscriptRefiner::create(Services services) {
  return std::make_shared<TranscriptRefiner>(std::move(services));
}

TranscriptRefiner::TranscriptRefiner(Services services)
    : workerURL(makeWorkerURL(services)), services_(std::move(services)) {}

// ---- Generation

int64_t TranscriptRefiner::quickAskStreamGeneration() const {
  std::lock_guard guard(quickAskStreamGenerationLock_);
  return quickAskStreamGeneration_;
}

int64_t TranscriptRefiner::advanceQuickAskStreamGeneration() {
  std::lock_guard guard(quickAskStreamGenerationLock_);
  return ++quickAskStreamGeneration_;
}

bool TranscriptRefiner::isCurrentQuickAskGeneration(int64_t generation) const {
  return quickAskStreamGeneration() == generation;
}

// ---- Reports

void TranscriptRefiner::mark(const TurnTag& turn, const std::string& name) const {
  if (onMark) onMark(turn, name);
}

void TranscriptRefiner::value(const TurnTag& turn, const std::string& key, const AnyValue& value) const {
  if (onValue) onValue(turn, key, value);
}

// ---- Dictation refinement

void TranscriptRefiner::refine(const TurnTag& turn, std::string_view text, const InputContext& context,
                               const RefineProfile& profile, std::optional<int64_t> recordingMs,
                               Completion completion) {
  const std::string cleaned = TextNormalizer::cleanTranscript(text);
  if (cleaned.empty()) {
    completion(Result{"", "empty", profile.id, std::nullopt, {}});
    return;
  }
  if (!profile.allowWorker) {
    value(turn, turn_value::refinePath, "tavik-local-guard");
    value(turn, turn_value::localFastpathHit, true);
    completion(Result{
        TextNormalizer::normalizeLineWhitespace(cleaned), "tavik-local-guard", profile.id, std::nullopt, {}});
    return;
  }
  value(turn, turn_value::refinePath, "tavik-cloud-required");
  value(turn, turn_value::llmRequired, true);
  mark(turn, turn_mark::llmRequestStart);
  value(turn, turn_value::llmProviderAttempt, "tavik-cloud");
  value(turn, turn_value::llmTimeoutMs, static_cast<int64_t>(profile.remoteTimeout * 1000));

  RequestParts parts;
  parts.task = "dictation";
  parts.rawText = cleaned;
  parts.recordingMs = recordingMs;
  const TextTaskRequest request = buildTextTaskRequest(turn, parts, context, profile);

  // The completion step of the dictation refinement: nothing when the refiner is gone.
  std::weak_ptr<TranscriptRefiner> weak = weak_from_this();
  sendTextTask(turn, request, profile.remoteTimeout, nullptr,
               [weak, turn, completion = std::move(completion), id = profile.id](TextTaskOutcome outcome) {
                 std::shared_ptr<TranscriptRefiner> self = weak.lock();
                 if (!self) return;
                 if (!outcome) {
                   self->value(turn, turn_value::llmRequiredFailure, true);
                 } else if (outcome->failure) {
                   self->value(turn, turn_value::llmResult, "empty-output");
                 }
                 completion(dictationResult(outcome, id));
               });
}

TranscriptRefiner::Result TranscriptRefiner::dictationResult(const TextTaskOutcome& outcome,
                                                             const std::string& profileID) {
  if (!outcome) {
    return Result{"",
                  "tavik-cloud-required-failed",
                  profileID,
                  std::nullopt,
                  {},
                  std::nullopt,
                  outcome.error().message,
                  isSessionRefusal(outcome.error())};
  }
  if (outcome->failure)
    return Result{"", "tavik-cloud-empty", profileID, std::nullopt, {}, std::nullopt, outcome->failure};
  return Result{outcome->text, "tavik-cloud-text", profileID, std::nullopt, {}};
}

// ---- Draft merge and explicit edit

void TranscriptRefiner::mergeDraft(const TurnTag& turn, std::string_view existingDraft,
                                   std::string_view newText, std::string_view rawTranscript,
                                   const InputContext& context, const RefineProfile& profile,
                                   const std::optional<std::string>& mode, Completion completion) {
  // The existing text is the user's own, as the field holds it: it goes to the service as it stands, and the
  // answer comes back into the field as the service wrote it. Only what was dictated in this turn (the
  // instruction and the transcript) is cleaned; the local rules never run over the user's text.
  const std::string existing(existingDraft);
  const std::string added = TextNormalizer::cleanTranscript(newText);
  const std::string profileID = draftMergeProfileID(profile);
  if (text::trim(existing).empty() || added.empty()) {
    // Nothing to merge: the dictated text alone, or nothing (which leaves the field as it is); the local
    // merge never rewrites the user's text.
    completion(Result{added.empty() ? std::string() : TextNormalizer::mergeIntoExistingDraft("", added),
                      "local-draft-merge",
                      profileID,
                      std::nullopt,
                      {}});
    return;
  }
  value(turn, turn_value::draftMergeExistingChars, static_cast<int64_t>(text::graphemeCount(existing)));
  value(turn, turn_value::draftMergeNewChars, static_cast<int64_t>(text::graphemeCount(added)));
  const std::string raw = TextNormalizer::cleanTranscript(rawTranscript);

  mark(turn, turn_mark::llmRequestStart);
  const double timeout = std::max(profile.remoteTimeout, 3.2);
  value(turn, turn_value::llmProviderAttempt, "tavik-cloud");
  value(turn, turn_value::llmTimeoutMs, static_cast<int64_t>(timeout * 1000));

  RequestParts parts;
  parts.task = "draft_merge";
  parts.rawText = raw;
  parts.existingDraft = existing;
  parts.newText = added;
  parts.mode = mode;
  const TextTaskRequest request = buildTextTaskRequest(turn, parts, context, profile);

  // Runs whether or not the refiner still exists: the caller is waiting for its text.
  sendTextTask(turn, request, timeout, nullptr,
               [completion = std::move(completion), profileID](TextTaskOutcome outcome) {
                 if (!outcome) {
                   Result failed{"", "tavik-cloud-required-failed-draft-merge", profileID, std::nullopt, {}};
                   failed.refusedForSession = isSessionRefusal(outcome.error());
                   completion(std::move(failed));
                   return;
                 }
                 std::string merged = std::move(outcome->text);
                 if (outcome->failure) merged.clear();
                 std::string provider =
                     merged.empty() ? "tavik-cloud-empty-draft-merge" : "tavik-cloud-draft-merge";
                 completion(Result{std::move(merged), std::move(provider), profileID, std::nullopt, {}});
               });
}

// ---- Request assembly

std::u32string TranscriptRefiner::hanCharacters(std::string_view value) {
  std::u32string result;
  for (char32_t c : text::toCodePoints(value)) {
    if (c >= 0x4E00 && c <= 0x9FFF) result.push_back(c);
  }
  return result;
}

std::u32string TranscriptRefiner::asciiLetters(std::string_view value) {
  std::u32string result;
  for (char32_t c : text::toCodePoints(value)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) result.push_back(c);
  }
  return result;
}

std::string TranscriptRefiner::sourceLanguage(std::string_view value) {
  const size_t han = hanCharacters(value).size();
  const size_t ascii = asciiLetters(value).size();
  return ascii <= 2 * han ? "zh-CN" : "en-US";
}

std::vector<std::string> TranscriptRefiner::dictionaryContextTerms(
    const std::vector<TavikDictionaryTerm>& terms) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const TavikDictionaryTerm& term : terms) {
    std::string cleaned = text::prefixGraphemes(collapseWhitespace(term.term), kDictionaryContextTermLength);
    if (cleaned.empty() || !seen.insert(cleaned).second) continue;
    result.push_back(std::move(cleaned));
  }
  // Only the first 80 in order are sent; texts differing only in case have no fixed order between them.
  const auto kept =
      result.begin() + static_cast<std::ptrdiff_t>(std::min(result.size(), kDictionaryContextTermLimit));
  std::partial_sort(result.begin(), kept, result.end(), [](const std::string& a, const std::string& b) {
    return text::compareCaseInsensitive(a, b) < 0;
  });
  result.erase(kept, result.end());
  return result;
}

std::vector<std::string> TranscriptRefiner::dictionaryContextTerms() const {
  if (!services_.sortedDictionaryTerms) return {};
  std::shared_ptr<const TavikDataStore::DictionaryTerms> terms = services_.sortedDictionaryTerms();
  if (!terms) return {};
  std::lock_guard guard(dictionaryContextLock_);
  // Every term is cleaned and compared to pick the 80 sent: with thousands of terms that is most of a
  // turn's work, so it is done once per content of the dictionary.
  if (terms != dictionaryContextSource_) {
    dictionaryContextTerms_ = dictionaryContextTerms(terms->terms);
    dictionaryContextSource_ = std::move(terms);
  }
  return dictionaryContextTerms_;
}

TextTaskRequest TranscriptRefiner::buildTextTaskRequest(const TurnTag& turn, const RequestParts& parts,
                                                        const InputContext& context,
                                                        const RefineProfile& profile, bool reportValues) {
  const std::string language = sourceLanguage(parts.rawText);
  TextTaskRequest request;
  request.task = parts.task;
  request.rawTranscript = parts.rawText;
  request.existingDraft = parts.existingDraft;
  request.newText = parts.newText;
  request.mode = parts.mode;
  request.sourceLanguage = language;
  request.targetLanguage = parts.targetLanguage.value_or(language);
  request.profile = profile.id;
  request.postProcessMode = profile.structureMode;
  request.contextSchemaVersion = kTextTaskContextSchemaVersion;
  request.recordingMs = parts.recordingMs;

  AnyValue::Map clientMetadata;
  if (profile.includeContext) {
    request.context = flatContextPayload(context);
    if (auto item = TavikOnboardingPracticeTarget::contextItem()) {
      request.context.push_back(*item);
      if (reportValues) value(turn, turn_value::onboardingPracticeContextIncluded, true);
    }
    request.appContext = jsonValueDictionary(cloudContextPayload(context));
    request.audioContext = jsonValueDictionary(structuredContextPayload(context));
    request.modeMetadata = jsonValueDictionary(modeMetadataPayload(context));
    clientMetadata = clientMetadataPayload(context);
    if (auto practice = TavikOnboardingPracticeTarget::metadataPayload()) {
      clientMetadata["onboardingPractice"] = *practice;
    }
    request.inputBoxIdentifier = context.inputBoxIdentifier();
  }
  request.dictionaryTerms = dictionaryContextTerms();
  const bool primary = isPrimaryAccount();
  if (primary) {
    clientMetadata["chainDebugRequested"] = true;
    clientMetadata["chainDebugSurface"] = "history-detail";
  }
  TavikLLMCleanupModel::requestMetadata(clientMetadata);
  request.clientMetadata = jsonValueDictionary(clientMetadata);

  if (reportValues) {
    value(turn, turn_value::llmCleanupModelClientSetting,
          primary ? TavikLLMCleanupModel::current().rawValue() : std::string("unavailable"));
    value(turn, turn_value::dictionaryContextTerms, static_cast<int64_t>(request.dictionaryTerms.size()));
  }
  return request;
}

// ---- Sources

std::vector<QuickAskSearchResult> TranscriptRefiner::quickAskSources(
    const std::optional<QuickAskWebSearchResponse>& search) {
  std::vector<QuickAskSearchResult> sources;
  if (!search) return sources;
  std::vector<QuickAskSearchResult> candidates =
      search->contextSources.value_or(std::vector<QuickAskSearchResult>{});
  if (search->results) candidates.insert(candidates.end(), search->results->begin(), search->results->end());
  std::set<std::string> seen;
  for (const QuickAskSearchResult& candidate : candidates) {
    std::string key = text::trim(candidate.url.value_or(""));
    if (key.empty()) key = text::trim(candidate.title.value_or(""));
    key = text::lowercase(key);
    if (key.empty() || !seen.insert(key).second) continue;
    sources.push_back(candidate);
    if (sources.size() == 5) break;
  }
  return sources;
}

// ---- Sending and the answer

void TranscriptRefiner::recordTextTaskFailure(const TurnTag& turn, const std::string& task,
                                              const platform::Error& error) {
  // The turn's own values keep the message out of the journal; the reason stays in the diagnostics, with the
  // turn's session, whatever ended the request (a refusal, a time-out, an answer past its bound or its deadline).
  recordDiagnosticEvent("text_task_request_failed", DiagnosticLevel::warning, std::nullopt,
                        {{"session", turn},
                         {"task", task},
                         {"domain", error.domain},
                         {"code", error.code},
                         {"message", error.message}});
}

std::optional<TavikAccountSession> TranscriptRefiner::sessionFor(const TurnTag& turn) const {
  std::optional<TavikAccountSession> signedIn =
      services_.currentSession ? services_.currentSession() : std::nullopt;
  if (!turnAccount) return signedIn;
  return sessionOfAccount(turnAccount(turn), std::move(signedIn));
}

void TranscriptRefiner::sendTextTask(const TurnTag& turn, const TextTaskRequest& request, double timeout,
                                     QuestionCallback question, OutcomeHandler handler) {
  const std::optional<TavikAccountSession> session = sessionFor(turn);
  std::weak_ptr<TranscriptRefiner> weak = weak_from_this();
  const std::string task = request.task;
  services_.client->processText(request, session, timeout,
                                [weak, turn, question = std::move(question), task,
                                 handler = std::move(handler)](platform::Expected<TextTaskResponse> result) {
                                  handleTextTaskResult(result, weak, turn, question, task, handler);
                                });
}

void TranscriptRefiner::handleTextTaskResult(const platform::Expected<TextTaskResponse>& result,
                                             const std::weak_ptr<TranscriptRefiner>& refiner,
                                             const TurnTag& turn, const QuestionCallback& question,
                                             const std::string& task, const OutcomeHandler& handler) {
  std::shared_ptr<TranscriptRefiner> self = refiner.lock();
  if (self) self->mark(turn, turn_mark::llmRequestDone);
  if (!result) {
    recordTextTaskFailure(turn, task, result.error());
    recordWorkerFailure(kTextTaskFailureCooldownMs);
    if (self) {
      self->value(turn, turn_value::llmResult, "error");
      self->value(turn, turn_value::llmError, result.error().message);
    }
    handler(result.error());
    return;
  }
  const TextTaskResponse& response = *result;
  resetWorkerFailureCount();
  if (self) {
    self->value(turn, turn_value::llmResult, "success");
    self->reportAnswer(turn, response, false);
  }
  std::string asked;
  if (response.quickAsk && response.quickAsk->question) asked = text::trim(*response.quickAsk->question);
  if (!asked.empty() && question) question(asked);
  if (self) self->reportDebugTrace(turn, response);

  TextTaskAnswer answer;
  answer.text = answerText(response, task);
  answer.failure = response.unusableReason(task);
  if (!asked.empty()) answer.question = asked;
  answer.sources = quickAskSources(response.quickAsk ? response.quickAsk->webSearch : std::nullopt);
  handler(std::move(answer));
}

std::string TranscriptRefiner::answerText(const TextTaskResponse& response, const std::string& task) {
  // Dictation keeps the answer exactly as sent; every other task takes the first text present, trimmed,
  // except the draft merge: its answer is the user's own text rewritten, and goes back into the field as the
  // service wrote it.
  if (task == "dictation") return response.text.value_or("");
  const std::optional<std::string>& answer = response.answer();
  if (!answer) return "";
  return task == "draft_merge" ? *answer : text::trim(*answer);
}

namespace {

using TimingField = AnyValue (*)(const TextTaskTiming&);
struct TimingKey {
  const char* key;
  TimingField field;
};

#define TAVIK_TIMING(key, member)                                   \
  TimingKey {                                                       \
    key, [](const TextTaskTiming& t) { return AnyValue(t.member); } \
  }

// The timing values every answer reports first, in this order.
const TimingKey kSharedTimingKeys[] = {
    TAVIK_TIMING(turn_value::llmCloudServerTotalMs, serverTotalMs),
    TAVIK_TIMING(turn_value::llmCloudServerPrepMs, serverPrepMs),
    TAVIK_TIMING(turn_value::llmCloudUpstreamWaitMs, upstreamWaitMs),
    TAVIK_TIMING(turn_value::llmCloudUpstreamReadMs, upstreamReadMs),
    TAVIK_TIMING(turn_value::llmCloudPostprocessMs, postprocessMs),
    TAVIK_TIMING(turn_value::llmCloudRouteTier, routeTier),
    TAVIK_TIMING(turn_value::llmCloudModelRoute, modelRoute),
    TAVIK_TIMING(turn_value::llmCloudModel, model),
    TAVIK_TIMING(turn_value::llmCloudCleanupModelPreference, cleanupModelPreference),
    TAVIK_TIMING(turn_value::llmCloudSemanticStructureRetry, semanticStructureRetry),
    TAVIK_TIMING(turn_value::llmCloudModelRawResponseChars, modelRawResponseChars),
    TAVIK_TIMING(turn_value::llmCloudModelRawResponseHasActualNewline, modelRawResponseHasActualNewline),
    TAVIK_TIMING(turn_value::llmCloudModelRawResponseHasEscapedNewline, modelRawResponseHasEscapedNewline),
    TAVIK_TIMING(turn_value::llmCloudFinalTextChars, finalTextChars),
    TAVIK_TIMING(turn_value::llmCloudFinalTextHasNewline, finalTextHasNewline),
    TAVIK_TIMING(turn_value::quickAskSearchStatus, quickAskSearchStatus),
};

// Then a text task's search values.
const TimingKey kTextTaskTimingKeys[] = {
    TAVIK_TIMING(turn_value::quickAskSearchMs, quickAskSearchMs),
    TAVIK_TIMING(turn_value::quickAskSearchPlannerMs, quickAskSearchPlannerMs),
    TAVIK_TIMING(turn_value::quickAskSearchResultCount, quickAskSearchResultCount),
    TAVIK_TIMING(turn_value::quickAskSearchDecisionMs, quickAskSearchDecisionMs),
    TAVIK_TIMING(turn_value::quickAskSearchNeeded, quickAskSearchNeeded),
    TAVIK_TIMING(turn_value::quickAskSearchDecisionStatus, quickAskSearchDecisionStatus),
    TAVIK_TIMING(turn_value::quickAskStreamFirstDeltaMs, firstDeltaMs),
};

// Or the stream's: no search or planner time, and the stream's own counters.
const TimingKey kStreamTimingKeys[] = {
    TAVIK_TIMING(turn_value::quickAskSearchResultCount, quickAskSearchResultCount),
    TAVIK_TIMING(turn_value::quickAskSearchDecisionMs, quickAskSearchDecisionMs),
    TAVIK_TIMING(turn_value::quickAskSearchNeeded, quickAskSearchNeeded),
    TAVIK_TIMING(turn_value::quickAskSearchDecisionStatus, quickAskSearchDecisionStatus),
    TAVIK_TIMING(turn_value::quickAskStreamFirstDeltaMs, firstDeltaMs),
    TAVIK_TIMING(turn_value::quickAskStreamLastDeltaMs, lastDeltaMs),
    TAVIK_TIMING(turn_value::quickAskStreamDeltaCount, deltaCount),
    TAVIK_TIMING(turn_value::quickAskStreamFinalReceived, finalReceived),
    TAVIK_TIMING(turn_value::quickAskStreamAnswerChars, streamAnswerChars),
};

#undef TAVIK_TIMING

}  // namespace

void TranscriptRefiner::reportAnswer(const TurnTag& turn, const TextTaskResponse& response,
                                     bool streamKeys) const {
  if (!response.timing) {
    value(turn, turn_value::llmCloudTimingPresent, false);
  } else {
    value(turn, turn_value::llmCloudTimingPresent, true);
    auto report = [&](const auto& keys) {
      for (const TimingKey& row : keys) {
        AnyValue field = row.field(*response.timing);
        if (!field.isNull()) value(turn, row.key, field);
      }
    };
    report(kSharedTimingKeys);
    if (streamKeys) {
      report(kStreamTimingKeys);
    } else {
      report(kTextTaskTimingKeys);
    }
  }
  if (!response.quickAsk) return;
  if (const auto& search = response.quickAsk->webSearch) {
    if (search->status) value(turn, turn_value::quickAskWebSearchStatus, *search->status);
    if (search->query && !search->query->empty())
      value(turn, turn_value::quickAskWebSearchQuery, *search->query);
    if (search->reason && !search->reason->empty())
      value(turn, turn_value::quickAskWebSearchReason, *search->reason);
    if (search->resultCount) value(turn, turn_value::quickAskWebSearchResultCount, *search->resultCount);
  }
  if (const auto& decision = response.quickAsk->searchDecision) {
    if (decision->needsSearch) value(turn, turn_value::quickAskSearchNeeded, *decision->needsSearch);
    if (decision->status) value(turn, turn_value::quickAskSearchDecisionStatus, *decision->status);
    if (decision->reason && !decision->reason->empty()) {
      value(turn, turn_value::quickAskSearchDecisionReason, *decision->reason);
    }
    if (decision->elapsedMs) value(turn, turn_value::quickAskSearchDecisionMs, *decision->elapsedMs);
  }
}

void TranscriptRefiner::reportDebugTrace(const TurnTag& turn, const TextTaskResponse& response) const {
  // The trace is asked for, and shown, for the primary account only.
  if (!isPrimaryAccount()) return;
  if (!response.debugTrace) {
    value(turn, turn_value::llmDebugTracePresent, false);
    return;
  }
  AnyValue::Map trace;
  for (const auto& [key, entry] : *response.debugTrace) trace[key] = entry.anyValue();
  recordLLMDebugTrace(
      trace, [this, turn](const std::string& key, const AnyValue& entry) { value(turn, key, entry); });
}

}  // namespace tavik
