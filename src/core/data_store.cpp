#include "core/data_store.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/hash.h"
#include "base/process_wide.h"
#include "base/text.h"
#include "core/history_merge.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/record_json.h"

namespace tavik {

using platform::Path;

namespace {

// Nothing, when the line is in the file; else why not.
template <typename Record>
platform::Expected<void> appendRecordLine(const Record& record, const Path& file) {
  TavikDataStore::createParentDirectory(file);
  auto encoded = encodeRecord(record);
  if (!encoded) {
    debugLog("tavik data append failed " + file.filename().string() + " " + encoded.error().message);
    return encoded.error();
  }
  std::string line = std::move(*encoded) + "\n";
  // Whole or not at all: a failed write is cut back (a new file removed again), so the next record never runs
  // on from a fragment; a last line cut by a crash gets its line feed first, so this record reads.
  auto written = platform::files::appendLine(file, line);
  if (!written)
    debugLog("tavik data append failed " + file.filename().string() + " " + written.error().message);
  return written;
}

template <typename Record>
std::vector<Record> readRecordLines(const Path& file, size_t limit) {
  std::vector<Record> records;
  forEachLastLine(file, limit, [&](std::string_view line) {
    if (auto record = decodeRecord<Record>(line)) records.push_back(std::move(*record));
  });
  return records;
}

}  // namespace

// --- Construction ---

TavikDataStore::TavikDataStore(std::shared_ptr<TavikAccountSyncClient> client,
                               TavikAccountSessionStore& sessions)
    : client_(std::move(client)), sessions_(sessions) {}

std::shared_ptr<TavikDataStore> TavikDataStore::make(std::shared_ptr<TavikAccountSyncClient> client,
                                                     TavikAccountSessionStore& sessions) {
  auto store = std::make_shared<TavikDataStore>(std::move(client), sessions);
  // A failure is ignored: later writes create their folders themselves and log their own failure.
  (void)platform::files::createDirectories(supportDirectory());
  return store;
}

namespace {

ProcessWide<TavikDataStore>& sharedSlot() {
  static ProcessWide<TavikDataStore> slot;
  return slot;
}

}  // namespace

TavikDataStore& TavikDataStore::shared() {
  return *sharedSlot().installed();
}

void TavikDataStore::installShared(std::shared_ptr<TavikDataStore> store) {
  sharedSlot().install(std::move(store));
}

void TavikDataStore::startRefresh() {
  std::weak_ptr<TavikDataStore> weak = weak_from_this();
  // What an upload that failed before the last quit left owed to the account signed in.
  if (auto session = sessions_.currentSession()) sendOwedUploads(*session);
  if (auto session = sessions_.currentSession()) {
    client_->fetchDictionaryTerms(*session, [weak, session = *session](auto result) {
      if (auto self = weak.lock()) self->dictionaryRefreshCompleted(result, session, nullptr);
    });
  }
  if (auto session = sessions_.currentSession()) {
    client_->fetchHistory(*session, kCloudHistoryFetchLimit, [weak, session = *session](auto result) {
      if (auto self = weak.lock()) self->historyRefreshCompleted(result, session, nullptr);
    });
  }
}

Path TavikDataStore::supportDirectory() {
  return platform::homeDirectory() / "Library" / "Application Support" / "Tavik";
}

// --- Profile files ---

std::string TavikDataStore::currentProfileID() {
  return profileIDOf(sessions_.currentSession());
}

Path TavikDataStore::profileFile(std::string_view userID, std::string_view name) {
  return accountDirectory(userID) / name;
}

Path TavikDataStore::profileFileURL(std::string_view name) {
  return profileFileURL(name, sessions_.currentSession());
}

Path TavikDataStore::profileFileURL(std::string_view name,
                                    const std::optional<TavikAccountSession>& session) {
  // Signed out, the support directory itself; an account's id ("local" included) always names its own folder.
  return session ? profileFile(session->userID, name) : supportDirectory() / name;
}

namespace {

// What a profile folder's owner mark says about `userID`.
struct OwnerMark {
  enum Kind {
    ours,
    another,     // names another account (whole, or cut but plainly someone else's)
    none,        // no mark: a folder from before marks
    damaged,     // read, but names nobody or is cut short of our id: not proof that the folder is another's
    unreadable,  // there, but could not be read (descriptors used up, not a regular file of ours)
  };
  Kind kind = none;
  std::string found;  // for the log: what a damaged mark holds, or why it could not be read
};

std::string encodedMark(std::string_view userID) {
  return encodeRecordJSON(json::Json{{"userID", std::string(userID)}}).valueOr("");
}

OwnerMark readOwnerMark(const Path& folder, std::string_view userID) {
  auto text = platform::files::readKept(folder / kProfileOwnerFileName);
  if (!text) return {OwnerMark::unreadable, text.error().message};
  if (!*text) return {OwnerMark::none, {}};
  if (auto object = json::parseObject(**text)) {
    if (auto owner = json::getString(*object, "userID"))
      return {*owner == userID ? OwnerMark::ours : OwnerMark::another, {}};
  }
  // Cut by a crash: the start of a mark. Of ours, it is the start of the mark we would write; one that goes
  // on with another id was another account's.
  const std::string mine = encodedMark(userID);
  constexpr std::string_view kStart = "{\"userID\":\"";
  const std::string_view cut = **text;
  const bool another = cut.starts_with(kStart) && !std::string_view(mine).starts_with(cut);
  return {another ? OwnerMark::another : OwnerMark::damaged,
          json::encode(json::Json(text::prefixGraphemes(text::sanitizeUTF8(cut), 80)))};
}

// Creates `folder` when needed and marks it as `userID`'s; false when its mark could not be written (the
// folder is then used unmarked, as folders were before marks).
bool claimFolder(const Path& folder, std::string_view userID) {
  (void)platform::files::createDirectories(folder);
  const std::string mark = encodedMark(userID);
  auto written = platform::files::atomicReplace(folder / kProfileOwnerFileName, mark);
  if (!written) debugLog("profile owner mark failed " + folder.string() + " " + written.error().message);
  return written.hasValue();
}

}  // namespace

Path TavikDataStore::accountDirectory(std::string_view userID) {
  // Resolved once per folder of users and id: a profile does not move while the process runs.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, Path> resolved;
  const Path users = supportDirectory() / "users";
  const auto key = std::make_pair(users.string(), std::string(userID));
  std::lock_guard lock(mutex);
  if (auto found = resolved.find(key); found != resolved.end()) return found->second;
  // The sanitised name first (where every folder made before marks lies); when another account owns it, a
  // name of this id's own: the hash of the id, then a counter should even that be taken. Every existing
  // folder of these names is looked at: one marked as this account's is its own wherever it lies; else the
  // first that no other account's mark claims (unmarked, or its mark damaged or unreadable: the account's
  // history may lie there) is taken; else the first free name is made.
  const std::string base = userDirectoryName(userID);
  const std::string hashed = base + "-" + contextTextHash(userID).substr(0, 8);
  std::optional<std::pair<Path, OwnerMark>> unclaimed;
  Path folder;
  for (int attempt = 0;; ++attempt) {
    const std::string name = attempt == 0   ? base
                             : attempt == 1 ? hashed
                                            : hashed + "-" + std::to_string(attempt);
    folder = users / name;
    if (!platform::files::exists(folder)) break;
    OwnerMark mark = readOwnerMark(folder, userID);
    if (mark.kind == OwnerMark::ours) {
      // Earlier builds wrote the mark readable by everyone; written again, it is the user's alone.
      const Path markFile = folder / kProfileOwnerFileName;
      if (platform::files::permissions(markFile).valueOr(platform::files::kKeptFileMode) !=
          platform::files::kKeptFileMode)
        claimFolder(folder, userID);
      unclaimed.reset();
      break;
    }
    if (mark.kind != OwnerMark::another && !unclaimed) unclaimed.emplace(folder, std::move(mark));
  }
  bool keep = true;
  if (unclaimed) {
    const auto& [taken, mark] = *unclaimed;
    folder = taken;
    if (mark.kind == OwnerMark::damaged) {
      debugLog("profile owner mark damaged, repaired folder=" + folder.string() + " found=" + mark.found);
      claimFolder(folder, userID);
    } else if (mark.kind == OwnerMark::unreadable) {
      // Not rewritten, and looked at again next time: it may read then, and name another account.
      debugLog("profile owner mark could not be read, folder used as it is folder=" + folder.string() + " " +
               mark.found);
      keep = false;
    } else {
      claimFolder(folder, userID);  // a folder from before marks belongs to the first account that finds it
    }
  } else if (!platform::files::exists(folder)) {
    claimFolder(folder, userID);
  }
  if (keep) resolved.emplace(key, folder);
  return folder;
}

std::string TavikDataStore::userDirectoryName(std::string_view userID) {
  std::u32string scalars = text::toCodePoints(userID);
  for (char32_t& c : scalars) {
    bool allowed = text::isLetter(c) || text::isMark(c) || text::isNumber(c) || c == U'-' || c == U'_';
    if (!allowed) c = U'_';
  }
  size_t first = scalars.find_first_not_of(U'_');
  if (first == std::u32string::npos) return "user";
  size_t last = scalars.find_last_not_of(U'_');
  return text::fromCodePoints(std::u32string_view(scalars).substr(first, last - first + 1));
}

void TavikDataStore::createParentDirectory(const Path& file) {
  (void)platform::files::createDirectories(file.parent_path());
}

void TavikDataStore::withProfileFile(std::string_view name, const std::function<void(const Path&)>& body) {
  body(profileFileURL(name));
}

// --- Journals ---

bool TavikDataStore::appendHistoryLine(const TavikHistoryEntry& entry, const Path& file) {
  return appendRecordLine(entry, file).hasValue();
}

platform::Expected<void> TavikDataStore::appendFeedbackLine(const TavikFeedbackEntry& entry,
                                                            const Path& file) {
  return appendRecordLine(entry, file);
}

void TavikDataStore::queueFeedbackLine(TavikFeedbackEntry entry, std::optional<TavikAccountSession> session,
                                       std::function<void(platform::Expected<void>)> written) {
  // The store drains its queue before it goes, so a block on it always has its store.
  auto append = [this, entry = std::move(entry), session = std::move(session), written = std::move(written)] {
    platform::Expected<void> taken = appendFeedbackLine(entry, profileFileURL(kFeedbackFileName, session));
    if (written)
      platform::DispatchQueue::main().async([written, taken = std::move(taken)] { written(taken); });
  };
  if (queue_.isCurrent()) {
    append();
  } else {
    queue_.async(std::move(append));
  }
}

std::vector<TavikHistoryEntry> TavikDataStore::readHistoryLines(const Path& file, size_t limit) {
  std::vector<TavikHistoryEntry> records;
  std::map<std::string, size_t> newest;  // a turn's identifier → its newest record read so far
  forEachLastLine(file, limit, [&](std::string_view line) {
    auto object = parseRecordObject(line);
    if (!object) return;
    if (auto record = TavikHistoryEntry::fromJSON(*object)) {
      // A later line of a turn's record stands in the earlier one's place (the quit's record, written before
      // it waited for the turn, then updated with what came during the wait).
      if (auto found = newest.find(record->id); found != newest.end()) {
        records[found->second] = std::move(*record);
        return;
      }
      newest[record->id] = records.size();
      records.push_back(std::move(*record));
      return;
    }
    // A later word on a turn's status (status_correction.h) goes into the record it follows.
    if (auto correction = TavikStatusCorrection::fromJSON(*object)) {
      if (auto found = newest.find(correction->correctsID); found != newest.end())
        records[found->second].status = correction->status;
    }
  });
  // A record taken back is no record.
  std::erase_if(records, [](const TavikHistoryEntry& record) { return record.status == kWithdrawnStatus; });
  return records;
}

bool TavikDataStore::appendStatusCorrection(const TavikStatusCorrection& correction, const Path& file) {
  return appendRecordLine(correction, file).hasValue();
}

std::vector<TavikFeedbackEntry> TavikDataStore::readFeedbackLines(const Path& file, size_t limit) {
  return readRecordLines<TavikFeedbackEntry>(file, limit);
}

std::vector<TavikHistoryEntry> TavikDataStore::historyEntries(size_t limit) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  std::string profile = currentProfileID();
  Path file = profileFileURL(kHistoryFileName);
  auto entries = readHistoryLines(file, limit);
  // Appending order, not creation time: entries merged from the account come first even when older.
  std::reverse(entries.begin(), entries.end());
  debugLog("history read profile=" + profile + " count=" + std::to_string(entries.size()) +
           " path=" + file.string());
  return entries;
}

