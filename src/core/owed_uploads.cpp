// History uploads owed before they are sent: the owed file of an account, the one check every upload of a
// history record passes, and the owed send of a sign-in or a launch. Methods of `TavikDataStore`
// (data_store.h, which describes the file).
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "core/data_store.h"
#include "core/log.h"
#include "core/paced_uploads.h"
#include "core/record_json.h"

namespace tavik {

using platform::Path;

namespace {

// An acknowledgement line: {"acknowledgedID": the turn's id, "status": the status the service took}.
constexpr const char* kAcknowledgedKey = "acknowledgedID";
// Up to this size an acknowledgement rewrites the owed file (the usual case: a turn's record and its
// correction, gone once taken); past it, a long send's, it is appended, and the file rewritten once at its end.
constexpr uint64_t kOwedRewriteBytes = 64 * 1024;
// Owed lines the disk refused, kept in memory: a record is about 1 KB (at most about 20 KB). Past it the
// oldest turn's are set aside on disk, as the history lines are.
constexpr size_t kMaxRefusedOwedUploads = 256;
// How long an owed send's acknowledgements wait to be written together.
constexpr double kOwedAcknowledgementBatchSeconds = 0.1;
// The turns whose uploads ended that stay known (their newest status): an older status of one asked for
// later (an owed send's read from before it) is not sent over it. A few KB; a day's turns.
constexpr size_t kEndedTurnUploadsKept = 1024;

// An owed file as read: its records, what the acknowledgements in it took, and the lines that do not decode
// (kept as they stand).
class OwedFile {
 public:
  // None: the file is there but could not be read (never rewritten for it).
  static std::optional<OwedFile> read(const Path& file) {
    platform::Expected<std::optional<std::string>> contents = platform::files::readKept(file);
    if (!contents) {
      debugLog("owed history uploads not read " + file.string() + " " + contents.error().message);
      return std::nullopt;
    }
    OwedFile owed;
    if (!*contents) return owed;
    std::string_view rest = **contents;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view text = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (text.empty()) continue;
      owed.add(text);
    }
    return owed;
  }

  // The turn's lines read so far are taken when the last of them has that status.
  void acknowledge(const std::string& id, const std::string& status) {
    auto open = open_.find(id);
    if (open == open_.end() || lines_[open->second.back()].record->status != status) return;
    for (size_t at : open->second) lines_[at].taken = true;
    open_.erase(open);
    changed_ = true;
  }

  // One record per turn as it stands last, in the order of the turn's first line still owed.
  std::vector<TavikHistoryEntry> owed() const {
    std::vector<TavikHistoryEntry> records;
    std::map<std::string, size_t> at;
    for (const Line& line : lines_) {
      if (!line.record || line.taken) continue;
      auto [found, isNew] = at.try_emplace(line.record->id, records.size());
      if (isNew) {
        records.push_back(*line.record);
      } else {
        records[found->second] = *line.record;
      }
    }
    return records;
  }

  // An acknowledgement took a line, or lines of acknowledgements are in the file: a rewrite shortens it.
  bool changed() const { return changed_; }

  // Rewritten whole with what is left (removed when nothing is): replaced whole or not at all, so a quit or
  // a full disk halfway leaves the file as it was (sent again, and the account keeps one record per id).
  void writeTo(const Path& file) const {
    std::string data;
    for (const Line& line : lines_) {
      if (!line.taken) data.append(line.text).push_back('\n');
    }
    if (data.empty()) {
      (void)platform::files::removeKept(file);
      return;
    }
    if (auto replaced = platform::files::atomicReplace(file, data); !replaced)
      debugLog("owed history uploads not rewritten " + replaced.error().message);
  }

 private:
  struct Line {
    std::string text;
    std::optional<TavikHistoryEntry> record;  // none: a line that does not decode, kept as it stands
    bool taken = false;
  };

  void add(std::string_view text) {
    if (platform::Expected<json::Json> object = parseRecordObject(text)) {
      const std::optional<std::string> id = json::getString(*object, kAcknowledgedKey);
      const std::optional<std::string> status = json::getString(*object, "status");
      if (id && status) {
        acknowledge(*id, *status);
        changed_ = true;
        return;
      }
      if (platform::Expected<TavikHistoryEntry> record = TavikHistoryEntry::fromJSON(*object)) {
        open_[record->id].push_back(lines_.size());
        lines_.push_back({std::string(text), std::move(*record)});
        return;
      }
    }
    lines_.push_back({std::string(text), std::nullopt});
  }

