#include "standin/state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/dispatch.h"

namespace tavik::standin {

namespace {

constexpr const char* kErrorDomain = "TavikStandin";
constexpr unsigned kFileMode = 0600;
// The snapshot's member naming the last journal entry it includes.
constexpr const char* kSequenceKey = "journalSequence";

platform::Error storeError(const std::string& message) {
  return platform::Error{kErrorDomain, 1, message};
}

void removeTemporaries(const platform::Path& file, const platform::Path& journal) {
  (void)platform::files::removeTemporaryCopies(file);
  (void)platform::files::removeTemporaryCopies(journal);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Holds "<file>.lock" for the store's owner: one stand-in at a time keeps a state. A second one on it (the
// stand-in scripts/run starts for a start that then ends as a duplicate) folded the journal into a snapshot
// and replaced the journal under the first, whose acknowledged changes then went to a removed file.
platform::Expected<int> lockState(const platform::Path& file) {
  platform::Path path = file;
  path += ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return storeError("cannot open " + path.string() + ": " + std::strerror(errno));
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return fd;
  const int code = errno;
  ::close(fd);
  if (code == EWOULDBLOCK)
    return platform::Error{kErrorDomain, StateStore::kKeptElsewhere,
                           "the state " + file.string() + " is kept by another stand-in"};
  return storeError("cannot lock " + path.string() + ": " + std::strerror(code));
}

int openJournal(const platform::Path& path) {
  // Never through a link, never waiting on a FIFO planted at the path (it fails instead).
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
  if (fd >= 0) (void)::fchmod(fd, kFileMode);
  return fd;
}

}  // namespace

platform::Expected<std::unique_ptr<StateStore>> StateStore::open(const platform::Path& file,
                                                                 Contents& contents) {
  auto lock = lockState(file);
  if (!lock) return lock.error();
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
    }
  } held{*lock};
  platform::Path journal = file;
  journal += ".journal";
  removeTemporaries(file, journal);

  uint64_t snapshotSequence = 0;
  // Read as kept files: what is not a regular file of ours (a FIFO would hold the start for ever) is refused.
  auto snapshot = platform::files::readKept(file);
  if (!snapshot) return snapshot.error();
  if (const std::optional<std::string>& text = *snapshot) {
    contents.snapshot = json::parseObject(*text);
    if (!contents.snapshot) return storeError("state file " + file.string() + " is not a stand-in state");
    snapshotSequence = static_cast<uint64_t>(
        std::max<int64_t>(0, json::getInt(*contents.snapshot, kSequenceKey).value_or(0)));
    (void)platform::files::setPermissions(file, kFileMode);
  }
  uint64_t last = snapshotSequence;
  auto journalText = platform::files::readKept(journal);
  if (!journalText) return journalText.error();
  if (const std::optional<std::string>& text = *journalText) {
    size_t start = 0;
    int lineNumber = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      bool complete = end != std::string::npos;
      std::string_view line(text->data() + start, (complete ? end : text->size()) - start);
      start = complete ? end + 1 : text->size();
      ++lineNumber;
      if (line.empty()) continue;
      std::optional<json::Json> entry = json::parseObject(line);
      std::optional<int64_t> sequence;
      if (entry) sequence = json::getInt(*entry, "seq");
      if (!sequence) {
        // Only the last line can be torn by a kill in the middle of a write.
        if (start >= text->size()) break;
        return storeError("state journal " + journal.string() + " is damaged at line " +
                          std::to_string(lineNumber));
      }
      if (static_cast<uint64_t>(*sequence) <= last) continue;
      last = static_cast<uint64_t>(*sequence);
      contents.entries.push_back(std::move(*entry));
    }
  }
  int fd = openJournal(journal);
  if (fd < 0) return storeError("cannot open " + journal.string() + ": " + std::strerror(errno));
  auto store = std::make_unique<StateStore>(file, journal, fd, last + 1, snapshotSequence);
  store->lockFd_ = std::exchange(held.fd, -1);
  // Entries still in the journal count as not yet in the snapshot: the first snapshot folds them in.
  if (last > snapshotSequence) {
    store->lines_.emplace_back(last, "");
    store->unfoldedSince_ = platform::Clock::monotonic();
  }
  return store;
}

