// `TavikDataStore`: the one place through which the system reads and writes the user's local records: the
// history of finished turns (history.jsonl), the learning and feedback records (feedback.jsonl) and the
// personal dictionary (dictionary.json, personal_dictionary.h), per profile.
//
// Profiles: while nobody is signed in the files lie in "Library/Application Support/Tavik" under the home
// directory (the local profile); while a user is signed in they lie in its "users/<user directory name>"
// folder, so two accounts on one machine never see each other's records. The profile is decided anew at every
// file access from the account session store. Journals are UTF-8, one compact JSON record per line, only ever
// appended; readers take the last N lines and skip lines that do not decode. The store also carries the
// account's side of a sign-in (profile_sync.cpp): the optional migration of the local profile, the refresh of
// terms and history from the service and the term merge, the history uploads owed to accounts (owed before they
// are sent, owed_uploads.cpp), and the dashboard's figures (usage_statistics.h).
//
// Threads: every file operation runs on the serial queue "com.dorvanthel.app.data"; callers wrap it in
// `performSync` (operations marked "on the queue" expect that). From there the store reads the session store
// synchronously, never the other way round. `addDictionaryTerm`, `recognitionTerms`, `accountStatusText`
// and the sign-in hand-over are called from outside the queue and enter it themselves (a save of the
// dictionary without the caller waiting: it rewrites the whole file); the merges of the
// refresh run on the queue without the caller waiting: the history's a slice of the file per turn, finished
// by the store's destruction when the app quits meanwhile, the terms' at once. Failures: reads of missing or broken files give
// empty results; failed writes reach the plain log (and `appendHistoryLine`'s answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/account_session_store.h"
#include "core/account_sync_client.h"
#include "core/dictionary_term.h"
#include "core/feedback_entry.h"
#include "core/history_entry.h"
#include "core/history_set_aside.h"
#include "core/owed_upload.h"
#include "core/status_correction.h"
#include "core/usage_statistics.h"
#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/files.h"

namespace tavik {

inline constexpr const char* kDataQueueLabel = "com.dorvanthel.app.data";
inline constexpr const char* kHistoryFileName = "history.jsonl";
inline constexpr const char* kOwedUploadsFileName = "history_uploads_owed.jsonl";
inline constexpr const char* kFeedbackFileName = "feedback.jsonl";
inline constexpr const char* kDictionaryFileName = "dictionary.json";
// Codes of the "TavikDictionary" errors an add answers: the term was refused (signed out, not a valid term),
// or it was not saved (the message says why).
inline constexpr int kDictionaryTermRefused = 1;
inline constexpr int kDictionaryNotSaved = 2;
// The user id of the signed-out profile.
inline constexpr const char* kLocalProfileID = "local";
// The profile a session writes into: its account's user id, kLocalProfileID for none.
inline std::string profileIDOf(const std::optional<TavikAccountSession>& session) {
  return session ? session->userID : std::string(kLocalProfileID);
}
inline constexpr const char* kProfileOwnerFileName = ".profile-owner.json";
// How many history items a sign-in or the start-up refresh asks the service for.
inline constexpr int64_t kCloudHistoryFetchLimit = 500;

class TavikDataStore : public std::enable_shared_from_this<TavikDataStore> {
 public:
  // The content of dictionary.json: {"candidates": {text: count}, "terms": [term, ...]}.
  // Decoding reads term by term and candidate by candidate: what does not read is kept, as it stood, in
  // `unreadableTerms` and `unreadableCandidates` (never encoded), so one damaged term hides no other. Only a
  // file that is no such object at all fails to decode.
  struct DictionaryFile {
    std::vector<TavikDictionaryTerm> terms;  // in insertion order
    std::map<std::string, int64_t> candidates;
    json::Json unreadableTerms = json::Json::array();
    json::Json unreadableCandidates = json::Json::object();

