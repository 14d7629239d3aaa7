// The data store's profile directory and journal files, on a temporary home.
#include "core/data_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "base/hash.h"
#include "cloud/store_fixture.h"
#include "core/history_merge.h"
#include "core/journal.h"
#include "core/record_json.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

using platform::Path;
using testing::historyEntry;

class DataStoreTest : public testing::StoreTest {
 protected:
  std::string read(const Path& file) { return platform::files::readAll(file).valueOr("<missing>"); }
  void write(const Path& file, const std::string& text) {
    ASSERT_TRUE(platform::files::createDirectories(file.parent_path()).hasValue());
    ASSERT_TRUE(platform::files::atomicReplace(file, text).hasValue());
  }
  std::string line(const TavikHistoryEntry& entry) { return encodeRecord(entry).value() + "\n"; }
  std::vector<TavikHistoryEntry> history() {
    return store->performSync([&] { return store->historyEntries(100); });
  }
  std::vector<std::string> ids(const std::vector<TavikHistoryEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.id);
    return result;
  }
  void append(const TavikHistoryEntry& entry) {
    store->performSync([&] {
      store->withProfileFile(kHistoryFileName,
                             [&](const Path& file) { store->appendHistoryLine(entry, file); });
    });
  }
};

TEST_F(DataStoreTest, UserDirectoryNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"user-42_A", "user-42_A"},
      {"a.b@c d", "a_b_c_d"},
      {"__abc__", "abc"},
      {"@@@", "user"},
      {"", "user"},
      {"用户_甲", "用户_甲"},
      {"e\u0301t\u00e9", "e\u0301t\u00e9"},  // a combining mark is kept
      {"x/../y", "x____y"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(TavikDataStore::userDirectoryName(id), name) << id;
}

TEST_F(DataStoreTest, TheProfileFollowsTheSession) {
  auto where = [&] { return store->performSync([&] { return store->profileFileURL(kHistoryFileName); }); };
  EXPECT_EQ(where(), support() / "history.jsonl");
  signIn("u-1", "a@example.com");
  EXPECT_EQ(where(), support() / "users" / "u-1" / "history.jsonl");
  signIn("local", "l@example.com");
  EXPECT_EQ(where(), support() / "users" / "local" / "history.jsonl") << "never the signed-out profile";
  sessions.clear();
  EXPECT_EQ(where(), support() / "history.jsonl");
}

TEST_F(DataStoreTest, NoTwoAccountsShareAFolderAndEveryFolderStaysWithItsOwner) {
  // A folder from before owner marks, with its owner's history.
  const Path legacy = support() / "users" / "a_b";
  ASSERT_TRUE(platform::files::createDirectories(legacy).hasValue());
  ASSERT_TRUE(platform::files::atomicReplace(legacy / "history.jsonl",
                                             encodeRecord(historyEntry("old", 1)).value() + "\n")
                  .hasValue());
  auto folderOf = [&](const std::string& id) {
    signIn(id, id + "@example.com");
    return store->performSync([&] { return store->profileFileURL(kHistoryFileName); }).parent_path();
  };
  auto own = [](const std::string& base, const std::string& id) {
    return base + "-" + contextTextHash(id).substr(0, 8);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"a_b", "a_b"}, {"a.b", own("a_b", "a.b")},    {"_a", "a"},        {"a", own("a", "a")},
      {"", "user"},   {"user", own("user", "user")}, {"local", "local"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(folderOf(id), support() / "users" / name) << id;
    auto mark = json::parseObject(
        platform::files::readAll(support() / "users" / name / kProfileOwnerFileName).valueOr(""));
    EXPECT_EQ(mark ? json::getString(*mark, "userID") : std::nullopt, id) << "the owner mark of " << name;
  }
  signIn("a_b", "a_b@example.com");
  ASSERT_EQ(history().size(), 1u) << "the old folder stays with the account that used it";
  signIn("a.b", "a.b@example.com");
  EXPECT_TRUE(history().empty()) << "another account sees none of it";
}