StateStore::StateStore(platform::Path file, platform::Path journal, int fd, uint64_t nextSequence,
                       uint64_t snapshotSequence)
    : file_(std::move(file)),
      journal_(std::move(journal)),
      fd_(fd),
      nextSequence_(nextSequence),
      writtenSequence_(nextSequence - 1),
      snapshotSequence_(snapshotSequence) {}

StateStore::~StateStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

void StateStore::start(SnapshotSource source) {
  source_ = std::move(source);
  thread_ = std::thread([this] { run(); });
}

uint64_t StateStore::append(const json::Json& entry) {
  json::Json line = entry;
  std::lock_guard lock(mutex_);
  uint64_t sequence = nextSequence_++;
  line["seq"] = sequence;
  std::string text = json::encode(line) + "\n";
  pending_ += text;
  if (lines_.empty()) unfoldedSince_ = platform::Clock::monotonic();
  unfoldedBytes_ += text.size();
  lines_.emplace_back(sequence, std::move(text));
  wake_.notify_all();
  return sequence;
}

uint64_t StateStore::lastSequence() const {
  std::lock_guard lock(mutex_);
  return nextSequence_ - 1;
}

bool StateStore::waitDurable(uint64_t sequence) {
  std::unique_lock lock(mutex_);
  while (writtenSequence_ < sequence) {
    if (flushing_) {
      flushed_.wait(lock);
      continue;
    }
    if (!flushLocked(lock)) return false;
  }
  return true;
}

// Writes and syncs everything pending, with the lock released for the disk work; the one flushing writes for
// every caller waiting behind it.
bool StateStore::flushLocked(std::unique_lock<std::mutex>& lock) {
  flushing_ = true;
  std::string data = std::move(pending_);
  pending_.clear();
  uint64_t upTo = nextSequence_ - 1;
  int fd = fd_;
  lock.unlock();
  bool ok = writeAll(fd, data) && ::fdatasync(fd) == 0;
  lock.lock();
  flushing_ = false;
  if (ok) {
    writtenSequence_ = std::max(writtenSequence_, upTo);
  } else {
    // Put the lines back in front: the next flush tries them again (a partial write leaves a torn line,
    // which the next good write follows on a line of its own).
    pending_ = "\n" + data + pending_;
  }
  flushed_.notify_all();
  return ok;
}

void StateStore::run() {
  std::unique_lock lock(mutex_);
  double lastSnapshot = -kMinimumSnapshotInterval;
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
    if (lines_.empty()) return;  // stopping, nothing to fold in
    auto due = [&] {
      double soonest = lastSnapshot + kMinimumSnapshotInterval;
      return unfoldedBytes_ >= kSnapshotJournalBytes ? soonest
                                                     : std::max(soonest, unfoldedSince_ + kSnapshotDelay);
    };
    while (!stopping_ && platform::Clock::monotonic() < due()) {
      wake_.wait_for(lock, std::chrono::duration<double>(due() - platform::Clock::monotonic()));
    }
    bool stop = stopping_;
    lock.unlock();
    snapshotNow();
    lastSnapshot = platform::Clock::monotonic();
    lock.lock();
    if (stop) return;
  }
}

bool StateStore::snapshotNow() {
  auto [state, sequence] = source_();
  state[kSequenceKey] = sequence;
  // The snapshot's entries must be on disk in the journal or in the snapshot; writing the snapshot first
  // would be enough, but syncing keeps the journal a prefix of what was acknowledged.
  if (!waitDurable(sequence)) return false;
  if (auto written = platform::files::atomicReplace(file_, json::encode(state), kFileMode); !written)
    return false;
  std::unique_lock lock(mutex_);
  flushed_.wait(lock, [&] { return !flushing_; });
  snapshotSequence_ = sequence;
  while (!lines_.empty() && lines_.front().first <= sequence) {
    unfoldedBytes_ -= lines_.front().second.size();
    lines_.pop_front();
  }
  unfoldedSince_ = platform::Clock::monotonic();
  // The journal keeps only the written lines after the snapshot; lines still pending go to the new file with
  // the next flush.
  std::string kept;
  for (const auto& [lineSequence, text] : lines_) {
    if (lineSequence <= writtenSequence_) kept += text;
  }
  if (!platform::files::atomicReplace(journal_, kept, kFileMode)) return false;
  int fd = openJournal(journal_);
  if (fd < 0) return false;
  ::close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace tavik::standin