    platform::Expected<std::string> encode() const;
    static platform::Expected<DictionaryFile> decode(std::string_view text);
    size_t unreadableCount() const { return unreadableTerms.size() + unreadableCandidates.size(); }
    bool operator==(const DictionaryFile&) const = default;
  };
  // The current profile's terms, most recently updated first (equal times in file order), and their texts in
  // that order. One is made per content of the file and never changed after: whoever holds one may keep
  // what it derived from it for as long as it holds that same object (`generation` names the content).
  struct DictionaryTerms {
    uint64_t generation = 0;
    std::vector<TavikDictionaryTerm> terms;
    std::vector<std::string> texts;
    // Sorts `terms` and takes their texts.
    static std::shared_ptr<const DictionaryTerms> make(std::vector<TavikDictionaryTerm> terms,
                                                       uint64_t generation = 0);
    // `texts` as the JSON array a request sends them in (what json::encode writes), made on first use and
    // kept: every turn's request takes this one text, never a list built and written again. Any thread.
    const std::string& textsJSON() const;
    // The same text, held as long as whoever holds it keeps it (it keeps `terms` alive).
    static std::shared_ptr<const std::string> textsJSON(std::shared_ptr<const DictionaryTerms> terms);

   private:
    mutable std::once_flag textsJSONOnce_;
    mutable std::string textsJSON_;
  };
  struct Snapshot {
    std::vector<TavikDictionaryTerm> terms;
    std::vector<TavikHistoryEntry> history;
    std::vector<TavikFeedbackEntry> feedback;
  };

  // The process-wide store, as the composition root built it (on the shared cloud client and session store)
  // and installed it. It must be installed before the first call.
  static TavikDataStore& shared();
  static void installShared(std::shared_ptr<TavikDataStore> store);
  // A store of its own (tests). Construction creates the support directory and sends nothing.
  static std::shared_ptr<TavikDataStore> make(std::shared_ptr<TavikAccountSyncClient> client,
                                              TavikAccountSessionStore& sessions);
  // When a session exists, asks the service for the account's terms and history and merges them in (the
  // start-up refresh). The application launch starts it, once whoever hears a rejected session (the session
  // store's rejection handler) is in place: a 401 answering it ends the session.
  void startRefresh();

  platform::DispatchQueue& queue() { return queue_; }
  // home/Library/Application Support/Tavik (resolved from the home directory at each call).
  static platform::Path supportDirectory();

  // Runs `body` synchronously on the queue (in place when already on it) and returns its result.
  template <typename F>
  auto performSync(F&& body) -> decltype(body()) {
    if (queue_.isCurrent()) return body();
    MainThreadWait wait(*this);
    if constexpr (std::is_void_v<decltype(body())>) {
      queue_.sync([&] {
        MainThreadAsk ask(*this, wait.onMain);
        body();
      });
    } else {
      return queue_.syncResult([&] {
        MainThreadAsk ask(*this, wait.onMain);
        return body();
      });
    }
  }

  // --- Profile files (on the queue) ---
  // The current session's user id, or "local" (for log lines: it names no folder).
  std::string currentProfileID();
  // The file of that name in the current profile: the account's folder, or the support directory itself
  // when nobody is signed in.
  platform::Path profileFileURL(std::string_view name);
  // The same for the profile of `session` (none: signed out), for work that must stay on one profile while
  // the main thread may switch the account under it.
  platform::Path profileFileURL(std::string_view name, const std::optional<TavikAccountSession>& session);
  // The file of that name in the folder of the account `userID`.
  static platform::Path profileFile(std::string_view userID, std::string_view name);
  // The folder of the account `userID` under "users": no two accounts ever share one. Each folder holds an
  // owner mark (kProfileOwnerFileName, {"userID": id}); the folder named `userDirectoryName(userID)` is the
  // account's when the mark names it, when it has no mark yet (a folder from before marks: the first account
  // to find it keeps it) or when it does not exist (it is made and marked); when another account owns it,
  // the account gets "<name>-<first 8 hex digits of the id's FNV-1a hash>" (then "-2", "-3", ... after
  // that) by the same rules. Resolved once per process; creates and marks the folder.
  static platform::Path accountDirectory(std::string_view userID);
  // Letters, marks, digits, "-" and "_" kept; every other scalar "_"; "_" trimmed at both ends; "user" when
  // nothing is left. Different ids may share a name: `accountDirectory` tells them apart.
  static std::string userDirectoryName(std::string_view userID);
  // Outside the queue: the session signed in now (none: the local profile). A write queued without waiting
  // passes it to `profileFileURL` on the queue, so that it goes to the profile current when it was asked for,
  // whatever the main thread switches before it runs.
  std::optional<TavikAccountSession> sessionNow() { return sessions_.currentSession(); }
  static void createParentDirectory(const platform::Path& file);
  void withProfileFile(std::string_view name, const std::function<void(const platform::Path&)>& body);

