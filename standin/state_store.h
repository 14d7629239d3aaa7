// Durable storage of the stand-in's state: a snapshot file and an append-only journal beside it.
//
// Every change is a small JSON entry appended to "<file>.journal" and synced to disk before the request that
// made it is answered, so nothing acknowledged is lost when the process is killed (kill -9 included).
// Requests that change something at the same moment share one write and one sync (group commit). A background
// thread folds the journal into the snapshot at most a few times a second: it asks its source for the state
// and the last journal entry that state includes, writes the snapshot atomically (temporary file, sync,
// rename), then rewrites the journal with only the entries after it. Both files are created 0600: they hold
// password hashes and tokens.
//
// One store at a time keeps a state: `open` holds "<file>.lock" (an flock, released with the store or its
// process) and, while another holds it, fails with `kKeptElsewhere` without touching anything.
//
// At start, `open` removes the temporary files a killed process left beside the snapshot and the journal, and
// reads the snapshot and the journal entries it does not include yet (a torn last line, a write cut by a
// kill, is dropped: it was never acknowledged).
//
// Thread: any. `append` is meant to be called with the owner's state lock held (the journal's order is the
// order of the changes); `waitDurable` without it. Failure: `open` reports an unreadable or damaged file as
// an Error of domain "TavikStandin"; a failed write makes `waitDurable` false and is retried by the next one.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/error.h"
#include "platform/files.h"

namespace tavik::standin {

class StateStore {
 public:
  struct Contents {
    std::optional<json::Json> snapshot;  // nullopt when there is none yet
    std::vector<json::Json> entries;     // journal entries after the snapshot, in order
  };
  // The state to snapshot and the sequence number of the last journal entry it includes.
  using SnapshotSource = std::function<std::pair<json::Json, uint64_t>()>;

  // Snapshots are written at most this often; this long after the first change not in the snapshot, or as
  // soon as the journal holds this many bytes the snapshot does not.
  static constexpr double kMinimumSnapshotInterval = 0.5;
  static constexpr double kSnapshotDelay = 5;
  static constexpr size_t kSnapshotJournalBytes = 1024 * 1024;

  // The error code of `open` when another process (or store) keeps the state: nothing was read or touched.
  static constexpr int kKeptElsewhere = EBUSY;

  static platform::Expected<std::unique_ptr<StateStore>> open(const platform::Path& file, Contents& contents);
  // Writes a last snapshot when something changed since the previous one, then stops the thread.
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // Starts the snapshot thread; `source` is called on it.
  void start(SnapshotSource source);
  // Queues an entry (encoded on one line); returns its sequence number.
  uint64_t append(const json::Json& entry);
  // The sequence number of the last entry appended.
  uint64_t lastSequence() const;
  // Returns once the entry `sequence` and all before it are on disk: false when writing failed.
  bool waitDurable(uint64_t sequence);

  platform::Path journalPath() const { return journal_; }

  // Made by `open`.
  StateStore(platform::Path file, platform::Path journal, int fd, uint64_t nextSequence,
             uint64_t snapshotSequence);

 private:
  bool flushLocked(std::unique_lock<std::mutex>& lock);
  void run();
  bool snapshotNow();

  const platform::Path file_;
  const platform::Path journal_;
  mutable std::mutex mutex_;
  std::condition_variable flushed_;
  int fd_ = -1;                                         // the journal, open for appending
  int lockFd_ = -1;                                     // "<file>.lock", held while the store lives
  std::string pending_;                                 // lines not written yet
  std::deque<std::pair<uint64_t, std::string>> lines_;  // lines since the last snapshot, written or not
  uint64_t nextSequence_ = 1;
  uint64_t writtenSequence_ = 0;   // last sequence written and synced
  uint64_t snapshotSequence_ = 0;  // last sequence the snapshot on disk includes
  bool flushing_ = false;
  size_t unfoldedBytes_ = 0;  // bytes of `lines_`
  double unfoldedSince_ = 0;  // when the oldest of `lines_` was appended (monotonic)

  SnapshotSource source_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavik::standin