  std::vector<Line> lines_;
  std::map<std::string, std::vector<size_t>> open_;  // a turn's lines not taken, by id
  bool changed_ = false;
};

std::optional<std::string> acknowledgementLine(const std::string& id, const std::string& status) {
  platform::Expected<std::string> line =
      encodeRecordJSON(json::Json{{kAcknowledgedKey, id}, {"status", status}});
  if (!line) return std::nullopt;
  return *line + "\n";
}

}  // namespace

std::vector<OwedHistoryUpload> TavikDataStore::oweHistoryUploads(
    const std::string& userID, const std::vector<TavikHistoryEntry>& entries, bool keepRefused) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  const Path file = profileFile(userID, kOwedUploadsFileName);
  std::vector<OwedHistoryUpload> owed;
  owed.reserve(entries.size());
  std::string lines;
  for (const TavikHistoryEntry& entry : entries) {
    if (auto encoded = encodeRecord(entry)) lines.append(*encoded).push_back('\n');
    owed.push_back(OwedHistoryUpload(userID, entry, ++owedOrder_));
  }
  // After the lines of the file the disk refused before: a turn's later status never stands before an
  // earlier one.
  bool written = false;
  if (writeRefusedOwedUploads(file)) {
    platform::Expected<void> appended = platform::files::appendLine(file, lines);
    if (!appended) debugLog("owed history uploads not written " + appended.error().message);
    written = appended.hasValue();
  }
  if (written) return owed;
  if (!keepRefused) {
    debugLog("owed history uploads not kept user=" + userID + " records=" + std::to_string(entries.size()));
    return owed;
  }
  for (const TavikHistoryEntry& entry : entries)
    owedUploadsRefused_.push_back(KeptHistoryLine{entry, file, true, true});
  while (owedUploadsRefused_.size() > kMaxRefusedOwedUploads) {
    // The oldest turn's lines together, so none of its later statuses is written before them.
    const KeptHistoryLine oldest = owedUploadsRefused_.front();
    std::vector<KeptHistoryLine> turn;
    std::erase_if(owedUploadsRefused_, [&](const KeptHistoryLine& kept) {
      const bool same = kept.historyFile == oldest.historyFile && kept.record()->id == oldest.record()->id;
      if (same) turn.push_back(kept);
      return same;
    });
    if (!history_aside::setAside(turn, 0, /*useReserve=*/false))
      debugLog("owed history uploads let go lines=" + std::to_string(turn.size()));
  }
  return owed;
}

bool TavikDataStore::writeRefusedOwedUploads(const std::optional<Path>& file) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  if (owedUploadsRefused_.empty()) return true;
  std::set<Path> refused;
  std::vector<KeptHistoryLine> left;
  for (KeptHistoryLine& kept : owedUploadsRefused_) {
    if (!refused.contains(kept.historyFile) && kept.write()) continue;
    refused.insert(kept.historyFile);
    left.push_back(std::move(kept));
  }
  owedUploadsRefused_ = std::move(left);
  return file ? !refused.contains(*file) : refused.empty();
}

void TavikDataStore::setAsideRefusedOwedUploads() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  // The acknowledgements of a long send waiting for their batch's write.
  writeAcknowledgements();
  if (writeRefusedOwedUploads()) return;
  const std::vector<KeptHistoryLine> refused = std::exchange(owedUploadsRefused_, {});
  const bool setAside = history_aside::setAside(refused, 0, /*useReserve=*/true);
  debugLog(
      std::string(setAside ? "owed history uploads set aside at quit" : "owed history uploads lost at quit") +
      " lines=" + std::to_string(refused.size()));
}