  // --- Journals (on the queue) ---
  // Through the line files' one append path (`files::appendLine`): a line of its own, mode 0600. The history
  // line answers whether it is in the file (a full disk, a file that is not ours: false, and a plain-log
  // line), so that the turn can tell the user.
  static bool appendHistoryLine(const TavikHistoryEntry& entry, const platform::Path& file);
  // A feedback line answers whether it was written (the notice of a record made by hand tells the user).
  [[nodiscard]] static platform::Expected<void> appendFeedbackLine(const TavikFeedbackEntry& entry,
                                                                   const platform::Path& file);
  // Outside the queue (in place when on it): queues that append into the profile of `session` (none: the
  // local one) without the caller waiting — a dictionary save may be ahead of it. `written`, when given, hears
  // on the main queue whether the line is in the file.
  void queueFeedbackLine(TavikFeedbackEntry entry, std::optional<TavikAccountSession> session,
                         std::function<void(platform::Expected<void>)> written = nullptr);
  // A correction of a turn's status after its history line (status_correction.h); false when the line was not
  // written (written whole or not at all).
  [[nodiscard]] static bool appendStatusCorrection(const TavikStatusCorrection& correction,
                                                   const platform::Path& file);
  // The records of the last `limit` lines, in file order; a history record with the corrections of its
  // status that follow it within those lines merged in, and a later record of the same id in its place.
  std::vector<TavikHistoryEntry> readHistoryLines(const platform::Path& file, size_t limit);
  std::vector<TavikFeedbackEntry> readFeedbackLines(const platform::Path& file, size_t limit);
  // The current profile's last `limit` history records, the last line first.
  std::vector<TavikHistoryEntry> historyEntries(size_t limit);
  // The dictionary's terms and the last 10000 history and feedback records of the current profile.
  Snapshot snapshot();
  // Appends the given entries the current profile's history does not hold yet (by id, first of a repeated id
  // only), ordered by `createdAtMs`; returns how many.
  int64_t mergeCloudHistory(const std::vector<TavikHistoryEntry>& entries);
  // The dashboard's account status line (outside the queue).
  std::string accountStatusText();