TavikDataStore::Snapshot TavikDataStore::snapshot() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  constexpr size_t kSnapshotLines = 10000;
  Snapshot snapshot;
  snapshot.terms = loadDictionary().terms;
  snapshot.history = readHistoryLines(profileFileURL(kHistoryFileName), kSnapshotLines);
  snapshot.feedback = readFeedbackLines(profileFileURL(kFeedbackFileName), kSnapshotLines);
  return snapshot;
}

int64_t TavikDataStore::mergeCloudHistory(const std::vector<TavikHistoryEntry>& entries) {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  // The profile is resolved once, so a sign-out in the middle cannot split one merge over two profiles.
  return mergeHistoryInto(profileFileURL(kHistoryFileName), entries);
}

int64_t TavikDataStore::mergeHistoryInto(const Path& file, const std::vector<TavikHistoryEntry>& entries) {
  return appendHistoryLines(file, HistoryMerge(file, entries, kHistoryMergeLines).finish());
}

int64_t TavikDataStore::appendHistoryLines(const Path& file, const std::vector<TavikHistoryEntry>& entries) {
  for (const TavikHistoryEntry& entry : entries) appendHistoryLine(entry, file);
  return static_cast<int64_t>(entries.size());
}

std::string TavikDataStore::accountStatusText() {
  if (auto session = sessions_.currentSession()) {
    return "已登录 " + session->email + "。你的词典、历史和反馈会按这个账号独立保存。";
  }
  return "未登录。请先登录或注册，登录后才能使用语音输入。";
}

}  // namespace tavik