void TavikDataStore::sendOwedUpload(const OwedHistoryUpload& owed,
                                    const TavikAccountSyncClient::RecordUpload& upload,
                                    std::function<void(bool acknowledged)> finished) {
  TAVIK_ASSERT_MAIN_THREAD();
  if (!owedToSignedIn(owed)) {
    if (finished) finished(false);
    return;
  }
  const std::pair<std::string, std::string> key{owed.userID(), owed.entry().id};
  TurnUploads& turn = turnUploads_[key];
  // A later status of the turn went, or waits, in its place: this one would land over it.
  if (owed.order() < turn.newest) {
    if (finished) finished(false);
    return;
  }
  turn.newest = owed.order();
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  if (turn.running) {
    // Sent once the upload in flight ended, after it; one waiting before with an older status gives way.
    std::function<void(bool)> skipped = std::exchange(turn.nextSkipped, finished);
    turn.next = [weak, owed, upload, finished = std::move(finished)] {
      if (auto self = weak.lock()) self->startTurnUpload(owed, upload, finished);
    };
    if (skipped) skipped(false);
    return;
  }
  turn.running = true;
  startTurnUpload(owed, upload, std::move(finished));
}

bool TavikDataStore::owedToSignedIn(const OwedHistoryUpload& owed) {
  // Only with the account it is owed to: another one signed in since would be sent a turn not its own. Asked
  // for every upload of a send of thousands: the session as the store published it, with no hop onto its
  // queue (a save or a sign-out has published its session before it returns).
  const TavikAccountSessionStore::Published signedIn = sessions_.loadedSession();
  if (signedIn.session && signedIn.session->userID == owed.userID()) return true;
  debugLog("history upload owed: the account is not signed in profile=" + owed.userID());
  return false;
}

void TavikDataStore::startTurnUpload(const OwedHistoryUpload& owed,
                                     const TavikAccountSyncClient::RecordUpload& upload,
                                     std::function<void(bool)> finished) {
  // Asked for while the turn's upload before it was in flight, the account may have changed since (signed
  // out, another one in): the upload goes with the session signed in when it starts.
  if (!owedToSignedIn(owed)) {
    if (finished) finished(false);
    return turnUploadEnded({owed.userID(), owed.entry().id});
  }
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  upload([weak, owed, finished = std::move(finished)](bool acknowledged) mutable {
    auto self = weak.lock();
    if (self && acknowledged) {
      self->acknowledgeOwedUpload(owed);
    } else if (!acknowledged) {
      debugLog("history upload owed: the service did not take it profile=" + owed.userID());
    }
    auto ended = [weak, owed = std::move(owed), finished = std::move(finished), acknowledged] {
      if (finished) finished(acknowledged);
      if (auto self = weak.lock()) self->turnUploadEnded({owed.userID(), owed.entry().id});
    };
    if (platform::isMainThread()) {
      ended();
    } else {
      platform::DispatchQueue::main().async(std::move(ended));
    }
  });
}

void TavikDataStore::turnUploadEnded(const std::pair<std::string, std::string>& key) {
  TAVIK_ASSERT_MAIN_THREAD();
  auto turn = turnUploads_.find(key);
  if (turn == turnUploads_.end()) return;
  if (std::function<void()> next = std::exchange(turn->second.next, nullptr)) {
    turn->second.nextSkipped = nullptr;
    next();
    return;
  }
  turn->second.running = false;
  endedTurnUploads_.push_back(key);
  // A status owed after a running owed send read the file stays known while that send runs: the send may
  // still hold the turn's older status, far behind the thousands it sends (each of which ends here).
  uint64_t readUpTo = UINT64_MAX;
  for (const auto& [userID, order] : owedSendsReadUpTo_) readUpTo = std::min(readUpTo, order);
  std::vector<std::pair<std::string, std::string>> kept;
  while (endedTurnUploads_.size() + kept.size() > kEndedTurnUploadsKept && !endedTurnUploads_.empty()) {
    std::pair<std::string, std::string> oldestKey = std::move(endedTurnUploads_.front());
    endedTurnUploads_.pop_front();
    auto oldest = turnUploads_.find(oldestKey);
    if (oldest == turnUploads_.end() || oldest->second.running) continue;
    if (oldest->second.newest > readUpTo) {
      kept.push_back(std::move(oldestKey));
      continue;
    }
    turnUploads_.erase(oldest);
  }
  endedTurnUploads_.insert(endedTurnUploads_.begin(), kept.begin(), kept.end());
}

