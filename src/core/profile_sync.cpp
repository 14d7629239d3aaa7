// The account's side of a sign-in: the hand-over both sign-in paths run after saving the session (the
// optional migration of the local profile, then the terms and history fetches), the refresh completions that
// merge what the service sent into the profile of the account it was fetched for, the full upload of a
// profile and the term merge. Methods of `TavikDataStore` (data_store.h).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "base/text.h"
#include "core/data_store.h"
#include "core/dictionary_term_hygiene.h"
#include "core/history_merge.h"
#include "core/log.h"
#include "core/paced_uploads.h"
#include "core/record_json.h"

namespace tavik {

using platform::Expected;
using platform::Path;

namespace {

// Only its existence counts; without it a sign-in never moves local records into the account.
Path localProfileMigrationMarker() {
  return platform::homeDirectory() / ".brix-voice-input" / "enable-local-profile-migration";
}

}  // namespace

void TavikDataStore::handleSignIn(const std::vector<TavikDictionaryTerm>& terms,
                                  std::function<void()> completion) {
  TAVIK_ASSERT_MAIN_THREAD();
  // The account's terms published before its first turn, which then reads them without waiting.
  queue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) (void)self->dictionaryTerms();
  });
  // With or without the migration: what the account's own turns could not send while it was signed out (the
  // migration's upload of the profile owes its history first, and sends it with them).
  if (platform::files::exists(localProfileMigrationMarker())) {
    migrateLocalProfile(terms);
  } else {
    debugLog("local profile migration skipped for authenticated login");
    if (auto session = sessions_.currentSession()) sendOwedUploads(*session);
  }

  platform::DispatchGroup group;
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  group.enter();
  if (auto session = sessions_.currentSession()) {
    client_->fetchDictionaryTerms(*session, [weak, session = *session, group](auto result) mutable {
      auto self = weak.lock();
      if (!self) return group.leave();
      self->dictionaryRefreshCompleted(result, session, [group](bool) mutable { group.leave(); });
    });
  } else {
    group.leave();
  }
  group.enter();
  if (auto session = sessions_.currentSession()) {
    client_->fetchHistory(
        *session, kCloudHistoryFetchLimit, [weak, session = *session, group](auto result) mutable {
          auto self = weak.lock();
          if (!self) return group.leave();
          self->historyRefreshCompleted(result, session, [group](bool) mutable { group.leave(); });
        });
  } else {
    group.leave();
  }
  group.notify(platform::DispatchQueue::main(), [completion = std::move(completion)] {
    if (completion) completion();
  });
}

void TavikDataStore::migrateLocalProfile(const std::vector<TavikDictionaryTerm>& terms) {
  mergeLocalHistory();
  // Terms handed over by a caller join the account's dictionary before the upload, so they travel with it.
  // Queued without waiting (the merge rewrites the whole file); the upload's read of the profile comes after
  // it on the queue.
  if (!terms.empty() && sessions_.currentSession()) {
    queue_.async([weak = weak_from_this(), terms] {
      if (auto self = weak.lock()) self->mergeTermsClosure(terms);
    });
  }
  fullCloudSync();
}

void TavikDataStore::mergeLocalHistory() {
  if (!sessions_.currentSession()) return;
  Path source = supportDirectory() / kHistoryFileName;
  Path target = performSync([this] { return profileFileURL(kHistoryFileName); });
  if (source == target) return;
  auto records = readHistoryLines(source, 100000);
  if (records.empty()) return;
  int64_t merged = performSync([&] { return mergeCloudHistory(records); });
  debugLog("local history merged into authenticated profile source=" + source.string() +
           " merged=" + std::to_string(merged) + " sourceCount=" + std::to_string(records.size()));
}

void TavikDataStore::fullCloudSync() {
  auto session = sessions_.currentSession();
  if (!session) {
    debugLog("cloud full sync skipped unauthenticated");
    return;
  }
  // Read on the queue without waiting: a merge of the terms handed over at the sign-in (a whole-file save)
  // is queued before it. The uploads start from the main queue.
  queue_.async([weak = weak_from_this(), session = *session] {
    auto self = weak.lock();
    if (!self) return;
    // Another account signed in meanwhile: its records are not this one's to upload.
    if (self->currentProfileID() != session.userID) {
      debugLog("cloud full sync dropped: the account changed user=" + session.email);
      return;
    }
    auto profile = std::make_shared<Snapshot>(self->snapshot());
    // The history goes as every history upload goes: owed first, then sent with what the account was owed
    // before. Refused by the disk, it is sent all the same; the next sign-in's upload owes it again.
    (void)self->oweHistoryUploads(session.userID, profile->history, /*keepRefused=*/false);
    platform::DispatchQueue::main().async([weak, session, profile] {
      auto self = weak.lock();
      if (!self) return;
      self->uploadProfile(session, *profile);
      self->sendOwedUploads(session);
    });
  });
}

