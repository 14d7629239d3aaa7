// Bad-case reports: sends one turn that went wrong to the service (its texts and figures from the history,
// the user's note, optionally the recording, and the turn's timing record and diagnostics events), and after
// the service accepted it leaves a learning record ("history-back-case-submitted") in the profile's
// feedback.jsonl.
//
// Threads: `submitHistoryBackCase` returns at once from the caller's (main) thread; the preparation runs on a
// serial queue of utility quality of service; the completion runs exactly once, on the main queue, with
// either success or the error (domain "TavikBackCase": 404 no recording, -2 the recording unreadable, 413 the
// recording over 4,000,000 bytes; -3 the service answered but did not take the report; -4 the service took
// it but its line could not be written to feedback.jsonl; or the cloud client's error unchanged). Nothing is
// uploaded or recorded when the preparation fails, nothing is recorded when the upload fails.
//
// The report counts as submitted only when the service said so: an answer is success only with "ok" true
// and no "error" text (`uploadOutcome`, the one place that reads the service's answer). A 2xx answer with
// "ok" false, or with an error text, is the service's refusal, shown with that text and recorded nowhere,
// like a failed upload. A report taken whose local line the disk refused (`appendFeedbackLine`'s answer)
// ends in -4: the list shows it as submitted but not kept here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cloud/account_types.h"
#include "core/back_case_request.h"
#include "core/history_entry.h"
#include "platform/error.h"

namespace tavik {

class TavikCloudClient;
class TavikDataStore;
class TavikAccountSessionStore;
class TavikDeveloperDiagnosticsStore;

inline constexpr const char* kBackCaseErrorDomain = "TavikBackCase";
inline constexpr int kBackCaseRefusedCode = -3;
// The service took the report but feedback.jsonl did not take its line: submitted, not kept on this machine.
inline constexpr int kBackCaseNotRecordedCode = -4;
inline constexpr uint64_t kMaxBackCaseAudioBytes = 4'000'000;
inline constexpr size_t kMaxBackCaseDiagnosticsCharacters = 300'000;
inline constexpr size_t kMaxBackCaseNoteCharacters = 4000;

class TavikBackCaseReporter : public std::enable_shared_from_this<TavikBackCaseReporter> {
 public:
  // Success carries no value; the sheet shows "已提交" or the error's message.
  using Completion = std::function<void(std::optional<platform::Error>)>;

  TavikBackCaseReporter(TavikDataStore& store, std::shared_ptr<TavikCloudClient> client,
                        TavikAccountSessionStore& sessions, TavikDeveloperDiagnosticsStore& diagnostics);

  // Trims and clips the note, then prepares and uploads on the utility queue (the reporter is kept alive
  // until the completion ran; create it with make_shared).
  void submitHistoryBackCase(const TavikHistoryEntry& entry, const std::string& note, bool includeAudio,
                             Completion completion);

  // The preparation and upload (on the utility queue).
  void buildBackCaseRequest(const TavikHistoryEntry& entry, const std::string& note, bool includeAudio,
                            Completion completion);
  // The report of an entry with its audio already read (pure apart from the clock and a new id).
  static TavikBackCaseRequest makeRequest(const TavikHistoryEntry& entry, const std::string& note,
                                          std::optional<std::string> audioBytes, std::string diagnosticsJSON);
  // The turn's diagnostics as one sorted-key JSON object of at most 300,000 characters. A journal too long
  // for that keeps its first events whole and says in "omittedEventCount" how many were left out, so the text
  // always stays valid JSON.
  std::string backCaseDiagnosticsJSON(const TavikHistoryEntry& entry);
  // Queues the append of the learning record of an accepted report (not uploaded) on the store's queue;
  // `kept` hears on the main queue whether the line was written.
  void recordSubmittedBackCase(const TavikHistoryEntry& entry, const std::string& note, bool audioAttached,
                               std::function<void(platform::Expected<void>)> kept);

  static platform::Error backCaseError(int code, std::string message);
  // What the upload's answer means for the report: none when the service took it, else the error shown.
  static std::optional<platform::Error> uploadOutcome(const platform::Expected<BackCaseResponse>& result);

 private:
  TavikDataStore& store_;
  std::shared_ptr<TavikCloudClient> client_;
  TavikAccountSessionStore& sessions_;
  TavikDeveloperDiagnosticsStore& diagnostics_;
};

// The diagnostics object of a turn (already sanitised values) as text within `limit` characters; see
// `backCaseDiagnosticsJSON`.
std::string boundedDiagnosticsJSON(json::Json base, const std::vector<json::Json>& events, size_t limit);

}  // namespace tavik