void TavikDataStore::acknowledgeOwedUpload(const OwedHistoryUpload& owed) {
  // While an owed send runs, its thousands of acknowledgements go in batches (one write, and one wake of the
  // queue, for all heard within kOwedAcknowledgementBatchSeconds); the quit writes what waits
  // (`setAsideRefusedOwedUploads`, and the store's end), and a kill before the write leaves those records owed,
  // sent once more and replaced by the service. Any other (a turn's own upload, its correction, a record owed
  // after the send read the file) is written at once, never held for a batch waiting meanwhile.
  const bool batched = platform::isMainThread() && [&] {
    auto sending = owedSendsReadUpTo_.find(owed.userID());
    return sending != owedSendsReadUpTo_.end() && owed.order() <= sending->second;
  }();
  {
    std::lock_guard guard(acknowledgedLock_);
    acknowledged_.push_back(
        {profileFile(owed.userID(), kOwedUploadsFileName), owed.entry().id, owed.entry().status});
    // A write already queued takes it; a batch waiting takes only the send's.
    if (acknowledgementWriteQueued_) return;
    if (batched && std::exchange(acknowledgementBatchQueued_, true)) return;
    if (!batched) acknowledgementWriteQueued_ = true;
  }
  auto write = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->writeAcknowledgements();
  };
  if (batched) {
    queue_.asyncAfter(kOwedAcknowledgementBatchSeconds, std::move(write));
  } else {
    queue_.async(std::move(write));
  }
}

void TavikDataStore::writeAcknowledgements() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  std::vector<Acknowledged> taken;
  {
    std::lock_guard guard(acknowledgedLock_);
    taken = std::exchange(acknowledged_, {});
    acknowledgementWriteQueued_ = false;
    acknowledgementBatchQueued_ = false;
  }
  std::map<Path, std::vector<const Acknowledged*>> byFile;
  for (const Acknowledged& acknowledged : taken) {
    byFile[acknowledged.file].push_back(&acknowledged);
    // A line the disk refused is not written any more: the service has it.
    std::optional<std::string> last;
    for (const KeptHistoryLine& kept : owedUploadsRefused_) {
      if (kept.historyFile == acknowledged.file && kept.record()->id == acknowledged.id)
        last = kept.record()->status;
    }
    if (last == acknowledged.status) {
      std::erase_if(owedUploadsRefused_, [&](const KeptHistoryLine& kept) {
        return kept.historyFile == acknowledged.file && kept.record()->id == acknowledged.id;
      });
    }
  }
  for (const auto& [file, acknowledgements] : byFile) {
    const platform::Expected<uint64_t> size = platform::files::size(file);
    if (!size) continue;  // nothing owed there (taken already, or kept in memory above)
    if (*size <= kOwedRewriteBytes) {
      std::optional<OwedFile> owed = OwedFile::read(file);
      if (!owed) continue;
      for (const Acknowledged* acknowledged : acknowledgements)
        owed->acknowledge(acknowledged->id, acknowledged->status);
      if (owed->changed()) owed->writeTo(file);
      continue;
    }
    std::string lines;
    for (const Acknowledged* acknowledged : acknowledgements) {
      if (std::optional<std::string> line = acknowledgementLine(acknowledged->id, acknowledged->status))
        lines += *line;
    }
    // Refused (a full disk): the records stay owed, and are sent once more.
    if (auto appended = platform::files::appendLine(file, lines); !appended)
      debugLog("owed history acknowledgements not written " + appended.error().message);
  }
}

void TavikDataStore::compactOwedUploads(const Path& file) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  if (std::optional<OwedFile> owed = OwedFile::read(file); owed && owed->changed()) owed->writeTo(file);
}

