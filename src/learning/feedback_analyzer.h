// The feedback analyzer: asks the service why the user changed a text the system pasted. One edit makes one
// "feedback_analysis" text task with the three texts of the turn and the field's context; the answer becomes
// a `TavikFeedbackAnalysis` (a short diagnosis, the kind of problem, proposed dictionary terms, a strategy
// hint and a confidence clamped to 0.1 … 0.99) that the edit learning turns into a record and term proposals.
//
// Keeps no state and never retries: one request, one answer or nothing. Every failure (no session, an error
// status, a time-out, an undecodable answer) ends in the completion with nullopt and one plain-log line.
// Threads: `analyze` on the main thread (it reads the dictionary on the data queue and the session on the
// session queue, synchronously); the completion runs on the main queue (the cloud client's callback queue),
// or at once, before `analyze` returns, when nobody is signed in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/text_task.h"
#include "context/input_context.h"
#include "platform/error.h"

namespace tavik {

class TavikCloudClient;
class TavikDataStore;
class TavikAccountSessionStore;

inline constexpr const char* kFeedbackAnalysisTask = "feedback_analysis";
inline constexpr const char* kFeedbackAnalyzerSource = "feedback-analyzer";
inline constexpr double kFeedbackAnalysisTimeout = 9;

struct TavikFeedbackAnalysis {
  std::string provider;  // "tavik-cloud-" + the request's source label
  std::string summary;
  std::string likelyIssue = "other";
  std::vector<std::string> dictionaryTerms;  // as the service proposed them, uncleaned
  std::string strategy;
  double confidence = 0.5;

  // "结论：…", "类型：…", "词典：a, b", "策略：…": the non-empty parts joined by "；".
  std::string summaryText() const;
  bool operator==(const TavikFeedbackAnalysis&) const = default;
};

class TavikFeedbackAnalyzer {
 public:
  using Completion = std::function<void(std::optional<TavikFeedbackAnalysis>)>;

  TavikFeedbackAnalyzer(std::shared_ptr<TavikCloudClient> client, TavikDataStore& store,
                        TavikAccountSessionStore& sessions);

  // Sends the analysis request of one edit; `completion` runs exactly once.
  void analyze(const std::string& source, const std::string& rawTranscript, const std::string& pastedText,
               const std::string& editedText, const InputContext& context, Completion completion);

  // The changed middle of two texts: the common prefix and (not overlapping it) the common suffix removed,
  // then both segments trimmed. Characters are grapheme clusters.
  static std::pair<std::string, std::string> changedSegments(std::string_view oldText,
                                                             std::string_view newText);
  // The same scan without trimming (the edit learning caps and stores these).
  static std::pair<std::string, std::string> untrimmedChangedSegments(std::string_view oldText,
                                                                      std::string_view newText);

  // The request of one edit (pure apart from its inputs).
  static TextTaskRequest makeRequest(const std::string& rawTranscript, const std::string& pastedText,
                                     const std::string& editedText, const InputContext& context,
                                     std::shared_ptr<const std::string> dictionaryTermsJSON);
  // The analysis made of an answer, or nullopt for a failure; writes the plain-log line either way.
  static std::optional<TavikFeedbackAnalysis> handleResult(
      const std::string& source, const platform::Expected<TextTaskResponse>& result);

 private:
  std::shared_ptr<TavikCloudClient> client_;
  TavikDataStore& store_;
  TavikAccountSessionStore& sessions_;
};

}  // namespace tavik