  // --- Personal dictionary (personal_dictionary.cpp) ---
  // On the queue: the current profile's dictionary after term hygiene; empty when missing or undecodable.
  DictionaryFile loadDictionary();
  // On the queue, never waited for by the main thread (`TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS`): writes
  // dictionary.json atomically. An existing file that was read and does not decode is
  // first moved aside to "dictionary.json.corrupt-<ms>" (the newest five kept), never overwritten; one that
  // could not be read (now or at the last load) is kept and the save refused. The error (code
  // `kDictionaryNotSaved`) says why nothing was written.
  platform::Expected<void> saveDictionary(const std::vector<TavikDictionaryTerm>& terms,
                                          const std::map<std::string, int64_t>& candidates);
  // On the queue: most recently updated first; equal times keep file order.
  std::vector<TavikDictionaryTerm> sortedDictionaryTerms();
  // On the queue: the same terms, shared. The file is read again only when its stamp (files::stamp) is not
  // the one of the last read or save, or the profile changed: a turn, a refresh of the dashboard, a learning
  // step read no file while the dictionary stays as it was.
  std::shared_ptr<const DictionaryTerms> dictionaryTerms();
  // On the queue: whether the profile's dictionary.json is there but could not be read at the last look (its
  // terms then read as none, and no save goes over it).
  bool dictionaryFileUnread();
  // On the queue: the copy a save of the profile's dictionary.json set aside in this run ("<file>.corrupt-<ms>"
  // for a file that did not decode, "<file>.unreadable-<ms>" for its entries that did not read), the latest;
  // nothing when none was. What the dashboard tells, as it tells an unread file.
  std::optional<platform::Path> dictionarySetAside();
  // On the queue, right after `dictionaryTerms`: whether the profile's dictionary.json as last read holds
  // what does not decode (the whole file, or entries of it), not set aside yet: its terms read as the rest,
  // and the next save sets it aside. Told as `dictionarySetAside` is: no save may come for a long while (the
  // service's terms are what makes the launch save, and it may not answer).
  bool dictionaryFileUndecoded();
  // Any thread. How many times dictionary.json was read, and how many of those reads the main thread ran or
  // waited for (through `performSync`): a read of a large dictionary there freezes every window.
  uint64_t dictionaryFileReadCount() const { return dictionaryFileReads_.load(std::memory_order_relaxed); }
  uint64_t mainThreadDictionaryFileReadCount() const {
    return mainThreadDictionaryFileReads_.load(std::memory_order_relaxed);
  }
  // Any thread. How many dictionary saves ran while the main thread waited on the queue, for the save or
  // behind it: each froze every window for as long as the whole file took to rewrite. The app keeps it at
  // zero (`saveDictionaryAt` counts; the plain log says which save).
  uint64_t mainThreadWaitsForASave() const { return mainThreadSaveWaits_.load(std::memory_order_relaxed); }
  // Any thread: the current account's terms as last loaded or saved on the queue (each load and save
  // publishes them for its account); none when none were published for the account signed in now (launch,
  // right after a switch of account).
  std::shared_ptr<const DictionaryTerms> publishedDictionaryTerms() const;
  // Outside the queue: the terms a turn's start and the text task read. The published ones when there are
  // some, so the main thread never waits behind a save or a read under way on the queue (a read is queued
  // to keep them current: a file another writer changed shows at the next ask); else read on the queue.
  std::shared_ptr<const DictionaryTerms> currentDictionaryTerms();
  // Main thread: the guarded entry for adding a term, without waiting for its save: refused
  // (`kDictionaryTermRefused`) while signed out or when the cleaned term is not valid, else
  // `upsertDictionaryTerm` queued. `done` runs on the main queue with its answer (refused too when the
  // account changed before the add ran; not at all when the store went away).
  using TermAdded = std::function<void(const platform::Expected<TavikDictionaryTerm>&)>;
  void addDictionaryTerm(const std::string& term, const std::string& source,
                         const std::optional<std::string>& reason, TermAdded done);
  // The terms the caller may pass to `upsertDictionaryTerm`: `term` cleaned, or why it is refused.
  platform::Expected<std::string> termToAdd(const std::string& term, const std::string& source);
  // On the queue, never waited for by the main thread (it rewrites the whole file): inserts or updates one
  // (already cleaned) term; a new term is uploaded when signed in. A new term whose save failed is not added
  // (nor uploaded): the save's error (`kDictionaryNotSaved`) is answered, so no caller can say "added" for
  // it. The read, the save and the upload go to the profile signed in when it starts, whatever the main
  // thread switches meanwhile; with `forProfile`, refused (`kDictionaryTermRefused`) when that is another.
  platform::Expected<TavikDictionaryTerm> upsertDictionaryTerm(
      const std::string& term, const std::string& source, const std::optional<std::string>& reason,
      const std::optional<std::string>& forProfile = std::nullopt);
  // Outside the queue: the term texts for recognition, most recently updated first (`cleanedTermList`).
  std::vector<std::string> recognitionTerms(size_t limit);
  // On the queue: the cleaned suggestions (at most eight) the dictionary does not hold yet.
  std::vector<std::string> termsMissingFromDictionary(const std::vector<std::string>& candidates);

