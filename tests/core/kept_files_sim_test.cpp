// The files the app keeps for the user, whole (settings, the dictionary, the session, a profile's owner mark)
// or a line at a time (the journals, the plain log, history, feedback, the context journal). Something other
// than a regular file of ours at a path is never read through, written through, waited on or replaced; a file
// that is there but could not be read (every descriptor in use) is kept, and what was to be written waits or
// is refused; a damaged owner mark keeps the account's data reachable; aside copies are bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "audio/audio_archive.h"
#include "base/hash.h"
#include "cloud/store_fixture.h"
#include "context/context_collector.h"
#include "core/developer_diagnostics_store.h"
#include "core/diagnostics.h"
#include "core/history_set_aside.h"
#include "core/journal.h"
#include "core/kept_temporaries.h"
#include "core/log.h"
#include "core/record_json.h"
#include "core/turn_metrics.h"
#include "platform/defaults.h"
#include "support/kept_files.h"
#include "support/store_queue.h"

namespace tavik {
namespace {

namespace files = platform::files;
using platform::Path;
using testing::OtherKind;

Path supportIn(const Path& home) {
  return home / "Library" / "Application Support" / "Tavik";
}

// What a use of a kept file works with: the fixture's store and sessions.
struct World {
  TavikDataStore& store;
  TavikAccountSessionStore& sessions;
  Path support;
};

// One file the app keeps, where it lies under the home, and what the app does with it.
struct KeptFile {
  const char* name;
  Path (*path)(const Path& home);
  // The app's use of the file: a read and a write, or an append.
  std::function<void(World& world)> use;
  // Whether a refusal reaches the plain log (the plain log itself has nowhere to say it).
  bool logged = true;
};

void PrintTo(const KeptFile& file, std::ostream* out) {
  *out << file.name;
}

std::vector<KeptFile> keptFiles() {
  return {
      {"settings",
       [](const Path& home) { return home / "Library" / "Preferences" / "com.dorvanthel.app.json"; },
       [](World&) {
         platform::UserDefaults settings("com.dorvanthel.app");
         (void)settings.boolean("guideSeen");
         settings.setString("style", "b");
       }},
      {"dictionary", [](const Path& home) { return supportIn(home) / kDictionaryFileName; },
       [](World& test) {
         testing::onStoreQueue(
             test.store, [&] { (void)test.store.upsertDictionaryTerm("语音输入", "manual", std::nullopt); });
       }},
      {"session", [](const Path& home) { return supportIn(home) / "account-session.json"; },
       [](World&) {
         TavikAccountSessionStore sessions;
         (void)sessions.currentSession();
         sessions.save(testing::testSession("u-1", "a@example.com"));
       }},
      {"ownerMark",
       [](const Path& home) { return supportIn(home) / "users" / "u-1" / kProfileOwnerFileName; },
       [](World& test) {
         test.sessions.save(testing::testSession("u-1", "a@example.com"));
         test.store.performSync([&] {
           test.store.withProfileFile(kHistoryFileName, [&](const Path& file) {
             test.store.appendHistoryLine(testing::historyEntry("h", 1), file);
           });
         });
       }},
      {"diagnosticsJournal", [](const Path&) { return logsDirectory() / kDiagnosticsJournalName; },
       [](World&) { recordDiagnosticEvent("kept_file", DiagnosticLevel::info, std::nullopt, {}); }},
      {"turnsJournal", [](const Path&) { return logsDirectory() / kTurnMetricsJournalName; },
       [](World&) {
         writeTurnMetrics({{"id", std::string("t")}});
       }},
      // The journals' backups: a journal past its limit is rotated to "<name>.1", which a rotation replaces
      // only when it is a file of ours.
      {"diagnosticsBackup",
       [](const Path&) { return logsDirectory() / (std::string(kDiagnosticsJournalName) + ".1"); },
       [](World&) {
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(appendJournalText(kDiagnosticsJournalName, 4, "{\"a\":1}"));
       }},
      {"turnsBackup",
       [](const Path&) { return logsDirectory() / (std::string(kTurnMetricsJournalName) + ".1"); },
       [](World&) {
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(appendJournalText(kTurnMetricsJournalName, 4, "{\"a\":1}"));
       }},
      {"plainLog", [](const Path& home) { return home / "plain.log"; }, [](World&) { debugLog("a line"); },
       false},
      {"history", [](const Path& home) { return supportIn(home) / kHistoryFileName; },
       [](World& test) {
         test.store.appendHistoryLine(testing::historyEntry("h", 1), test.support / kHistoryFileName);
       }},
      // The lines set aside for the next launch, and the reserve the quit gives up for them.
      {"historySetAside", [](const Path& home) { return supportIn(home) / history_aside::kSetAsideFileName; },
       [](World& test) {
         (void)history_aside::writeSetAside();
         (void)history_aside::setAside({{testing::historyEntry("h", 1), test.support / kHistoryFileName}}, 0,
                                       /*useReserve=*/false);
       }},
      {"historyReserve", [](const Path& home) { return supportIn(home) / history_aside::kReserveFileName; },
       [](World&) {
         history_aside::keepReserve();
         (void)history_aside::setAside({}, 1, /*useReserve=*/true);
       },
       false},
      // What a profile owes its account: a line for each record the service did not take, taken out once it
      // acknowledged one (the file read, then rewritten whole or removed).
      {"owedUploads",
       [](const Path& home) { return supportIn(home) / "users" / "u-1" / kOwedUploadsFileName; },
       [](World& test) {
         test.sessions.save(testing::testSession("u-1", "a@example.com"));
         const TavikHistoryEntry taken = testing::historyEntry("h", 1);
         const std::vector<OwedHistoryUpload> owed = test.store.performSync([&] {
           return test.store.oweHistoryUploads("u-1", {taken, testing::historyEntry("i", 2)});
         });
         test.store.sendOwedUpload(owed.front(), [](std::function<void(bool)> finished) { finished(true); });
         test.store.performSync([] {});
       }},
      {"feedback", [](const Path& home) { return supportIn(home) / kFeedbackFileName; },
       [](World& test) {
         (void)test.store.appendFeedbackLine(TavikFeedbackEntry{}, test.support / kFeedbackFileName);
       }},
      {"contextJournal", [](const Path&) { return logsDirectory() / "context-debug.jsonl"; },
       [](World& test) {
         ASSERT_TRUE(files::createDirectories(test.support));
         ASSERT_TRUE(files::append(test.support / "context-debug.enabled", ""));
         InputContext context;
         context.textBeforeCursor = "光标前的文字";
         ContextCollector::writeContextDebugLog(context);
       }},
  };
}

class KeptFileKindTest : public testing::StoreTest,
                         public ::testing::WithParamInterface<std::tuple<KeptFile, OtherKind>> {};

// Each use runs in a child process: a FIFO used to hold the reads of the whole files (and with them the
// thread that asked) forever. This process holds the FIFO open meanwhile, so a write that goes through it
// does not wait either and can be seen.
TEST_P(KeptFileKindTest, IsNeitherReadNorWrittenThroughNorWaitedOnNorReplaced) {
  const auto& [file, kind] = GetParam();
  const Path path = file.path(home.path());
  const Path elsewhere = home.path() / "elsewhere";
  const std::string kept = "someone else's\n";
  ASSERT_TRUE(testing::makeOtherKind(path, kind, elsewhere, kept));
  const int fifo = kind == OtherKind::fifo ? ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;

  World world{*store, sessions, support()};
  EXPECT_TRUE(testing::finishesInAChild([&] { file.use(world); })) << "the use waited on the path";

  EXPECT_TRUE(testing::stillOtherKind(path, kind, elsewhere));
  if (kind == OtherKind::linkElsewhere) {
    EXPECT_EQ(files::readAll(elsewhere).valueOr(""), kept);
  }
  if (kind == OtherKind::anotherUsersFile) {
    EXPECT_EQ(files::readAll(path).valueOr(""), kept) << "written into another user's file";
  }
  if (fifo >= 0) {
    char byte = 0;
    EXPECT_LT(::read(fifo, &byte, 1), 0) << "written through the FIFO";
    ::close(fifo);
  }
  if (file.logged) {
    bool refusalLogged = false;
    for (const std::string& message : log.messages())
      refusalLogged |=
          message.find(path.string() + " is not a regular file of this user") != std::string::npos;
    EXPECT_TRUE(refusalLogged) << "the refusal reaches the plain log";
  }
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, KeptFileKindTest,
                         ::testing::Combine(::testing::ValuesIn(keptFiles()),
                                            ::testing::ValuesIn(testing::allOtherKinds())),
                         [](const ::testing::TestParamInfo<std::tuple<KeptFile, OtherKind>>& info) {
                           std::ostringstream name;
                           name << std::get<0>(info.param).name << "_";
                           testing::PrintTo(std::get<1>(info.param), &name);
                           return name.str();
                         });

class KeptFileModeTest : public testing::StoreTest, public ::testing::WithParamInterface<KeptFile> {};

// Every file the app keeps in the home is made its user's alone, whatever the umask: each decides nothing
// of its own (the profile's owner mark was made 0644, readable by every user of the machine).
TEST_P(KeptFileModeTest, IsMadeTheUsersOnly) {
  const KeptFile& file = GetParam();
  const Path path = file.path(home.path());
  const mode_t umask = ::umask(022);
  World world{*store, sessions, support()};
  file.use(world);
  ::umask(umask);
  ASSERT_TRUE(files::exists(path));
  EXPECT_EQ(files::permissions(path).valueOr(0), files::kKeptFileMode);
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, KeptFileModeTest, ::testing::ValuesIn(keptFiles()),
                         [](const ::testing::TestParamInfo<KeptFile>& info) { return info.param.name; });

class KeptFileTest : public testing::StoreTest {
 protected:
  std::string read(const Path& file) { return files::readAll(file).valueOr("<missing>"); }
  void write(const Path& file, const std::string& text) {
    ASSERT_TRUE(files::createDirectories(file.parent_path()));
    ASSERT_TRUE(files::atomicReplace(file, text, 0600));
  }
  std::vector<std::string> namesBeside(const Path& file, const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& entry : files::list(file.parent_path()).valueOr({})) {
      const std::string name = entry.path.filename().string();
      if (name.starts_with(file.filename().string() + suffix)) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> termTexts() {
    std::vector<std::string> texts;
    for (const auto& term : store->performSync([&] { return store->loadDictionary().terms; }))
      texts.push_back(term.term);
    return texts;
  }
};

// A save killed between its temporary's creation and its rename leaves ".<name>.tavik-tmp-XXXXXX" beside the
// file; a recording is never saved again under its name, so nothing but the launch's sweep removes it. The
// sweep covers the folder of every file written whole, and leaves what is not ours.
TEST_F(KeptFileTest, TheLaunchSweepRemovesWhatKilledSavesLeftBesideEveryWholeFile) {
  const Path at = home.path();
  const std::vector<Path> wholeFiles = {
      at / "Library" / "Preferences" / "com.dorvanthel.app.json",
      at / "Library" / "Preferences" / "com.apple.HIToolbox.json",
      supportIn(at) / kDictionaryFileName,
      supportIn(at) / (std::string(kDictionaryFileName) + ".corrupt-1700000000000"),
      supportIn(at) / "account-session.json",
      supportIn(at) / "users" / "u-1" / kProfileOwnerFileName,
      supportIn(at) / "users" / "u-1" / kDictionaryFileName,
      at / kAudioArchiveFolder / "5B0C2A4E-0D1B-4C55-9E0A-2F1D3C4B5A69.wav",
      at / "Library" / "Caches" / "Tavik" / "Updates" / "install-tavik-update.sh",
  };
  std::vector<Path> left, users;
  for (const Path& file : wholeFiles) {
    const std::string name = file.filename().string();
    left.push_back(file.parent_path() / ("." + name + ".tavik-tmp-Q1w2E3"));
    // A user's files beside it, under names close to ours.
    users.push_back(file.parent_path() / ("." + name + ".tavik-tmp-Q1w2E3.bak"));
    users.push_back(file.parent_path() / ("." + name + ".tmp-Q1w2E3.mine"));
  }
  // Older builds named the temporary ".<name>.tmp-XXXXXX": a recording's (never saved again) goes too, and
  // only a recording's: the plain older name elsewhere, or beside a name the app never gives, is the user's.
  const Path audio = at / kAudioArchiveFolder;
  const std::string recording = "5B0C2A4E-0D1B-4C55-9E0A-2F1D3C4B5A69.wav";
  left.push_back(audio / ("." + recording + ".tmp-a1B2c3"));
  for (const Path& name :
       {audio / ("." + recording + ".tmp-a1B2c"), audio / ".notes.wav.tmp-a1B2c3",
        audio / ".5b0c2a4e-0d1b-4c55-9e0a-2f1d3c4b5a69.wav.tmp-a1B2c3",
        audio / ("." + recording + ".txt.tmp-a1B2c3"), supportIn(at) / ("." + recording + ".tmp-a1B2c3"),
        at / "Library" / "Preferences" / ".com.other.app.json.tmp-a1B2c3"})
    users.push_back(name);
  for (const Path& file : left) write(file, "older content");
  for (const Path& file : users) write(file, "the user's");

  EXPECT_EQ(removeStaleKeptTemporaries(), left.size());
  for (const Path& file : left) EXPECT_FALSE(files::exists(file)) << file;
  for (const Path& file : users) EXPECT_EQ(read(file), "the user's") << file;
}

// The readers of the line files (the dashboard's history and feedback, the developer reports' journals) open
// them as the appenders do: something other than a regular file of ours is neither read through nor waited
// on. Nothing holds the FIFO open here, so a reader that opened it for reading used to wait for ever (and
// the data queue, and the main thread waiting on it, with it).
TEST_F(KeptFileTest, LineFileReadersNeverWaitOnNorReadThroughAPathThatIsNotARegularFile) {
  struct Reader {
    const char* name;
    Path path;
    std::function<size_t()> read;  // how many records it found
  };
  const std::string line = encodeRecord(testing::historyEntry("h", 1)).value() + "\n";
  const std::vector<Reader> readers = {
      {"history", support() / kHistoryFileName,
       [&] { return store->performSync([&] { return store->historyEntries(10); }).size(); }},
      {"feedback", support() / kFeedbackFileName,
       [&] { return store->performSync([&] { return store->snapshot(); }).feedback.size(); }},
      {"diagnosticsJournal", logsDirectory() / kDiagnosticsJournalName,
       [&] { return readJSONLines(logsDirectory() / kDiagnosticsJournalName, 10).size(); }},
  };
  for (const Reader& reader : readers) {
    for (OtherKind kind : testing::allOtherKinds()) {
      SCOPED_TRACE(std::string(reader.name) + " " + ::testing::PrintToString(kind));
      const Path elsewhere = home.path() / "elsewhere";
      ASSERT_TRUE(testing::makeOtherKind(reader.path, kind, elsewhere, line));
      EXPECT_TRUE(testing::finishesInAChild([&] { ::_exit(reader.read() == 0 ? 0 : 1); }, 20));
      EXPECT_TRUE(testing::stillOtherKind(reader.path, kind, elsewhere));
      ASSERT_TRUE(files::remove(reader.path));
    }
  }
}

// The whole files that hold what the user said or wrote are the user's only, like the line files beside
// them, whatever the umask and whatever mode an earlier version left: the recordings and the dictionary were
// made 0644.
TEST_F(KeptFileTest, RecordingsAndTheDictionaryAreTheUsersOnly) {
  struct Row {
    const char* name;
    std::function<std::optional<Path>()> write;
  };
  AudioArchive archive;
  const std::vector<Row> rows = {
      {"recording",
       [&]() -> std::optional<Path> {
         archive.reset();
         archive.append(std::string(3200, 'x'), 100);
         return archive.write("turn-1");
       }},
      {"dictionary",
       [&]() -> std::optional<Path> {
         testing::onStoreQueue(
             *store, [&] { (void)store->upsertDictionaryTerm("语音输入", "manual", std::nullopt); });
         return support() / kDictionaryFileName;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const mode_t umask = ::umask(022);
    const std::optional<Path> made = row.write();
    ASSERT_TRUE(made);
    EXPECT_EQ(files::permissions(*made).valueOr(0), 0600u);
    ASSERT_TRUE(files::setPermissions(*made, 0644));
    ASSERT_TRUE(row.write());
    ::umask(umask);
    EXPECT_EQ(files::permissions(*made).valueOr(0), 0600u);
  }
}

// Recordings an earlier build wrote readable by everyone are never written again: the first recording of a
// run makes them the user's alone; another user's file or a link there is left as it is.
TEST_F(KeptFileTest, RecordingsLeftReadableByOthersAreMadeTheUsersOnly) {
  const Path folder = recordingsFolder();
  const Path elsewhere = home.path() / "elsewhere.wav";
  write(folder / "earlier.wav", "RIFF");
  ASSERT_TRUE(files::setPermissions(folder / "earlier.wav", 0644));
  write(elsewhere, "RIFF");
  ASSERT_TRUE(files::setPermissions(elsewhere, 0644));
  std::filesystem::create_symlink(elsewhere, folder / "linked.wav");
  AudioArchive archive;
  archive.append(std::string(3200, 'x'), 100);
  ASSERT_TRUE(archive.write("turn-1"));
  EXPECT_EQ(files::permissions(folder / "earlier.wav").valueOr(0), files::kKeptFileMode);
  EXPECT_EQ(read(folder / "earlier.wav"), "RIFF");
  EXPECT_EQ(files::permissions(elsewhere).valueOr(0), 0644u) << "changed through a link";
}

// A profile's owner mark an earlier build left readable by everyone is made the user's alone when the
// account finds its folder; the folder stays the account's.
TEST_F(KeptFileTest, AnOwnerMarkLeftReadableByOthersIsMadeTheUsersOnly) {
  const Path folder = support() / "users" / "u-1";
  write(folder / kProfileOwnerFileName, "{\"userID\":\"u-1\"}");
  ASSERT_TRUE(files::setPermissions(folder / kProfileOwnerFileName, 0644));
  sessions.save(testing::testSession("u-1", "a@example.com"));
  EXPECT_EQ(store->performSync([&] { return TavikDataStore::accountDirectory("u-1"); }), folder);
  EXPECT_EQ(files::permissions(folder / kProfileOwnerFileName).valueOr(0), files::kKeptFileMode);
  EXPECT_EQ(read(folder / kProfileOwnerFileName), "{\"userID\":\"u-1\"}");
}

// A dictionary that could not be read (every descriptor in use) is not an empty one: the term added meanwhile
// is not saved over it, nothing is moved aside, and once it reads the next term joins what it holds. It used
// to be moved aside, and the save failing too, no dictionary was left.
TEST_F(KeptFileTest, ADictionaryThatCouldNotBeReadIsKeptAndNotSavedOver) {
  testing::onStoreQueue(*store, [&] {
    (void)store->upsertDictionaryTerm("语音输入", "manual", std::nullopt);
    (void)store->upsertDictionaryTerm("词典", "manual", std::nullopt);
  });
  const Path file = support() / kDictionaryFileName;
  const std::string stored = read(file);
  for (bool freedBeforeTheSave : {false, true}) {
    SCOPED_TRACE(freedBeforeTheSave ? "descriptors back before the save" : "no descriptors throughout");
    // As another writer left it: the store has not read this file and must read it now.
    ASSERT_TRUE(files::atomicReplace(file, stored, 0600));
    testing::onStoreQueue(*store, [&] {
      testing::DescriptorsUsedUp used;
      ASSERT_TRUE(used.active());
      TavikDataStore::DictionaryFile loaded = store->loadDictionary();
      EXPECT_TRUE(loaded.terms.empty());
      if (freedBeforeTheSave) used.release();
      loaded.terms.push_back({"新词", "manual", std::nullopt, 1, 1, 1});
      EXPECT_FALSE(store->saveDictionary(loaded.terms, loaded.candidates)) << "the save says it was refused";
    });
    EXPECT_EQ(read(file), stored);
    EXPECT_TRUE(namesBeside(file, ".").empty());
  }
  EXPECT_EQ(log.messagesStartingWith("dictionary file could not be read, kept path=" + file.string()).size(),
            1u);
  testing::onStoreQueue(*store, [&] { (void)store->upsertDictionaryTerm("第三个", "manual", std::nullopt); });
  EXPECT_EQ(termTexts(), (std::vector<std::string>{"语音输入", "词典", "第三个"}));
}

// The session file read while every descriptor is in use is not "signed out" for the rest of the run: the
// next read finds the account, and the file is left as it was.
TEST_F(KeptFileTest, ASessionFileThatCouldNotBeReadIsReadAgainLater) {
  const Path file = TavikAccountSessionStore::sessionFilePath();
  {
    TavikAccountSessionStore before;
    before.save(testing::testSession("u-1", "a@example.com"));
  }
  const std::string stored = read(file);
  const size_t loggedBefore = log.messagesStartingWith("account session disk load empty reason=").size();
  TavikAccountSessionStore sessions;
  {
    testing::DescriptorsUsedUp used;
    ASSERT_TRUE(used.active());
    EXPECT_EQ(sessions.currentSession(), std::nullopt);
    EXPECT_EQ(sessions.currentSession(), std::nullopt);
  }
  auto session = sessions.currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->userID, "u-1");
  EXPECT_EQ(read(file), stored);
  EXPECT_EQ(log.messagesStartingWith("account session disk load empty reason=").size(), loggedBefore + 1)
      << "a file that stays unreadable is logged once";
}

// What a profile folder's owner mark can be when it does not read as a mark, and where the account's
// records are then looked for. A mark that does not read is no proof that the folder is another account's:
// unless it plainly names another one, or another folder is marked as this account's, the folder stays the
// account's, its mark repaired (or left as it is when it could not be read at all), and what was found is
// logged. Such a folder used to be abandoned for a new, empty one without a word.
TEST_F(KeptFileTest, AProfileWhoseOwnerMarkDoesNotReadKeepsItsRecords) {
  const std::string id = "user-owner-1";
  const std::string base = "user-owner-1";
  const std::string own = base + "-" + contextTextHash(id).substr(0, 8);
  struct Row {
    const char* what;
    std::string mark;
    const char* folder;  // the account's: "base", or "own" (its hashed name)
    const char* logged;  // the start of the line logged, or nothing
    bool repaired;
  };
  const Row rows[] = {
      {"cut short", R"({"userID":"user-own)", "base", "profile owner mark damaged, repaired folder=", true},
      {"emptied", "", "base", "profile owner mark damaged, repaired folder=", true},
      {"zeros of a crash", std::string(24, '\0'), "base",
       "profile owner mark damaged, repaired folder=", true},
      {"cut, another account's", R"({"userID":"someone-el)", "own", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::TemporaryHome fresh;  // a folder of users not yet resolved in this process
    const Path users = supportIn(fresh.path()) / "users";
    std::string history;
    for (int n = 0; n < 3; ++n)
      history += encodeRecord(testing::historyEntry("h" + std::to_string(n), n)).value() + "\n";
    ASSERT_NO_FATAL_FAILURE(write(users / base / kHistoryFileName, history));
    ASSERT_NO_FATAL_FAILURE(write(users / base / kProfileOwnerFileName, row.mark));
    signIn(id, "owner@example.com");
    const Path folder =
        store->performSync([&] { return store->profileFileURL(kHistoryFileName); }).parent_path();
    EXPECT_EQ(folder, users / (std::string(row.folder) == "base" ? base : own));
    EXPECT_EQ(store->performSync([&] { return store->historyEntries(80); }).size(),
              std::string(row.folder) == "base" ? 3u : 0u);
    EXPECT_EQ(read(users / base / kProfileOwnerFileName),
              row.repaired ? encodeRecordJSON(json::Json{{"userID", id}}).value() : row.mark);
    if (row.logged) {
      EXPECT_EQ(log.messagesStartingWith(row.logged + (users / base).string() + " found=").size(), 1u);
    }
    sessions.clear();
  }
}

// A mark that cannot be read right now (every descriptor in use) is left as it is, and the folder is looked
// at again later instead of being settled for the run: it used to be settled as another account's, and the
// account's history was gone until a restart. Read again, a mark that names another account sends the
// account to a folder of its own.
TEST_F(KeptFileTest, AnOwnerMarkThatCouldNotBeReadIsLookedAtAgain) {
  const std::string id = "a.b";
  const Path users = support() / "users";
  const Path own = users / ("a_b-" + contextTextHash(id).substr(0, 8));
  for (const auto& [owner, folderAfter] : {std::pair<std::string, Path>{id, users / "a_b"}, {"a_b", own}}) {
    SCOPED_TRACE(owner);
    testing::TemporaryHome fresh;  // a folder of users not yet resolved in this process
    const Path base = supportIn(fresh.path()) / "users" / "a_b";
    const std::string mark = encodeRecordJSON(json::Json{{"userID", owner}}).value();
    ASSERT_NO_FATAL_FAILURE(write(base / kProfileOwnerFileName, mark));
    ASSERT_NO_FATAL_FAILURE(
        write(base / kHistoryFileName, encodeRecord(testing::historyEntry("h", 1)).value() + "\n"));
    signIn(id, "a@example.com");
    auto folder = [&] {
      return store->performSync([&] { return store->profileFileURL(kHistoryFileName); }).parent_path();
    };
    {
      testing::DescriptorsUsedUp used;
      ASSERT_TRUE(used.active());
      EXPECT_EQ(folder(), base) << "not proof of another owner";
    }
    EXPECT_EQ(folder(), supportIn(fresh.path()) / folderAfter.lexically_relative(support()));
    EXPECT_EQ(read(base / kProfileOwnerFileName), mark);
    sessions.clear();
  }
}

// Forty corruptions of the dictionary leave the five newest copies of each kind, not forty.
TEST_F(KeptFileTest, OnlyTheNewestFiveCopiesOfADamagedDictionaryAreKept) {
  const Path file = support() / kDictionaryFileName;
  for (int n = 0; n < 40; ++n) {
    ASSERT_NO_FATAL_FAILURE(write(file, "{broken " + std::to_string(n)));
    testing::onStoreQueue(*store,
                          [&] { (void)store->upsertDictionaryTerm("语音输入", "manual", std::nullopt); });
    ASSERT_NO_FATAL_FAILURE(write(file, R"({"candidates":{},"terms":[{"term":)" + std::to_string(n) +
                                            "}]}"));  // a term that does not read
    testing::onStoreQueue(*store,
                          [&] { (void)store->upsertDictionaryTerm("语音输入", "manual", std::nullopt); });
  }
  std::vector<std::string> corrupt;
  for (const std::string& name : namesBeside(file, ".corrupt-")) corrupt.push_back(read(support() / name));
  std::sort(corrupt.begin(), corrupt.end());
  EXPECT_EQ(corrupt,
            (std::vector<std::string>{"{broken 35", "{broken 36", "{broken 37", "{broken 38", "{broken 39"}));
  EXPECT_EQ(namesBeside(file, ".unreadable-").size(), 5u);
  EXPECT_NE(read(support() / namesBeside(file, ".unreadable-").back()).find("39"), std::string::npos);
}

}  // namespace
}  // namespace tavik