void TavikDataStore::uploadProfile(const TavikAccountSession& session, const Snapshot& profile) {
  auto uploads = std::make_shared<PacedUploads>(kMaxFullSyncUploadsInFlight);
  auto queueAll = [&](std::vector<PacedUploads::Upload> list) {
    for (PacedUploads::Upload& upload : list) uploads->add(std::move(upload));
  };
  queueAll(client_->recordUploads(session.token, profile.terms));
  queueAll(client_->recordUploads(session.token, profile.feedback));
  uploads->pump();
  debugLog("cloud full sync queued user=" + session.email + " terms=" + std::to_string(profile.terms.size()) +
           " history=" + std::to_string(profile.history.size()) +
           " feedback=" + std::to_string(profile.feedback.size()));
}

bool TavikDataStore::isCurrentAccount(const TavikAccountSession& session) {
  auto current = sessions_.currentSession();
  return current && current->userID == session.userID;
}

void TavikDataStore::dictionaryRefreshCompleted(const Expected<std::vector<TavikDictionaryTerm>>& result,
                                                const TavikAccountSession& session,
                                                std::function<void(bool)> done) {
  TAVIK_ASSERT_MAIN_THREAD();
  if (!result) {
    debugLog("cloud dictionary refresh failed " + result.error().message);
    if (done) done(false);
    return;
  }
  auto report = [email = session.email, received = result->size(), done = std::move(done)](bool merged) {
    if (merged) {
      debugLog("cloud dictionary refreshed terms=" + std::to_string(received) + " user=" + email);
    } else {
      debugLog("cloud dictionary refresh dropped account changed terms=" + std::to_string(received) +
               " user=" + email);
    }
    if (done) done(merged);
  };
  if (result->empty()) return report(true);
  // On the queue without the main thread waiting: at launch the merge would wait there behind the
  // dashboard's reads of a long history. A store gone meanwhile (the app quits) merges nothing: the next
  // launch fetches the terms again.
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  queue_.async([weak, terms = *result, session, report = std::move(report)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    // The answer belongs to the account it was asked for: after a sign-out or a switch it must not land in
    // the profile then current.
    const bool merged = self->isCurrentAccount(session);
    if (merged) self->mergeTermsInto(profileFile(session.userID, kDictionaryFileName), terms);
    platform::DispatchQueue::main().async([merged, report = std::move(report)] { report(merged); });
  });
}

void TavikDataStore::historyRefreshCompleted(const Expected<std::vector<TavikHistoryEntry>>& result,
                                             const TavikAccountSession& session,
                                             std::function<void(bool)> done) {
  TAVIK_ASSERT_MAIN_THREAD();
  if (!result) {
    debugLog("cloud history refresh failed " + result.error().message);
    if (done) done(false);
    return;
  }
  auto report = [email = session.email, received = result->size(),
                 done = std::move(done)](std::optional<int64_t> merged) {
    if (merged) {
      debugLog("cloud history refreshed entries=" + std::to_string(received) +
               " merged=" + std::to_string(*merged) + " user=" + email);
    } else {
      debugLog("cloud history refresh dropped account changed entries=" + std::to_string(received) +
               " user=" + email);
    }
    if (done) done(merged.has_value());
  };
  if (result->empty()) return report(0);
  // The merge reads the history file, which may hold years of turns: never on the main thread, and never
  // holding the store's queue (the main thread's reads wait there) for more than a slice of it.
  mergeHistoryInBackground(session, *result, std::move(report));
}

struct TavikDataStore::PendingHistoryMerge {
  TavikAccountSession session;
  std::vector<TavikHistoryEntry> entries;
  std::function<void(std::optional<int64_t>)> completion;
  std::optional<HistoryMerge> merge;  // on the queue, from its first slice
  bool ended = false;                 // on the queue
};

void TavikDataStore::mergeHistoryInBackground(const TavikAccountSession& session,
                                              std::vector<TavikHistoryEntry> entries,
                                              std::function<void(std::optional<int64_t>)> completion) {
  auto merge = std::make_shared<PendingHistoryMerge>(
      PendingHistoryMerge{session, std::move(entries), std::move(completion), std::nullopt, false});
  {
    std::lock_guard guard(pendingHistoryMergesLock_);
    pendingHistoryMerges_.push_back(merge);
  }
  scheduleHistoryMerge(merge);
}