std::vector<TavikHistoryEntry> TavikDataStore::owedUploadsIn(const Path& file) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  std::optional<OwedFile> owed = OwedFile::read(file);
  return owed ? owed->owed() : std::vector<TavikHistoryEntry>{};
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
    // Lines the disk refused earlier go in first, where the disk takes them now.
    (void)self->writeRefusedOwedUploads(file);
    // Made here, off the main thread, and shared from here on: the main thread neither reads nor copies a
    // record to send it.
    auto owed = std::make_shared<std::vector<OwedHistoryUpload>>();
    if (std::optional<OwedFile> read = OwedFile::read(file)) {
      // What a quit in the middle of a long send left acknowledged goes now: the file holds what is owed.
      if (read->changed()) read->writeTo(file);
      std::vector<TavikHistoryEntry> records = read->owed();
      owed->reserve(records.size());
      for (TavikHistoryEntry& entry : records)
        owed->push_back(OwedHistoryUpload(session.userID, std::move(entry), ++self->owedOrder_));
    }
    const uint64_t readUpTo = self->owedOrder_;
    platform::DispatchQueue::main().async(
        [weak, session, file, owed = std::shared_ptr<const std::vector<OwedHistoryUpload>>(std::move(owed)),
         readUpTo] {
          auto self = weak.lock();
          if (!self) return;
          self->owedSendsReadUpTo_[session.userID] = readUpTo;
          // Another account signed in meanwhile: the next sign-in of this one sends them.
          TavikAccountSyncClient::HistoryUploadMaker upload;
          if (!owed->empty() && self->isCurrentAccount(session))
            upload = self->client_->historyUploads(session.token);
          if (!upload) {
            self->owedSendEnded(session.userID);
            return;
          }
          self->sendOwed(session.userID, file, owed, std::move(upload));
          debugLog("owed history uploads sent user=" + session.email +
                   " history=" + std::to_string(owed->size()));
        });
  });
}

void TavikDataStore::sendOwed(const std::string& userID, const Path& file,
                              const std::shared_ptr<const std::vector<OwedHistoryUpload>>& owed,
                              TavikAccountSyncClient::HistoryUploadMaker upload) {
  TAVIK_ASSERT_MAIN_THREAD();
  // Each acknowledged record leaves the file as it is acknowledged (`sendOwedUpload`); a failed upload (no
  // connection, a time-out, 5xx, a refusal) stays owed for the next sign-in or launch. Once all have ended,
  // the file is rewritten with what it still owes. Each upload is made as it starts, a few in flight.
  struct Send {
    std::weak_ptr<TavikDataStore> store;
    std::string userID;
    Path file;
    std::shared_ptr<const std::vector<OwedHistoryUpload>> owed;
    TavikAccountSyncClient::HistoryUploadMaker upload;
    size_t left = 0;  // main thread
  };
  auto send =
      std::make_shared<Send>(Send{weak_from_this(), userID, file, owed, std::move(upload), owed->size()});
  auto uploads = std::make_shared<PacedUploads>(kMaxFullSyncUploadsInFlight);
  uploads->addMade(owed->size(), [send](size_t index) -> PacedUploads::Upload {
    return [send, index](std::function<void(bool)> finished) {
      auto ended = [send, finished = std::move(finished)](bool acknowledged) {
        finished(acknowledged);
        if (--send->left > 0) return;
        auto self = send->store.lock();
        if (!self) return;
        self->queue_.async([weak = send->store, file = send->file, userID = send->userID] {
          auto self = weak.lock();
          if (!self) return;
          // The last batch of acknowledgements first: what they took leaves with the rewrite.
          self->writeAcknowledgements();
          self->compactOwedUploads(file);
          platform::DispatchQueue::main().async([weak, userID] {
            if (auto self = weak.lock()) self->owedSendEnded(userID);
          });
        });
      };
      auto self = send->store.lock();
      if (!self) return ended(false);
      const OwedHistoryUpload& record = (*send->owed)[index];
      self->sendOwedUpload(record, send->upload(record.sharedEntry()), std::move(ended));
    };
  });
  uploads->pump();
}

void TavikDataStore::owedSendEnded(const std::string& userID) {
  TAVIK_ASSERT_MAIN_THREAD();
  auto running = sendingOwedUploads_.find(userID);
  if (running == sendingOwedUploads_.end()) return;
  const bool askedAgain = running->second;
  sendingOwedUploads_.erase(running);
  owedSendsReadUpTo_.erase(userID);
  // Signed in again while it ran: the lines owed since (and those this send could not deliver) go now.
  if (!askedAgain) return;
  if (auto session = sessions_.currentSession(); session && session->userID == userID)
    sendOwedUploads(*session);
}

}  // namespace tavik
