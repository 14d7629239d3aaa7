// The account's side of a sign-in: the hand-over both sign-in paths run after saving the session (the
// optional migration of the local profile, then the terms and history fetches), the refresh completions that
// merge what the service sent into the profile of the account it was fetched for, the full upload of a
// profile and the term merge. Methods of `TavikDataStore` (data_store.h).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "base/text.h"
#include "core/data_store.h"
#include "core/dictionary_term_hygiene.h"
#include "core/history_merge.h"
#include "core/log.h"
#include "core/record_json.h"

namespace tavik {

using platform::Expected;
using platform::Path;

namespace {

// Only its existence counts; without it a sign-in never moves local records into the account.
Path localProfileMigrationMarker() {
  return platform::homeDirectory() / ".brix-voice-input" / "enable-local-profile-migration";
}

// Runs uploads a few at a time: each one's end starts the next. A profile holds up to 10000 history and
// 10000 feedback records, and starting one request per record at once floods the connection pool and the
// service for minutes.
class PacedUploads : public std::enable_shared_from_this<PacedUploads> {
 public:
  using Upload = TavikAccountSyncClient::RecordUpload;

  explicit PacedUploads(size_t maxInFlight) : maxInFlight_(maxInFlight) {}
  void add(Upload upload) { pending_.push_back(std::move(upload)); }

  void pump() {
    std::vector<Upload> starting;
    {
      std::lock_guard guard(lock_);
      while (inFlight_ < maxInFlight_ && !pending_.empty()) {
        ++inFlight_;
        starting.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
    }
    for (Upload& upload : starting) {
      upload([self = shared_from_this()](bool) {
        {
          std::lock_guard guard(self->lock_);
          --self->inFlight_;
        }
        self->pump();
      });
    }
  }

 private:
  const size_t maxInFlight_;
  std::mutex lock_;
  std::deque<Upload> pending_;
  size_t inFlight_ = 0;
};

}  // namespace

void TavikDataStore::handleSignIn(const std::vector<TavikDictionaryTerm>& terms,
                                  std::function<void()> completion) {
  TAVIK_ASSERT_MAIN_THREAD();
  // The account's terms published before its first turn, which then reads them without waiting.
  queue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) (void)self->dictionaryTerms();
  });
  if (platform::files::exists(localProfileMigrationMarker())) {
    migrateLocalProfile(terms);
  } else {
    debugLog("local profile migration skipped for authenticated login");
  }

  // With or without the migration: what the account's own turns could not send while it was signed out.
  if (auto session = sessions_.currentSession()) sendOwedUploads(*session);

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
    platform::DispatchQueue::main().async([weak, session, profile] {
      if (auto self = weak.lock()) self->uploadProfile(session, *profile);
    });
  });
}

void TavikDataStore::uploadProfile(const TavikAccountSession& session, const Snapshot& profile) {
  auto uploads = std::make_shared<PacedUploads>(kMaxFullSyncUploadsInFlight);
  auto queueAll = [&](std::vector<PacedUploads::Upload> list) {
    for (PacedUploads::Upload& upload : list) uploads->add(std::move(upload));
  };
  queueAll(client_->recordUploads(session.token, profile.terms));
  queueAll(client_->recordUploads(session.token, profile.history));
  queueAll(client_->recordUploads(session.token, profile.feedback));
  uploads->pump();
  debugLog("cloud full sync queued user=" + session.email + " terms=" + std::to_string(profile.terms.size()) +
           " history=" + std::to_string(profile.history.size()) +
           " feedback=" + std::to_string(profile.feedback.size()));
}

void TavikDataStore::oweHistoryUpload(const std::string& userID, const TavikHistoryEntry& entry) {
  queue_.async([userID, entry] {
    if (!appendHistoryLine(entry, profileFile(userID, kOwedUploadsFileName)))
      debugLog("owed history upload not kept user=" + userID + " id=" + entry.id);
  });
}

