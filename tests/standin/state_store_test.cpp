// The stand-in's durable state: the journal read back after a kill (a torn last line dropped, a damaged one
// refused), the snapshot folding the journal in, temporary files of a killed process removed, owner-only
// files, and the service restoring exactly what it acknowledged.
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/files.h"
#include "standin/service.h"
#include "standin/state_store.h"
#include "support/kept_files.h"

namespace tavik {
namespace {

using standin::StateStore;

class StateStoreTest : public ::testing::Test {
 protected:
  platform::Path folder_ = platform::files::makeTemporaryDirectory("state-store").value();
  platform::Path file_ = folder_ / "state.json";
  platform::Path journal_ = folder_ / "state.json.journal";

  ~StateStoreTest() override { (void)platform::files::remove(folder_); }

  std::unique_ptr<StateStore> open(StateStore::Contents& contents) {
    auto store = StateStore::open(file_, contents);
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
  }
};

TEST_F(StateStoreTest, AJournalCutByAKillKeepsEveryWholeLineAndADamagedOneIsRefused) {
  ASSERT_TRUE(platform::files::atomicReplace(
      journal_, "{\"op\":\"a\",\"seq\":1}\n{\"op\":\"b\",\"seq\":2}\n\n{\"op\":\"c\",\"se", 0644));
  ASSERT_TRUE(platform::files::atomicReplace(folder_ / ".state.json.tmp-x1Y2z3", "left by a kill"));
  ASSERT_TRUE(platform::files::atomicReplace(folder_ / ".state.json.journal.tmp-a1B2c3", "left by a kill"));
  ASSERT_TRUE(platform::files::atomicReplace(folder_ / "other.json", "kept"));
  {
    StateStore::Contents contents;
    auto store = open(contents);
    ASSERT_TRUE(store);
    EXPECT_FALSE(contents.snapshot);
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[1]["op"], "b");
    EXPECT_EQ(platform::files::permissions(journal_).value(), 0600u);
    EXPECT_FALSE(platform::files::exists(folder_ / ".state.json.tmp-x1Y2z3"));
    EXPECT_FALSE(platform::files::exists(folder_ / ".state.json.journal.tmp-a1B2c3"));
    EXPECT_TRUE(platform::files::exists(folder_ / "other.json"));
    // Not started: nothing is folded in, the journal stays as it was.
  }

  ASSERT_TRUE(platform::files::atomicReplace(journal_, "{\"op\":\"a\",\"seq\":1}\nnot json\n{\"seq\":3}\n"));
  StateStore::Contents contents;
  auto damaged = StateStore::open(file_, contents);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message.find("damaged at line 2"), std::string::npos);
  EXPECT_EQ(platform::files::readAll(journal_).value(), "{\"op\":\"a\",\"seq\":1}\nnot json\n{\"seq\":3}\n")
      << "never overwritten";
}

// Something other than a regular file at the snapshot's or the journal's path (a FIFO, a folder, a link) is
// refused with an error, never read through or waited on: a FIFO used to hold the start for ever. Each try
// runs in a child, bounded.
TEST_F(StateStoreTest, APathThatIsNotARegularFileIsRefusedNotWaitedOn) {
  for (const platform::Path& path : {file_, journal_}) {
    for (testing::OtherKind kind : testing::allOtherKinds()) {
      SCOPED_TRACE(path.filename().string() + " " + ::testing::PrintToString(kind));
      (void)platform::files::remove(file_);
      (void)platform::files::remove(journal_);
      const platform::Path elsewhere = folder_ / "elsewhere.json";
      ASSERT_TRUE(testing::makeOtherKind(path, kind, elsewhere, "{\"seq\":1}\n"));
      EXPECT_TRUE(testing::finishesInAChild(
          [&] {
            StateStore::Contents contents;
            auto store = StateStore::open(file_, contents);
            if (store || !platform::files::isNotARegularFile(store.error())) ::_exit(1);
          },
          10));
      EXPECT_TRUE(testing::stillOtherKind(path, kind, elsewhere));
    }
  }
}

TEST_F(StateStoreTest, TheSnapshotFoldsTheJournalInAndEntriesAfterItAreReplayed) {
  json::Json state = json::Json::array();
  {
    StateStore::Contents contents;
    auto store = open(contents);
    ASSERT_TRUE(store);
    StateStore* raw = store.get();
    std::mutex mutex;
    store->start([&] {
      std::lock_guard lock(mutex);
      return std::make_pair(json::Json{{"items", state}}, raw->lastSequence());
    });
    for (int i = 1; i <= 3; ++i) {
      std::unique_lock lock(mutex);
      state.push_back(i);
      uint64_t sequence = store->append({{"op", "add"}, {"value", i}});
      lock.unlock();
      ASSERT_TRUE(store->waitDurable(sequence));
      EXPECT_NE(platform::files::readAll(journal_).value().find("\"value\":" + std::to_string(i)),
                std::string::npos)
          << "on disk before it is acknowledged";
    }
  }  // the store's end writes the last snapshot
  json::Json snapshot = json::parse(platform::files::readAll(file_).value()).value();
  EXPECT_EQ(snapshot["items"], json::Json::array({1, 2, 3}));
  EXPECT_EQ(snapshot["journalSequence"], 3);
  EXPECT_EQ(platform::files::readAll(journal_).value(), "") << "folded in";
  EXPECT_EQ(platform::files::permissions(file_).value(), 0600u);

  // A journal entry after the snapshot (the process was killed before the next one) is replayed; one the
  // snapshot already holds (killed between the snapshot and the journal's rewrite) is not.
  ASSERT_TRUE(platform::files::atomicReplace(journal_,
                                             "{\"op\":\"add\",\"seq\":3,\"value\":3}\n"
                                             "{\"op\":\"add\",\"seq\":4,\"value\":4}\n"));
  StateStore::Contents contents;
  auto store = open(contents);
  ASSERT_TRUE(store);
  ASSERT_EQ(contents.entries.size(), 1u);
  EXPECT_EQ(contents.entries[0]["value"], 4);
  EXPECT_EQ(store->append({{"op", "add"}, {"value", 5}}), 5u);
}

