#include "learning/feedback_analyzer.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "cloud/cloud_client.h"
#include "cloud/context_payloads.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"

namespace tavik {
namespace {

constexpr double kMinConfidence = 0.1;
constexpr double kMaxConfidence = 0.99;
constexpr double kDefaultConfidence = 0.5;

}  // namespace

std::string TavikFeedbackAnalysis::summaryText() const {
  std::vector<std::string> parts;
  if (!summary.empty()) parts.push_back("结论：" + summary);
  if (!likelyIssue.empty()) parts.push_back("类型：" + likelyIssue);
  if (!dictionaryTerms.empty()) parts.push_back("词典：" + text::join(dictionaryTerms, ", "));
  if (!strategy.empty()) parts.push_back("策略：" + strategy);
  return text::join(parts, "；");
}

TavikFeedbackAnalyzer::TavikFeedbackAnalyzer(std::shared_ptr<TavikCloudClient> client, TavikDataStore& store,
                                             TavikAccountSessionStore& sessions)
    : client_(std::move(client)), store_(store), sessions_(sessions) {}

std::pair<std::string, std::string> TavikFeedbackAnalyzer::untrimmedChangedSegments(
    std::string_view oldText, std::string_view newText) {
  const std::vector<std::string> a = text::graphemes(oldText);
  const std::vector<std::string> b = text::graphemes(newText);
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  if (prefix == a.size()) {
    std::string added;
    for (size_t i = prefix; i < b.size(); ++i) added += b[i];
    return {std::string(), added};
  }
  // Ends exclusive; the suffix scan never crosses the prefix, so "aab" → "aaab" gives ("", "a").
  size_t oldEnd = a.size();
  size_t newEnd = b.size();
  while (newEnd > prefix && oldEnd > prefix && a[oldEnd - 1] == b[newEnd - 1]) {
    --oldEnd;
    --newEnd;
  }
  std::string oldSegment;
  std::string newSegment;
  for (size_t i = prefix; i < oldEnd; ++i) oldSegment += a[i];
  for (size_t i = prefix; i < newEnd; ++i) newSegment += b[i];
  return {oldSegment, newSegment};
}

std::pair<std::string, std::string> TavikFeedbackAnalyzer::changedSegments(std::string_view oldText,
                                                                           std::string_view newText) {
  auto [oldSegment, newSegment] = untrimmedChangedSegments(oldText, newText);
  return {text::trim(oldSegment), text::trim(newSegment)};
}

TextTaskRequest TavikFeedbackAnalyzer::makeRequest(const std::string& rawTranscript,
                                                   const std::string& pastedText,
                                                   const std::string& editedText, const InputContext& context,
                                                   std::shared_ptr<const std::string> dictionaryTermsJSON) {
  auto [oldSegment, newSegment] = changedSegments(pastedText, editedText);
  const bool isInsertionOnly = text::trim(oldSegment).empty() && !text::trim(newSegment).empty();
  TextTaskRequest request;
  request.task = kFeedbackAnalysisTask;
  request.rawTranscript = rawTranscript;
  request.profile = "quality-learning-v1";
  request.postProcessMode = "";
  request.context = flatContextPayload(context);
  request.dictionaryTermsJSON = std::move(dictionaryTermsJSON);
  request.appContext = jsonValueDictionary(cloudContextPayload(context));
  request.audioContext = jsonValueDictionary(structuredContextPayload(context));
  request.modeMetadata = jsonValueDictionary(modeMetadataPayload(context));
  request.clientMetadata = jsonValueDictionary(clientMetadataPayload(context));
  request.inputBoxIdentifier = context.inputBoxIdentifier();
  request.contextSchemaVersion = "tavik-quality-v1";
  request.diffHint = JSONValue::Object{{"oldSegment", JSONValue(oldSegment)},
                                       {"newSegment", JSONValue(newSegment)},
                                       {"isInsertionOnly", JSONValue(isInsertionOnly)},
                                       {"tavikOutput", JSONValue(pastedText)},
                                       {"userEditedOutput", JSONValue(editedText)}};
  request.tavikOutput = pastedText;
  request.userEditedOutput = editedText;
  return request;
}

void TavikFeedbackAnalyzer::analyze(const std::string& source, const std::string& rawTranscript,
                                    const std::string& pastedText, const std::string& editedText,
                                    const InputContext& context, Completion completion) {
  // Every term goes with the request, as the text the dictionary's content keeps: nothing is copied.
  // The published terms: the main thread does not wait behind a save queued on the store's queue.
  std::shared_ptr<const std::string> terms =
      TavikDataStore::DictionaryTerms::textsJSON(store_.currentDictionaryTerms());
  TextTaskRequest request = makeRequest(rawTranscript, pastedText, editedText, context, std::move(terms));
  debugLog("feedback analyzer start provider=tavik-cloud task=" + source +
           " raw=" + std::to_string(text::graphemeCount(rawTranscript)) +
           " final=" + std::to_string(text::graphemeCount(pastedText)) +
           " edited=" + std::to_string(text::graphemeCount(editedText)));
  std::optional<TavikAccountSession> session = sessions_.currentSession();
  client_->processText(
      request, session, kFeedbackAnalysisTimeout,
      [source, completion = std::move(completion)](platform::Expected<TextTaskResponse> result) {
        completion(handleResult(source, result));
      });
}

std::optional<TavikFeedbackAnalysis> TavikFeedbackAnalyzer::handleResult(
    const std::string& source, const platform::Expected<TextTaskResponse>& result) {
  if (!result) {
    debugLog("feedback analyzer cloud error " + result.error().message);
    return std::nullopt;
  }
  const TextTaskResponse& response = *result;
  // A 2xx holding only the service's error, or nothing to go on, is no analysis: the edit is kept as one
  // without ("captured-edit-feedback-no-llm"), as after a refusal.
  if (std::optional<std::string> unusable = response.unusableReason(kFeedbackAnalysisTask)) {
    debugLog("feedback analyzer no usable answer " + *unusable);
    return std::nullopt;
  }
  TavikFeedbackAnalysis analysis;
  analysis.provider = "tavik-cloud-" + source;
  analysis.summary = response.summary.value_or("");
  analysis.likelyIssue = response.likelyIssue.value_or("other");
  analysis.dictionaryTerms = response.dictionaryTerms.value_or(std::vector<std::string>{});
  analysis.strategy = response.strategy.value_or("");
  analysis.confidence =
      std::clamp(response.confidence.value_or(kDefaultConfidence), kMinConfidence, kMaxConfidence);
  debugLog("feedback analyzer done provider=tavik-cloud terms=" + text::join(analysis.dictionaryTerms, ","));
  return analysis;
}

}  // namespace tavik