TEST_F(DataStoreTest, AppendsCreateTheProfileAndAddOneLineEach) {
  signIn("u.1", "a@example.com");
  Path file = support() / "users" / "u_1" / "history.jsonl";
  EXPECT_FALSE(platform::files::exists(file.parent_path()));
  TavikHistoryEntry first = historyEntry("a", 1);
  first.audioPath = "/tmp/a.wav";
  append(first);
  append(historyEntry("b", 2));
  std::string text = read(file);
  EXPECT_EQ(text, line(first) + line(historyEntry("b", 2)));
  EXPECT_NE(text.find(R"("audioPath":"\/tmp\/a.wav")"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"appName":"","asrProvider":"")"));
}

TEST_F(DataStoreTest, ReadsSkipBrokenAndBlankLinesAndCountFromTheEnd) {
  Path file = support() / "history.jsonl";
  write(file, line(historyEntry("a", 1)) + "\n" + "{\"id\":\"broken\"\n" + line(historyEntry("b", 2)) +
                  "\n\n" + encodeRecord(historyEntry("c", 3)).value());  // the last line lacks its line feed
  auto read = [&](size_t limit) {
    return ids(store->performSync([&] { return store->readHistoryLines(file, limit); }));
  };
  EXPECT_EQ(read(100), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read(0), std::vector<std::string>{});
  // The limit counts the non-blank lines: the last three are the broken one, "b" and "c".
  EXPECT_EQ(read(3), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ids(store->performSync([&] { return store->historyEntries(80); })),
            (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(log.messagesStartingWith("history read profile=local count=3 path=").size(), 1u);
  EXPECT_TRUE(
      store->performSync([&] { return store->readHistoryLines(support() / "none.jsonl", 10); }).empty());
}

// The lines are read from the end of the file: a record longer than a read chunk reads whole, and a run-on
// line past the longest one kept is passed over (and counted) without hiding the records before it.
TEST_F(DataStoreTest, ReadsFromTheEndAcrossChunksAndPastAnOverlongLine) {
  Path file = support() / "history.jsonl";
  TavikHistoryEntry longRecord = historyEntry("long", 2);
  for (int i = 0; i < 20'000; ++i) longRecord.finalText += "语音";  // 120 kB: two read chunks
  write(file, line(historyEntry("a", 1)) + line(longRecord) + std::string(kMaxJournalLineBytes + 10, 'x') +
                  "\n" + line(historyEntry("c", 3)));
  auto read = [&](size_t limit) {
    return ids(store->performSync([&] { return store->readHistoryLines(file, limit); }));
  };
  EXPECT_EQ(read(100), (std::vector<std::string>{"a", "long", "c"}));
  EXPECT_EQ(read(3), (std::vector<std::string>{"long", "c"})) << "the run-on line counts as one";
  EXPECT_EQ(read(1), (std::vector<std::string>{"c"}));
  EXPECT_EQ(store->performSync([&] { return store->readHistoryLines(file, 100); })[1].finalText,
            longRecord.finalText);
}

TEST_F(DataStoreTest, MergingFetchedHistoryAddsOnlyNewIdentifiersInTimeOrder) {
  append(historyEntry("known", 5));
  std::vector<TavikHistoryEntry> fetched = {historyEntry("", 1), historyEntry("known", 2),
                                            historyEntry("new", 30), historyEntry("new", 3),
                                            historyEntry("other", 20)};
  EXPECT_EQ(store->performSync([&] { return store->mergeCloudHistory(fetched); }), 2);
  EXPECT_EQ(ids(store->performSync([&] { return store->readHistoryLines(support() / "history.jsonl", 10); })),
            (std::vector<std::string>{"known", "other", "new"}));
  std::string before = read(support() / "history.jsonl");
  EXPECT_EQ(store->performSync([&] { return store->mergeCloudHistory(fetched); }), 0);
  EXPECT_EQ(read(support() / "history.jsonl"), before);
}

// A correction of a turn's status is one more line after its record: the reader merges it into the record it
// follows (the newest wins; one before the record, or naming a turn the file does not hold, changes nothing),
// and a reader of whole records alone (an older build's, the history merge's) finds no record in it.
TEST_F(DataStoreTest, AStatusCorrectionGoesIntoTheRecordItFollowsAndIsNoRecordOfItsOwn) {
  auto correction = [](const char* id, const char* status) {
    return TavikStatusCorrection{id, status, "paste-not-confirmed", 9};
  };
  const Path file = support() / "history.jsonl";
  store->performSync([&] {
    EXPECT_TRUE(TavikDataStore::appendStatusCorrection(correction("a", "early"), file));
    store->appendHistoryLine(historyEntry("a", 1), file);
    store->appendHistoryLine(historyEntry("b", 2), file);
    EXPECT_TRUE(TavikDataStore::appendStatusCorrection(correction("a", "paste-unverified"), file));
    EXPECT_TRUE(TavikDataStore::appendStatusCorrection(correction("a", "copy-panel"), file));
    EXPECT_TRUE(TavikDataStore::appendStatusCorrection(correction("gone", "copy-panel"), file));
  });
  const auto records = store->performSync([&] { return store->readHistoryLines(file, 100); });
  ASSERT_EQ(ids(records), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(records[0].status, "copy-panel");
  EXPECT_EQ(records[1].status, "pasted");
  EXPECT_EQ(history().front().id, "b") << "the dashboard's list reads the same";
  EXPECT_EQ(history().back().status, "copy-panel");

  const std::string contents = read(file);
  size_t corrections = 0;
  for (size_t start = 0, end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view text(contents.data() + start, end - start);
    if (decodeRecord<TavikStatusCorrection>(text)) {
      ++corrections;
      EXPECT_FALSE(decodeRecord<TavikHistoryEntry>(text)) << text;
    }
  }
  EXPECT_EQ(corrections, 4u);
  // The merge counts only whole records as held: "gone" is named by a correction alone.
  EXPECT_EQ(store->performSync([&] {
    return store->mergeCloudHistory({historyEntry("gone", 3), historyEntry("a", 1)});
  }),
            1);
}

// The merge reads the file a slice at a time while other work appends to it: the identifiers it counts as held
// are those of the file's last lines when it finishes, the lines appended meanwhile first, as for a merge
// begun then. A line that does not decode holds none.
TEST_F(DataStoreTest, AMergeCountsTheLastLinesAsTheFileEndsWhenItFinishes) {
  struct Case {
    const char* name;
    size_t limit;
    std::vector<std::string> appendedMeanwhile;
    std::vector<std::string> fetched;
    std::vector<std::string> taken;
  };
  const std::map<std::string, int64_t> created = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}};
  for (const Case& c : {
           Case{"all lines", 10, {}, {"d", "c", "a", "e", "e", ""}, {"c", "e"}},
           Case{"the last two", 2, {}, {"a", "b", "d"}, {"a", "b"}},
           Case{"an appended line counts first", 2, {"b"}, {"a", "b", "d"}, {"a"}},
           Case{"appended lines fill the window", 1, {"e"}, {"d", "e"}, {"d"}},
       }) {
    SCOPED_TRACE(c.name);
    const Path file = support() / (std::string(c.name) + ".jsonl");
    // "c" stands on a line that does not decode (a record without its other keys).
    write(file, line(historyEntry("a", 1)) + line(historyEntry("b", 2)) + "{\"id\":\"c\"}\n" +
                    line(historyEntry("d", 4)));
    std::vector<TavikHistoryEntry> fetched;
    for (const std::string& id : c.fetched)
      fetched.push_back(historyEntry(id, id.empty() ? 0 : created.at(id)));
    HistoryMerge merge(file, fetched, c.limit);
    merge.readSlice(1);
    for (const std::string& id : c.appendedMeanwhile)
      store->performSync([&] { store->appendHistoryLine(historyEntry(id, created.at(id)), file); });
    EXPECT_EQ(ids(merge.finish()), c.taken);
  }
}

TEST_F(DataStoreTest, AFailedAppendKeepsTheJournalAndIsLogged) {
  append(historyEntry("a", 1));
  std::string before = read(support() / "history.jsonl");
  {
    testing::ScopedWriteFault fault(0);
    append(historyEntry("b", 2));
  }
  EXPECT_EQ(read(support() / "history.jsonl"), before);
  EXPECT_EQ(log.messagesStartingWith("tavik data append failed history.jsonl ").size(), 1u);

  TavikFeedbackEntry feedback;
  feedback.confidence = std::nan("");
  store->performSync(
      [&] { EXPECT_FALSE(store->appendFeedbackLine(feedback, support() / "feedback.jsonl")); });
  EXPECT_FALSE(platform::files::exists(support() / "feedback.jsonl"));
  EXPECT_EQ(log.messagesStartingWith("tavik data append failed feedback.jsonl ").size(), 1u);
}

TEST_F(DataStoreTest, AnAppendCutInsideACharacterIsUndoneAndTheNextOneReads) {
  const Path file = support() / "history.jsonl";
  append(historyEntry("a", 1));
  const std::string before = read(file);
  // The new line's text begins with a three-byte character: fail one byte into it, then on the line's last
  // byte.
  const TavikHistoryEntry cut = historyEntry("b", 2, "语音输入");
  const std::string cutLine = line(cut);
  for (size_t budget : {cutLine.find("语") + 1, cutLine.size() - 1}) {
    SCOPED_TRACE(budget);
    {
      testing::ScopedWriteFault fault(budget);
      append(cut);
    }
    EXPECT_EQ(read(file), before) << "the fragment is cut back";
  }
  EXPECT_EQ(log.messagesStartingWith("tavik data append failed history.jsonl ").size(), 2u);
  append(historyEntry("c", 3));
  EXPECT_EQ(ids(store->performSync([&] { return store->historyEntries(80); })),
            (std::vector<std::string>{"c", "a"}));

  // The first append of a new journal that fails leaves no file behind.
  {
    testing::ScopedWriteFault fault(5);
    store->performSync([&] { store->appendHistoryLine(cut, support() / "users" / "x" / "history.jsonl"); });
  }
  EXPECT_FALSE(platform::files::exists(support() / "users" / "x" / "history.jsonl"));
}

TEST_F(DataStoreTest, ALineCutByACrashHidesOnlyItselfAndTheNextAppendStartsANewLine) {
  const Path file = support() / "history.jsonl";
  // An older writer died in the middle of a character of the last line: the file is no longer UTF-8 and
  // lacks its final line feed.
  const std::string damaged = line(historyEntry("b", 2, "语音"));
  write(file, line(historyEntry("a", 1)) + damaged.substr(0, damaged.find("语") + 2));
  append(historyEntry("c", 3));
  EXPECT_EQ(ids(store->performSync([&] { return store->historyEntries(80); })),
            (std::vector<std::string>{"c", "a"}));
  const std::string text = read(file);
  EXPECT_TRUE(text.ends_with("\n" + line(historyEntry("c", 3)))) << text;
}

// A turn's history record is queued without a wait, possibly behind a long dictionary save: an end of the app
// right after it (the store going away) still writes it. Here the queue's own thread is held busy by a gate that
// opens only once the store is being destroyed, the record queued behind it.
class DataStoreOnThreadsTest : public testing::StoreTest {
 protected:
  DataStoreOnThreadsTest() : StoreTest(testing::realTime()) {}
};

TEST_F(DataStoreOnThreadsTest, AWriteQueuedWithoutAWaitReachesTheDiskWhenTheStoreGoesAway) {
  signIn("u", "a@example.com");
  const Path file = TavikDataStore::profileFile("u", kHistoryFileName);
  std::atomic<bool> started{false};
  std::atomic<bool> open{false};
  store->queue().async([&] {
    started = true;
    while (!open) std::this_thread::yield();
  });
  while (!started) std::this_thread::yield();
  store->queue().async(
      [entry = historyEntry("last-turn", 1), file] { TavikDataStore::appendHistoryLine(entry, file); });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the destructor has begun by then
    open = true;
  });
  std::weak_ptr<TavikDataStore> gone = store;
  store.reset();
  opener.join();
  EXPECT_TRUE(gone.expired());
  EXPECT_NE(platform::files::readAll(file).valueOr("").find("last-turn"), std::string::npos)
      << "the queued record was dropped";
}

TEST_F(DataStoreTest, DashboardStatsCountTheLastTwoThousandLines) {
  std::string lines;
  for (int i = 0; i < 2001; ++i) {
    TavikHistoryEntry entry = historyEntry("h" + std::to_string(i), 1);
    entry.finalChars = i == 0 ? 1000 : 1;
    lines += line(entry);
  }
  write(support() / "history.jsonl", lines);
  TavikFeedbackEntry feedback;
  write(support() / "feedback.jsonl",
        encodeRecord(feedback).value() + "\n" + encodeRecord(feedback).value() + "\n");
  write(support() / "dictionary.json",
        TavikDataStore::DictionaryFile{{TavikDictionaryTerm{"词条", "manual", std::nullopt, 1, 1, 1}}, {}}
            .encode()
            .value());
  auto stats = store->performSync([&] { return store->dashboardStats(); });
  EXPECT_EQ(stats.turnCount, 2000);
  EXPECT_EQ(stats.totalChars, 2000);
  EXPECT_EQ(stats.feedbackCount, 2);
  EXPECT_EQ(stats.dictionaryCount, 1);
  EXPECT_EQ(stats.dailyUsage.size(), 7u);
}

TEST_F(DataStoreTest, AccountStatusText) {
  EXPECT_EQ(store->accountStatusText(), "未登录。请先登录或注册，登录后才能使用语音输入。");
  signIn("u", "me@example.com");
  EXPECT_EQ(store->accountStatusText(), "已登录 me@example.com。你的词典、历史和反馈会按这个账号独立保存。");
}

}  // namespace
}  // namespace tavik