  // --- Usage statistics (usage_statistics.cpp), on the queue ---
  TavikDashboardStats dashboardStats();

  // --- Sign-in synchronisation (profile_sync.cpp) ---
  // On the main thread after a sign-in saved the session: the optional local-profile migration, then the
  // terms and history fetches together; `completion` runs on the main queue once both have finished.
  void handleSignIn(const std::vector<TavikDictionaryTerm>& terms,
                    std::function<void()> completion = nullptr);
  void migrateLocalProfile(const std::vector<TavikDictionaryTerm>& terms);
  void mergeLocalHistory();
  // Uploads the whole profile, a few records in flight at a time: read on the queue without the caller
  // waiting, uploaded from the main queue (dropped when another account signed in before the read); its
  // history owed on the queue and sent by the owed send (`sendOwedUploads`).
  void fullCloudSync();
  // Main queue. The merge goes into the profile of the account the fetch was made for, and only while that
  // account is still signed in; otherwise it is dropped. It runs on the queue without the caller waiting;
  // `done` runs on the main queue once it has (a dictionary merge is dropped with a store that goes away
  // meanwhile: the next launch fetches the terms again).
  void dictionaryRefreshCompleted(const platform::Expected<std::vector<TavikDictionaryTerm>>& result,
                                  const TavikAccountSession& session, std::function<void(bool)> done);
  void historyRefreshCompleted(const platform::Expected<std::vector<TavikHistoryEntry>>& result,
                               const TavikAccountSession& session, std::function<void(bool)> done);
  // On the queue: load the current profile's dictionary, merge, save.
  void mergeTermsClosure(const std::vector<TavikDictionaryTerm>& incoming);
  // Pure: the local dictionary with the incoming terms merged in.
  static DictionaryFile mergeDictionaryTerms(const std::vector<TavikDictionaryTerm>& localTerms,
                                             const std::map<std::string, int64_t>& localCandidates,
                                             const std::vector<TavikDictionaryTerm>& incoming);