// scripts/run starts a stand-in on the home's state before the app learns it is a duplicate: that second
// stand-in folded the first one's journal and replaced it under it, and what the first acknowledged next
// went to a removed file, lost at a kill.
TEST_F(StateStoreTest, AStateKeptByAnotherStandinIsLeftToIt) {
  // The first keeps the state (not started: it folds nothing in meanwhile), an entry in its journal and a
  // snapshot of its being written.
  StateStore::Contents kept;
  auto first = open(kept);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->waitDurable(first->append({{"op", "a"}})));
  ASSERT_TRUE(platform::files::atomicReplace(folder_ / ".state.json.tmp-x1Y2z3", "being written"));
  auto files = [&] {
    return platform::files::readAll(journal_).valueOr("") + "|" +
           platform::files::readAll(file_).valueOr("") + "|" +
           platform::files::readAll(folder_ / ".state.json.tmp-x1Y2z3").valueOr("");
  };
  const std::string before = files();

  StateStore::Contents contents;
  auto second = StateStore::open(file_, contents);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, StateStore::kKeptElsewhere) << second.error().message;
  // A second stand-in serves a state of its own and keeps it nowhere.
  standin::Service::Options options;
  options.stateFile = file_;
  options.passwordHashIterations = 1000;
  std::vector<std::string> logged;
  options.log = [&](const std::string& line) { logged.push_back(line); };
  {
    auto service = standin::Service::create(options);
    ASSERT_TRUE(service) << service.error().message;
    (*service)->createAccount("second@k.cn", "secret1");
  }
  EXPECT_EQ(files(), before) << "touched by the second";
  EXPECT_EQ(logged, std::vector<std::string>{"the state " + file_.string() +
                                             " is kept by another stand-in; this one keeps nothing"});

  ASSERT_TRUE(first->waitDurable(first->append({{"op", "b"}})));
  EXPECT_NE(platform::files::readAll(journal_).valueOr("").find("\"op\":\"b\""), std::string::npos)
      << "acknowledged into the journal on disk";
  first.reset();
  EXPECT_TRUE(open(contents)) << "free once the first is gone";
}

// What a kill at any moment leaves is copied while the service runs: the journal first, then the snapshot
// (a snapshot written in between only includes more). The copy comes back as the live state.
TEST_F(StateStoreTest, TheServiceComesBackFromAKillWithWhatItAcknowledged) {
  standin::Service::Options options;
  options.stateFile = file_;
  options.passwordHashIterations = 1000;
  auto service = standin::Service::create(options).value();
  auto post = [&](const std::string& path, const std::string& token, const json::Json& body) {
    platform::ServiceRequest request;
    request.method = "POST";
    request.url = platform::URL::parse("http://127.0.0.1" + path).value();
    request.headers.set("Authorization", "Bearer " + token);
    request.headers.set("Content-Type", "application/json");
    request.body = json::encode(body);
    return service->handle(request).statusCode;
  };
  json::Json term = {
      {"count", 1}, {"createdAtMs", 1}, {"source", "manual"}, {"term", "Tavik"}, {"updatedAtMs", 1}};
  std::string gone = service->createAccount("gone@k.cn", "secret1")["token"];
  ASSERT_EQ(post("/api/v1/account/terms", gone, term), 200);
  service->reset();
  std::string token = service->createAccount("kept@k.cn", "secret1")["token"];
  ASSERT_EQ(post("/api/v1/account/terms", token, term), 200);
  term["count"] = 2;
  ASSERT_EQ(post("/api/v1/account/terms", token, term), 200);

  platform::Path copy = folder_ / "copy";
  ASSERT_TRUE(platform::files::createDirectories(copy));
  ASSERT_TRUE(platform::files::copy(journal_, copy / "state.json.journal"));
  if (platform::files::exists(file_)) {
    ASSERT_TRUE(platform::files::copy(file_, copy / "state.json"));
  }
  options.stateFile = copy / "state.json";
  auto restored = standin::Service::create(options).value();
  json::Json live = service->snapshot();
  json::Json back = restored->snapshot();
  for (const char* key : {"accounts", "tokens", "terms", "history", "learning", "backCases"})
    EXPECT_EQ(back[key], live[key]) << key;
  EXPECT_EQ(back["accounts"].size(), 1u);
  EXPECT_EQ(back["terms"].begin()->at(0)["count"], 2);
}

}  // namespace
}  // namespace tavik