void TavikDataStore::sendOwedUploads(const TavikAccountSession& session) {
  TAVIK_ASSERT_MAIN_THREAD();
  if (auto [running, isNew] = sendingOwedUploads_.try_emplace(session.userID, false); !isNew) {
    running->second = true;
    return;
  }
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  queue_.async([weak, session] {
    auto self = weak.lock();
    if (!self) return;
    const Path file = profileFile(session.userID, kOwedUploadsFileName);
    std::vector<TavikHistoryEntry> lines = platform::files::exists(file)
                                               ? self->readHistoryLines(file, kHistoryMergeLines)
                                               : std::vector<TavikHistoryEntry>{};
    // One upload per turn, as it stands last: a correction owed after its record takes the record's place
    // (the account keeps one record per turn, and two uploads of one id in flight could land in either order).
    std::vector<TavikHistoryEntry> owed;
    std::map<std::string, size_t> at;
    for (TavikHistoryEntry& entry : lines) {
      auto [found, isNew] = at.try_emplace(entry.id, owed.size());
      if (isNew) {
        owed.push_back(std::move(entry));
      } else {
        owed[found->second] = std::move(entry);
      }
    }
    platform::DispatchQueue::main().async([weak, session, file, owed = std::move(owed)] {
      auto self = weak.lock();
      if (!self) return;
      // Another account signed in meanwhile: the next sign-in of this one sends them.
      std::vector<PacedUploads::Upload> list;
      if (self->isCurrentAccount(session)) list = self->client_->recordUploads(session.token, owed);
      if (list.empty()) {
        self->owedSendEnded(session.userID);
        return;
      }
      // What the service acknowledged, by id and the status it was sent with: only those lines leave the
      // file; a failed upload (no connection, a time-out, 5xx, a refusal) stays owed for the next sign-in or
      // launch, and so does a correction owed while this ran.
      auto taken = std::make_shared<std::set<std::pair<std::string, std::string>>>();
      auto takenLock = std::make_shared<std::mutex>();
      auto left = std::make_shared<std::atomic<size_t>>(list.size());
      auto sent = [weak, userID = session.userID, file, taken, takenLock] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak, userID, file, taken, takenLock] {
          auto self = weak.lock();
          if (!self) return;
          std::lock_guard guard(*takenLock);
          if (!taken->empty()) self->dropOwedUploads(file, *taken);
          platform::DispatchQueue::main().async([weak, userID] {
            if (auto self = weak.lock()) self->owedSendEnded(userID);
          });
        });
      };
      auto uploads = std::make_shared<PacedUploads>(kMaxFullSyncUploadsInFlight);
      for (size_t i = 0; i < list.size(); ++i) {
        const std::pair<std::string, std::string> key{owed[i].id, owed[i].status};
        uploads->add([upload = std::move(list[i]), key, taken, takenLock, left,
                      sent](std::function<void(bool)> finished) {
          upload([finished = std::move(finished), key, taken, takenLock, left, sent](bool acknowledged) {
            if (acknowledged) {
              std::lock_guard guard(*takenLock);
              taken->insert(key);
            }
            if (finished) finished(acknowledged);
            if (left->fetch_sub(1) == 1) sent();
          });
        });
      }
      uploads->pump();
      debugLog("owed history uploads sent user=" + session.email + " history=" + std::to_string(owed.size()));
    });
  });
}

void TavikDataStore::settleOwedUpload(const std::string& userID, const TavikHistoryEntry& entry) {
  queue_.async([weak = weak_from_this(), userID, entry] {
    auto self = weak.lock();
    if (!self) return;
    const Path file = profileFile(userID, kOwedUploadsFileName);
    if (!platform::files::exists(file)) return;
    std::optional<std::string> owedStatus;
    for (const TavikHistoryEntry& owed : self->readHistoryLines(file, kHistoryMergeLines)) {
      if (owed.id == entry.id) owedStatus = owed.status;
    }
    if (owedStatus) self->dropOwedUploads(file, {{entry.id, *owedStatus}});
  });
}

void TavikDataStore::owedSendEnded(const std::string& userID) {
  TAVIK_ASSERT_MAIN_THREAD();
  auto running = sendingOwedUploads_.find(userID);
  if (running == sendingOwedUploads_.end()) return;
  const bool askedAgain = running->second;
  sendingOwedUploads_.erase(running);
  // Signed in again while it ran: the lines owed since (and those this send could not deliver) go now.
  if (!askedAgain) return;
  if (auto session = sessions_.currentSession(); session && session->userID == userID)
    sendOwedUploads(*session);
}

void TavikDataStore::dropOwedUploads(const Path& file,
                                     const std::set<std::pair<std::string, std::string>>& taken) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  std::vector<TavikHistoryEntry> still = readHistoryLines(file, kHistoryMergeLines);
  // A line of a turn whose newest status was taken is taken with it (an older status it replaced at the
  // service); one owed meanwhile with another status stays.
  std::set<std::string> takenIDs;
  for (const auto& [id, status] : taken) takenIDs.insert(id);
  std::map<std::string, std::string> lastStatus;
  for (const TavikHistoryEntry& entry : still) lastStatus[entry.id] = entry.status;
  std::erase_if(still, [&](const TavikHistoryEntry& entry) {
    return takenIDs.count(entry.id) > 0 && taken.count({entry.id, lastStatus[entry.id]}) > 0;
  });
  if (still.empty()) {
    (void)platform::files::removeKept(file);
    return;
  }
  // Replaced whole or not at all: a quit or a full disk halfway leaves the file as it was (sent again, and
  // the account keeps one record per id).
  std::string data;
  for (const TavikHistoryEntry& entry : still) {
    if (auto encoded = encodeRecord(entry)) data += *encoded + "\n";
  }
  if (auto replaced = platform::files::atomicReplace(file, data); !replaced)
    debugLog("owed history uploads not rewritten " + replaced.error().message);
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
  // when the app quits right after them: the queue's pending work would be dropped with it.
  performSync([] {});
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