  // --- History uploads, owed before they are sent (owed_uploads.cpp) ---
  // Every upload of a history record to an account (a turn's record, each correction of its status, the
  // profile's history at a sign-in's migration) is owed first: the record is appended to the account's owed
  // file (kOwedUploadsFileName, beside its history) before anything sends it, and leaves it once the service
  // acknowledged that upload, each as it is acknowledged. So whatever ends the app (a quit, a signal, the
  // display gone, a kill) while an upload is on its way, or before it left, the record goes at the account's
  // next launch signed in or its next sign-in (`sendOwedUploads`); the service keeps one record per id, so
  // one sent twice replaces itself.
  //
  // The owed file: one record per line (a later line of a turn is its later status), and one line per
  // acknowledgement, {"acknowledgedID": id, "status": status}, which takes the turn's lines before it when the
  // last of them has that status (an older status acknowledged leaves a newer one owed). A small file is
  // rewritten whole without what was taken (or removed), a large one (a long send) gets the acknowledgement
  // appended and is rewritten whole once its send ended. A line that does not decode is kept as it stands; a
  // file that cannot be read is never rewritten. An older build reads acknowledgements as nothing (it skips
  // a line without "id") and sends what they took once more.
  //
  // On the queue: appends `entries` to the owed file of the account `userID`, in one write, and answers
  // what `sendOwedUpload` takes. What the disk refuses is kept (with `keepRefused`: a turn's record, a
  // correction): written before the next owed line of its file, and at the quit set aside with the history
  // lines (`setAsideRefusedOwedUploads`); each is answered all the same, and sent (the account may take it).
  std::vector<OwedHistoryUpload> oweHistoryUploads(const std::string& userID,
                                                   const std::vector<TavikHistoryEntry>& entries,
                                                   bool keepRefused = true);
  // On the queue: the owed lines the disk refused before, written where it takes them now (a history line
  // kept beside them goes after them). True when none of `file`'s (none at all, without one) is left.
  bool writeRefusedOwedUploads(const std::optional<platform::Path>& file = std::nullopt);
  // Any thread: the upload `owed` is not to be sent after all (its record was taken back): it leaves the
  // owed file as an acknowledged one does.
  void withdrawOwedUpload(const OwedHistoryUpload& owed) { acknowledgeOwedUpload(owed); }
  // Main thread. The one check every upload of a history record passes: `upload` (which POSTs the record
  // with the session signed in now) starts only while the account it is owed to is signed in, else it stays
  // owed ("history upload owed: the account is not signed in"); one turn's uploads go one at a time, a later
  // status waiting for the one in flight, and an older one after a later started is not sent (it would land
  // over it). Acknowledged, the record leaves the owed file; refused, failed or cut by the quit, it stays.
  // `finished` (main queue) hears whether the service took it (false when it was not sent).
  void sendOwedUpload(const OwedHistoryUpload& owed, const TavikAccountSyncClient::RecordUpload& upload,
                      std::function<void(bool acknowledged)> finished = nullptr);
  // Main thread, at a sign-in or a launch signed in: sends what is owed to the signed-in account, one upload
  // per turn as it stands last (nothing more while a send of it runs: what was owed meanwhile goes once it
  // ended).
  void sendOwedUploads(const TavikAccountSession& session);
  // On the queue, at the quit: the owed uploads the disk still refuses after one more try are set aside
  // with the history lines (core/history_set_aside.h) for the next launch to write into their owed files;
  // what not even that takes is logged.
  void setAsideRefusedOwedUploads();
  // On the queue: the records `file` still owes, one per turn as it stands last, in the order of their
  // first lines.
  std::vector<TavikHistoryEntry> owedUploadsIn(const platform::Path& file);

  // The most uploads of one full synchronisation in flight at once.
  static constexpr size_t kMaxFullSyncUploadsInFlight = 4;

  // The most lines of a history file whose identifiers a merge of fetched entries counts as held.
  static constexpr size_t kHistoryMergeLines = 100000;
  // How much of the history file a merge of the history refresh reads per turn on the queue.
  static constexpr size_t kHistoryMergeSliceBytes = 64 * 1024;

  TavikDataStore(std::shared_ptr<TavikAccountSyncClient> client, TavikAccountSessionStore& sessions);
  // Finishes the history merges still under way (the app quits meanwhile) before the queue goes.
  ~TavikDataStore();