void TavikDataStore::scheduleHistoryMerge(const std::shared_ptr<PendingHistoryMerge>& merge) {
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  queue_.async([weak, merge] {
    auto self = weak.lock();
    if (self && !self->stepHistoryMerge(*merge, kHistoryMergeSliceBytes)) self->scheduleHistoryMerge(merge);
  });
}

bool TavikDataStore::stepHistoryMerge(PendingHistoryMerge& merge, size_t maxBytes) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  if (merge.ended) return true;
  // The answer belongs to the account it was asked for: after a sign-out or a switch it must not land in the
  // profile then current.
  if (!isCurrentAccount(merge.session)) {
    endHistoryMerge(merge, std::nullopt);
    return true;
  }
  if (!merge.merge) {
    merge.merge.emplace(profileFile(merge.session.userID, kHistoryFileName), std::move(merge.entries),
                        kHistoryMergeLines);
  }
  if (!merge.merge->readSlice(maxBytes)) return false;
  endHistoryMerge(merge, appendHistoryLines(merge.merge->file(), merge.merge->finish()));
  return true;
}

void TavikDataStore::endHistoryMerge(PendingHistoryMerge& merge, std::optional<int64_t> merged) {
  merge.ended = true;
  {
    std::lock_guard guard(pendingHistoryMergesLock_);
    std::erase_if(pendingHistoryMerges_, [&](const auto& pending) { return pending.get() == &merge; });
  }
  platform::DispatchQueue::main().async(
      [completion = std::move(merge.completion), merged] { completion(merged); });
}

TavikDataStore::~TavikDataStore() {
  // Writes queued without a wait (a turn's history record, a correction, a dictionary save) reach the disk even
  // when the app quits right after them: the queue's pending work would be dropped with it. So do the
  // acknowledgements of an owed send waiting for their batch's write.
  performSync([this] { writeAcknowledgements(); });
  std::vector<std::shared_ptr<PendingHistoryMerge>> pending;
  {
    std::lock_guard guard(pendingHistoryMergesLock_);
    pending = pendingHistoryMerges_;
  }
  if (pending.empty()) return;
  // The fetched entries reach the file even when the app quits while they are merged.
  performSync([&] {
    for (const auto& merge : pending) stepHistoryMerge(*merge, SIZE_MAX);
  });
}

void TavikDataStore::mergeTermsClosure(const std::vector<TavikDictionaryTerm>& incoming) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  mergeTermsInto(profileFileURL(kDictionaryFileName), incoming);
}

void TavikDataStore::mergeTermsInto(const Path& file, const std::vector<TavikDictionaryTerm>& incoming) {
  DictionaryFile local = loadDictionaryAt(file);
  // Written even when nothing was taken: the file then holds the loaded, cleaned dictionary.
  // The next refresh merges again: what did not reach the file now is fetched once more.
  (void)saveDictionaryAt(file, mergeDictionaryTerms(local.terms, local.candidates, incoming));
}

TavikDataStore::DictionaryFile TavikDataStore::mergeDictionaryTerms(
    const std::vector<TavikDictionaryTerm>& localTerms, const std::map<std::string, int64_t>& localCandidates,
    const std::vector<TavikDictionaryTerm>& incoming) {
  DictionaryFile merged{localTerms, localCandidates};
  for (const TavikDictionaryTerm& term : incoming) {
    std::string cleaned = cleanDictionaryTerm(term.term);
    if (!isValidDictionaryCandidate(cleaned)) continue;
    auto found = std::find_if(
        merged.terms.begin(), merged.terms.end(),
        [&](const TavikDictionaryTerm& local) { return text::equalsCaseInsensitive(local.term, cleaned); });
    if (found != merged.terms.end()) {
      found->count = std::max(found->count, term.count);
      found->updatedAtMs = std::max(found->updatedAtMs, term.updatedAtMs);
      found->createdAtMs = std::min(found->createdAtMs, term.createdAtMs);
      if (term.reason && !term.reason->empty()) found->reason = term.reason;
      if (term.source != "manual") found->source = term.source;
    } else {
      merged.terms.push_back(TavikDictionaryTerm{cleaned, term.source, term.reason,
                                                 std::max<int64_t>(term.count, 1), term.createdAtMs,
                                                 term.updatedAtMs});
    }
    int64_t& candidate = merged.candidates[cleaned];
    candidate = std::max({term.count, candidate, int64_t{1}});
  }
  return merged;
}

}  // namespace tavik
