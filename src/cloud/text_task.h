// The service's text task in one request shape and one answer shape: refinement of a transcript, Quick Ask,
// translation, voice styles, draft merge and the analysis of a user's edit all travel as `TextTaskRequest`
// and come back as `TextTaskResponse`, with its timing record and the Quick Ask parts. Also the data of the
// Quick Ask stream's events and the value the stream hands its caller per event.
//
// Wire rules (wire_record.h): keys as the member names ("likely_issue" and "dictionary_terms" are the two
// snake_case keys of the answer); an optional member that holds nothing is left out; on reading, absent and
// null are nothing and a value of another JSON type fails the whole document. `TavikCloudClient` names every
// type here as its own nested type. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cloud/json_value.h"
#include "cloud/quick_ask_search_result.h"
#include "platform/error.h"

namespace tavik {

// Why a task the service answered (2xx) gave nothing usable, when the service said no reason of its own.
inline constexpr const char* kEmptyAnswerFailure = "the service answered without text";

// One context item of a text task: {"type", "text"} (context_payloads.h builds them).
using TextTaskContextItem = std::map<std::string, std::string>;

struct TextTaskRequest {
  std::string task;
  std::optional<std::string> rawTranscript;
  std::optional<std::string> existingDraft;
  std::optional<std::string> newText;
  std::optional<std::string> mode;
  std::optional<std::string> sourceLanguage;
  std::optional<std::string> targetLanguage;
  std::string profile;
  std::string postProcessMode;
  std::vector<TextTaskContextItem> context;
  std::vector<std::string> dictionaryTerms;
  JSONValue::Object appContext;
  JSONValue::Object audioContext;
  JSONValue::Object modeMetadata;
  JSONValue::Object clientMetadata;
  std::string inputBoxIdentifier;
  std::string contextSchemaVersion;
  std::optional<int64_t> recordingMs;
  std::optional<JSONValue::Object> diffHint;
  std::optional<std::string> tavikOutput;
  std::optional<std::string> userEditedOutput;
  // When set, the "dictionaryTerms" sent in place of `dictionaryTerms`: a whole dictionary's list as the
  // ready JSON text its store keeps per content (no wire member of its own; `encode` splices it in).
  std::shared_ptr<const std::string> dictionaryTermsJSON;