 private:
  struct PendingHistoryMerge;
  // While the main thread waits in `performSync`, what the queue reads counts as read on the main thread.
  struct MainThreadWait {
    explicit MainThreadWait(TavikDataStore& store);
    ~MainThreadWait();
    TavikDataStore& store;
    bool onMain;
  };
  // On the queue, while the block the main thread waits for runs (not the blocks queued before it, which the
  // main thread waits behind but which ask for themselves: the dashboard's read, a turn's start).
  struct MainThreadAsk {
    MainThreadAsk(TavikDataStore& store, bool onMain);
    ~MainThreadAsk();
    TavikDataStore& store;
    bool previous;
  };
  // The last dictionary file read or saved (on the queue): its stamp then, what it held after hygiene,
  // whether it decoded whole (then a save need not read it again to keep what did not decode), and the
  // sorted terms made from it on first use.
  struct DictionaryCache {
    std::string path;
    std::optional<platform::files::FileStamp> stamp;
    std::shared_ptr<const DictionaryFile> file;
    bool decodedWhole = false;
    std::shared_ptr<const DictionaryTerms> sorted;
  };
  // Main queue: the uploads of `fullCloudSync`.
  void uploadProfile(const TavikAccountSession& session, const Snapshot& profile);
  // Who asks: a reader may be handed the last content while the main thread waits for it (the read is then
  // made on the queue right after); a read before a save needs what is on disk.
  enum class DictionaryAsk { reader, beforeSave };
  // The file's content after hygiene, from the cache while its stamp is unchanged.
  std::shared_ptr<const DictionaryFile> cachedDictionaryAt(const platform::Path& file,
                                                           DictionaryAsk ask = DictionaryAsk::beforeSave);
  // Whether the cache holds `file` as it is now (its stamp taken and equal).
  bool dictionaryCacheHolds(const platform::Path& file,
                            const platform::Expected<std::optional<platform::files::FileStamp>>& stamp) const;
  // Reads the file whole (counted); what `readKept` gives.
  platform::Expected<std::optional<std::string>> readDictionaryFile(const platform::Path& file);
  // Makes `content` the cached content of `file` under `stamp` (none: nothing cached) and a new generation.
  std::shared_ptr<const DictionaryFile> rememberDictionary(
      const platform::Path& file, const platform::Expected<std::optional<platform::files::FileStamp>>& stamp,
      DictionaryFile content, bool decodedWhole);

  // The dictionary of one profile file (hygiene applied) and its save.
  DictionaryFile loadDictionaryAt(const platform::Path& file);
  platform::Expected<void> saveDictionaryAt(const platform::Path& file, const DictionaryFile& dictionary);
  void mergeTermsInto(const platform::Path& file, const std::vector<TavikDictionaryTerm>& incoming);
  int64_t mergeHistoryInto(const platform::Path& file, const std::vector<TavikHistoryEntry>& entries);
  // The history refresh's merge: started on the main queue, read on the queue a slice at a time, so the
  // queue's other users (the main thread's reads among them) wait for a slice at most, never for the whole
  // file; `completion` runs on the main queue with the number appended, none when the account changed.
  void mergeHistoryInBackground(const TavikAccountSession& session, std::vector<TavikHistoryEntry> entries,
                                std::function<void(std::optional<int64_t>)> completion);
  void scheduleHistoryMerge(const std::shared_ptr<PendingHistoryMerge>& merge);
  // On the queue: reads about `maxBytes` more, and appends once the reading is done; true when it ended.
  bool stepHistoryMerge(PendingHistoryMerge& merge, size_t maxBytes);
  void endHistoryMerge(PendingHistoryMerge& merge, std::optional<int64_t> merged);
  int64_t appendHistoryLines(const platform::Path& file, const std::vector<TavikHistoryEntry>& entries);
  // True when `session`'s account is still the signed-in one.
  bool isCurrentAccount(const TavikAccountSession& session);

