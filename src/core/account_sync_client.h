// `TavikAccountSyncClient`: what the data store needs of the service — the account's dictionary terms and
// history, the upload of a newly added term, and the record uploads of a full synchronisation. The cloud
// client (cloud/cloud_client.h) implements it; whoever builds the store (the composition root, a test
// fixture) hands one in, so the stores never reach up into the cloud layer.
//
// Thread: any; completions arrive on the implementation's callback queue (the main queue for the cloud
// client). Failures arrive as the completion's error; uploads only log theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account_session.h"
#include "core/dictionary_term.h"
#include "core/feedback_entry.h"
#include "core/history_entry.h"
#include "platform/error.h"

namespace tavik {

class TavikAccountSyncClient {
 public:
  template <typename T>
  using Completion = std::function<void(platform::Expected<T>)>;
  // One record's upload: starts it, and calls `finished` once it has ended either way, with whether the
  // service acknowledged it (a 2xx answer; a failure to connect, a time-out, any other status: false).
  using RecordUpload = std::function<void(std::function<void(bool acknowledged)> finished)>;

  virtual ~TavikAccountSyncClient() = default;

  virtual void fetchDictionaryTerms(const TavikAccountSession& session,
                                    Completion<std::vector<TavikDictionaryTerm>> completion) = 0;
  virtual void fetchHistory(const TavikAccountSession& session, int64_t limit,
                            Completion<std::vector<TavikHistoryEntry>> completion) = 0;
  // Without a session this does nothing.
  virtual void uploadDictionaryTerm(const TavikDictionaryTerm& term,
                                    const std::optional<TavikAccountSession>& session) = 0;

  // The uploads of a full synchronisation, one per record, each POSTing its record with `token`; none when
  // the endpoint of that kind of record cannot be formed. Nothing starts before an upload is called.
  virtual std::vector<RecordUpload> recordUploads(const std::string& token,
                                                  const std::vector<TavikDictionaryTerm>& terms) = 0;
  virtual std::vector<RecordUpload> recordUploads(const std::string& token,
                                                  const std::vector<TavikFeedbackEntry>& feedback) = 0;
  // Makes the upload of one history record, POSTing it with `token` and holding the record as shared (never a
  // copy of it): an owed send of thousands makes each upload as it starts. Nothing starts before an upload is
  // called.
  using HistoryUploadMaker = std::function<RecordUpload(std::shared_ptr<const TavikHistoryEntry> record)>;
  // None when the history endpoint cannot be formed.
  virtual HistoryUploadMaker historyUploads(const std::string& token) = 0;
};

}  // namespace tavik