  // Fails when a number inside one of the free-form maps is not finite.
  platform::Expected<json::Json> toJSON() const;
  // The request's text, as json::encode writes `toJSON()` with the terms of `dictionaryTermsJSON`.
  platform::Expected<std::string> encode() const;
  static platform::Expected<TextTaskRequest> fromJSON(const json::Json& object);
  bool operator==(const TextTaskRequest&) const = default;
};

struct TextTaskTiming {
  std::optional<int64_t> serverTotalMs;
  std::optional<int64_t> serverPrepMs;
  std::optional<int64_t> upstreamWaitMs;
  std::optional<int64_t> upstreamReadMs;
  std::optional<int64_t> postprocessMs;
  std::optional<std::string> routeTier;
  std::optional<std::string> modelRoute;
  std::optional<std::string> model;
  std::optional<std::string> cleanupModelPreference;
  std::optional<bool> semanticStructureRetry;
  std::optional<int64_t> modelRawResponseChars;
  std::optional<bool> modelRawResponseHasActualNewline;
  std::optional<bool> modelRawResponseHasEscapedNewline;
  std::optional<int64_t> finalTextChars;
  std::optional<bool> finalTextHasNewline;
  std::optional<std::string> quickAskSearchStatus;
  std::optional<int64_t> quickAskSearchMs;
  std::optional<int64_t> quickAskSearchPlannerMs;
  std::optional<int64_t> quickAskSearchResultCount;
  std::optional<int64_t> quickAskSearchDecisionMs;
  std::optional<bool> quickAskSearchNeeded;
  std::optional<std::string> quickAskSearchDecisionStatus;
  std::optional<int64_t> firstDeltaMs;
  std::optional<int64_t> lastDeltaMs;
  std::optional<int64_t> deltaCount;
  std::optional<bool> finalReceived;
  std::optional<int64_t> streamAnswerChars;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<TextTaskTiming> fromJSON(const json::Json& object);
  bool operator==(const TextTaskTiming&) const = default;
};

struct QuickAskSearchDecision {
  std::optional<std::string> status;
  std::optional<bool> needsSearch;
  std::optional<std::string> reason;
  std::optional<double> confidence;
  std::optional<std::string> question;
  std::optional<int64_t> elapsedMs;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<QuickAskSearchDecision> fromJSON(const json::Json& object);
  bool operator==(const QuickAskSearchDecision&) const = default;
};

struct QuickAskWebSearchResponse {
  std::optional<std::string> status;
  std::optional<std::string> query;
  std::optional<std::string> reason;
  std::optional<std::string> planner;
  std::optional<int64_t> elapsedMs;
  std::optional<int64_t> plannerElapsedMs;
  std::optional<int64_t> resultCount;
  std::optional<std::vector<QuickAskSearchResult>> results;
  std::optional<std::vector<QuickAskSearchResult>> contextSources;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<QuickAskWebSearchResponse> fromJSON(const json::Json& object);
  bool operator==(const QuickAskWebSearchResponse&) const = default;
};

struct QuickAskResponse {
  std::optional<std::string> question;
  std::optional<QuickAskSearchDecision> searchDecision;
  std::optional<QuickAskWebSearchResponse> webSearch;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<QuickAskResponse> fromJSON(const json::Json& object);
  bool operator==(const QuickAskResponse&) const = default;
};

struct TextTaskResponse {
  std::optional<std::string> text;
  std::optional<std::string> cleanedSourceText;
  std::optional<std::string> translatedText;
  std::optional<std::string> summary;
  std::optional<std::string> likelyIssue;                   // "likely_issue"
  std::optional<std::vector<std::string>> dictionaryTerms;  // "dictionary_terms"
  std::optional<std::string> strategy;
  std::optional<double> confidence;
  std::optional<TextTaskTiming> timing;
  std::optional<QuickAskResponse> quickAsk;
  std::optional<JSONValue::Object> debugTrace;
  // The service's own word that it could not do the task ("模型繁忙"), sent in a 2xx body in place of the answer.
  std::optional<std::string> error;

  // The answer as sent: the first present of `text`, `cleanedSourceText` and `translatedText` (nothing when
  // none is).
  const std::optional<std::string>& answer() const;
  // The one decision whether this answer to `task` is usable, for every caller of a text task: nothing when it
  // is, else why not. Usable is an answer without an "error" text that holds what the task asks for: for the
  // analysis of an edit ("feedback_analysis") a summary, a strategy or a proposed term that is not blank; for a
  // dictation a "text" that is not blank; for every other task an `answer()` that is not blank. Why not: the service's "error" text when it sent one
  // (a 2xx body holding only its error), else `kEmptyAnswerFailure` (`{}`, blank texts).
  std::optional<std::string> unusableReason(std::string_view task) const;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<TextTaskResponse> fromJSON(const json::Json& object);
  bool operator==(const TextTaskResponse&) const = default;
};

// Data of the stream events "status" and "delta". Only "text" is read; "stage" is part of the wire format.
struct QuickAskStreamTextEvent {
  std::optional<std::string> stage;
  std::optional<std::string> text;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<QuickAskStreamTextEvent> fromJSON(const json::Json& object);
};

// Data of the stream event "question".
struct QuickAskStreamQuestionEvent {
  std::optional<std::string> question;
  std::optional<QuickAskSearchDecision> searchDecision;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<QuickAskStreamQuestionEvent> fromJSON(const json::Json& object);
};

// What the stream hands its caller per useful event. `answer` carries the whole answer so far.
struct QuickAskStreamEvent {
  enum class Kind { status, question, answer };
  Kind kind = Kind::status;
  std::string text;

  static QuickAskStreamEvent status(std::string text) { return {Kind::status, std::move(text)}; }
  static QuickAskStreamEvent question(std::string text) { return {Kind::question, std::move(text)}; }
  static QuickAskStreamEvent answer(std::string text) { return {Kind::answer, std::move(text)}; }
  bool operator==(const QuickAskStreamEvent&) const = default;
};

}  // namespace tavik
