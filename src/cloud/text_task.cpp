#include "cloud/text_task.h"

#include "base/json_within.h"
#include "base/text.h"
#include "cloud/wire_record.h"
#include "platform/net/service_limits.h"

namespace tavik {

template <WireSelf<TextTaskRequest> S, typename V>
void fields(S& r, V& v) {
  v("task", r.task);
  v("rawTranscript", r.rawTranscript);
  v("existingDraft", r.existingDraft);
  v("newText", r.newText);
  v("mode", r.mode);
  v("sourceLanguage", r.sourceLanguage);
  v("targetLanguage", r.targetLanguage);
  v("profile", r.profile);
  v("postProcessMode", r.postProcessMode);
  v("context", r.context);
  v("dictionaryTerms", r.dictionaryTerms);
  v("appContext", r.appContext);
  v("audioContext", r.audioContext);
  v("modeMetadata", r.modeMetadata);
  v("clientMetadata", r.clientMetadata);
  v("inputBoxIdentifier", r.inputBoxIdentifier);
  v("contextSchemaVersion", r.contextSchemaVersion);
  v("recordingMs", r.recordingMs);
  v("diffHint", r.diffHint);
  v("tavikOutput", r.tavikOutput);
  v("userEditedOutput", r.userEditedOutput);
}

template <WireSelf<TextTaskTiming> S, typename V>
void fields(S& r, V& v) {
  v("serverTotalMs", r.serverTotalMs);
  v("serverPrepMs", r.serverPrepMs);
  v("upstreamWaitMs", r.upstreamWaitMs);
  v("upstreamReadMs", r.upstreamReadMs);
  v("postprocessMs", r.postprocessMs);
  v("routeTier", r.routeTier);
  v("modelRoute", r.modelRoute);
  v("model", r.model);
  v("cleanupModelPreference", r.cleanupModelPreference);
  v("semanticStructureRetry", r.semanticStructureRetry);
  v("modelRawResponseChars", r.modelRawResponseChars);
  v("modelRawResponseHasActualNewline", r.modelRawResponseHasActualNewline);
  v("modelRawResponseHasEscapedNewline", r.modelRawResponseHasEscapedNewline);
  v("finalTextChars", r.finalTextChars);
  v("finalTextHasNewline", r.finalTextHasNewline);
  v("quickAskSearchStatus", r.quickAskSearchStatus);
  v("quickAskSearchMs", r.quickAskSearchMs);
  v("quickAskSearchPlannerMs", r.quickAskSearchPlannerMs);
  v("quickAskSearchResultCount", r.quickAskSearchResultCount);
  v("quickAskSearchDecisionMs", r.quickAskSearchDecisionMs);
  v("quickAskSearchNeeded", r.quickAskSearchNeeded);
  v("quickAskSearchDecisionStatus", r.quickAskSearchDecisionStatus);
  v("firstDeltaMs", r.firstDeltaMs);
  v("lastDeltaMs", r.lastDeltaMs);
  v("deltaCount", r.deltaCount);
  v("finalReceived", r.finalReceived);
  v("streamAnswerChars", r.streamAnswerChars);
}

template <WireSelf<QuickAskSearchDecision> S, typename V>
void fields(S& r, V& v) {
  v("status", r.status);
  v("needsSearch", r.needsSearch);
  v("reason", r.reason);
  v("confidence", r.confidence);
  v("question", r.question);
  v("elapsedMs", r.elapsedMs);
}

template <WireSelf<QuickAskSearchResult> S, typename V>
void fields(S& r, V& v) {
  v("title", r.title);
  v("url", r.url);
  v("source", r.source);
  v("age", r.age);
}

template <WireSelf<QuickAskWebSearchResponse> S, typename V>
void fields(S& r, V& v) {
  v("status", r.status);
  v("query", r.query);
  v("reason", r.reason);
  v("planner", r.planner);
  v("elapsedMs", r.elapsedMs);
  v("plannerElapsedMs", r.plannerElapsedMs);
  v("resultCount", r.resultCount);
  v("results", r.results);
  v("contextSources", r.contextSources);
}

template <WireSelf<QuickAskResponse> S, typename V>
void fields(S& r, V& v) {
  v("question", r.question);
  v("searchDecision", r.searchDecision);
  v("webSearch", r.webSearch);
}

template <WireSelf<TextTaskResponse> S, typename V>
void fields(S& r, V& v) {
  v("text", r.text);
  v("cleanedSourceText", r.cleanedSourceText);
  v("translatedText", r.translatedText);
  v("summary", r.summary);
  v("likely_issue", r.likelyIssue);
  v("dictionary_terms", r.dictionaryTerms);
  v("strategy", r.strategy);
  v("confidence", r.confidence);
  v("timing", r.timing);
  v("quickAsk", r.quickAsk);
  v("debugTrace", r.debugTrace);
  v("error", r.error);
}

template <WireSelf<QuickAskStreamTextEvent> S, typename V>
void fields(S& r, V& v) {
  v("stage", r.stage);
  v("text", r.text);
}

template <WireSelf<QuickAskStreamQuestionEvent> S, typename V>
void fields(S& r, V& v) {
  v("question", r.question);
  v("searchDecision", r.searchDecision);
}

platform::Expected<std::string> TextTaskRequest::encode() const {
  auto object = toJSON();
  if (!object) return object.error();
  if (!dictionaryTermsJSON) return json::encode(*object);
  // Every term goes, as far as the service's body limit takes them: the most recently updated first.
  return json::encodeWithArrayMemberWithin(*object, "dictionaryTerms", *dictionaryTermsJSON,
                                           platform::ServiceLimits::maxBodyBytes);
}

const std::optional<std::string>& TextTaskResponse::answer() const {
  for (const std::optional<std::string>* candidate : {&text, &cleanedSourceText, &translatedText}) {
    if (*candidate) return *candidate;
  }
  return translatedText;  // none of them is present
}

std::optional<std::string> TextTaskResponse::unusableReason(std::string_view task) const {
  // Blank: nothing a person could read (white space, invisible and control characters alone).
  auto blank = [](const std::optional<std::string>& value) { return !value || text::isBlank(*value); };
  bool holdsAnswer = false;
  if (task == "feedback_analysis") {
    holdsAnswer = !blank(summary) || !blank(strategy);
    for (const std::string& term : dictionaryTerms.value_or(std::vector<std::string>{}))
      holdsAnswer = holdsAnswer || !text::trim(term).empty();
  } else if (task == "dictation") {
    holdsAnswer = !blank(text);  // a dictation's answer is its "text" alone
  } else {
    holdsAnswer = !blank(answer());
  }
  if (!blank(error)) return text::trim(*error);
  if (!holdsAnswer) return std::string(kEmptyAnswerFailure);
  return std::nullopt;
}

TAVIK_WIRE_RECORD_JSON(TextTaskRequest)
TAVIK_WIRE_RECORD_JSON(TextTaskTiming)
TAVIK_WIRE_RECORD_JSON(QuickAskSearchDecision)
TAVIK_WIRE_RECORD_JSON(QuickAskSearchResult)
TAVIK_WIRE_RECORD_JSON(QuickAskWebSearchResponse)
TAVIK_WIRE_RECORD_JSON(QuickAskResponse)
TAVIK_WIRE_RECORD_JSON(TextTaskResponse)
TAVIK_WIRE_RECORD_JSON(QuickAskStreamTextEvent)
TAVIK_WIRE_RECORD_JSON(QuickAskStreamQuestionEvent)

}  // namespace tavik