  platform::DispatchQueue queue_{kDataQueueLabel};
  std::shared_ptr<TavikAccountSyncClient> client_;
  TavikAccountSessionStore& sessions_;
  // The accounts whose owed uploads are being sent (main thread), each with whether it signed in again
  // meanwhile: what was owed since is sent once the running send has ended.
  std::map<std::string, bool> sendingOwedUploads_;
  // Main thread: the account's send has ended; another one starts if it was asked for meanwhile.
  void owedSendEnded(const std::string& userID);
  // Main thread: the owed send of `owed` (read from `file` on the queue), each through `sendOwedUpload`, a
  // few at a time, each upload made by `upload` as it starts; the file compacted once all have ended.
  void sendOwed(const std::string& userID, const platform::Path& file,
                const std::shared_ptr<const std::vector<OwedHistoryUpload>>& owed,
                TavikAccountSyncClient::HistoryUploadMaker upload);
  // The uploads of one turn (main thread, by account and id): the newest status asked for, whether one is
  // in flight, and the one to start once it ended.
  struct TurnUploads {
    uint64_t newest = 0;
    bool running = false;
    std::function<void()> next;
    std::function<void(bool)> nextSkipped;
  };
  std::map<std::pair<std::string, std::string>, TurnUploads> turnUploads_;
  std::deque<std::pair<std::string, std::string>> endedTurnUploads_;  // oldest first
  // Main thread: the newest order each running owed send read (by account); a turn whose newest status is
  // later is not forgotten while it runs (the send may hold an older status of it, not to be sent).
  std::map<std::string, uint64_t> owedSendsReadUpTo_;
  // Whether the account `owed` is owed to is signed in now (else logged "history upload owed").
  bool owedToSignedIn(const OwedHistoryUpload& owed);
  // Starts the turn's upload, looking at the account once more (one that waited behind the turn's upload
  // in flight starts after it, when another account may be signed in).
  void startTurnUpload(const OwedHistoryUpload& owed, const TavikAccountSyncClient::RecordUpload& upload,
                       std::function<void(bool)> finished);
  void turnUploadEnded(const std::pair<std::string, std::string>& turn);
  // Acknowledgements heard on the main queue, written on the data queue by one block at a time.
  struct Acknowledged {
    platform::Path file;
    std::string id;
    std::string status;
  };
  void acknowledgeOwedUpload(const OwedHistoryUpload& owed);
  void writeAcknowledgements();
  std::mutex acknowledgedLock_;
  std::vector<Acknowledged> acknowledged_;   // under the lock
  bool acknowledgementWriteQueued_ = false;  // under the lock: a write queued at once
  bool acknowledgementBatchQueued_ = false;  // under the lock: a batch's write queued for later
  // On the queue: `file` rewritten whole with only what it still owes (or removed).
  void compactOwedUploads(const platform::Path& file);
  // On the queue: the owed lines the disk refused, oldest first, each with its owed file; written before
  // the next owed line of their file.
  std::vector<KeptHistoryLine> owedUploadsRefused_;
  std::atomic<uint64_t> owedOrder_{0};
  // The dictionary files whose last load could not read them (on the queue): their saves are refused.
  std::set<std::string> unreadDictionaries_;
  // The dictionary files a save set aside (what did not decode), with the latest copy (on the queue).
  std::map<std::string, platform::Path> dictionariesSetAside_;
  std::optional<DictionaryCache> dictionaryCache_;  // on the queue
  bool dictionaryRereadQueued_ = false;             // on the queue
  bool answeringMainThread_ = false;                // on the queue: `MainThreadAsk`
  uint64_t dictionaryGeneration_ = 0;               // on the queue
  // The last recognition list (under its lock): made from `recognitionSource_` with `recognitionLimit_`.
  std::mutex recognitionLock_;
  std::shared_ptr<const DictionaryTerms> recognitionSource_;
  size_t recognitionLimit_ = 0;
  std::vector<std::string> recognitionList_;
  // The terms last published (`publishedDictionaryTerms`) and the account they are of.
  void publishDictionaryTerms(std::string profile, std::shared_ptr<const DictionaryTerms> terms);
  mutable std::mutex publishedLock_;
  std::string publishedProfileID_;                         // under the lock
  std::shared_ptr<const DictionaryTerms> publishedTerms_;  // under the lock
  std::atomic<bool> publishedRereadQueued_{false};
  std::atomic<uint64_t> dictionaryFileReads_{0};
  std::atomic<uint64_t> mainThreadDictionaryFileReads_{0};
  std::atomic<int> mainThreadWaits_{0};
  std::atomic<uint64_t> mainThreadSaveWaits_{0};
  std::mutex pendingHistoryMergesLock_;
  std::vector<std::shared_ptr<PendingHistoryMerge>> pendingHistoryMerges_;  // under the lock
};

// The hygiene of a hot-word list: each text trimmed and its runs of white space collapsed to one blank; kept
// when it has 2 to 80 characters, is no stop word and repeats no text taken before (ignoring case); at most
// `limit` texts, in order.
std::vector<std::string> cleanedTermList(const std::vector<std::string>& terms, size_t limit);

}  // namespace tavik
