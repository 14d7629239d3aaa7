// The sign-in hand-over: local-profile migration, the refresh of terms and history, the full upload.
#include <gtest/gtest.h>

#include <map>

#include "cloud/store_fixture.h"
#include "core/record_json.h"

namespace tavik {
namespace {

using platform::Path;
using platform::ServiceReply;
using testing::historyEntry;
using testing::testSession;

std::string historyBody(const std::vector<TavikHistoryEntry>& entries) {
  json::Json list = json::Json::array();
  for (const auto& entry : entries) list.push_back(entry.toJSON());
  return json::encode(json::Json{{"entries", list}});
}

std::string termsBody(const std::vector<TavikDictionaryTerm>& terms) {
  json::Json list = json::Json::array();
  for (const auto& term : terms) list.push_back(term.toJSON());
  return json::encode(json::Json{{"terms", list}});
}

class ProfileSyncTest : public testing::StoreTest {
 protected:
  void enableMigration() {
    Path marker = home.path() / ".brix-voice-input" / "enable-local-profile-migration";
    ASSERT_TRUE(platform::files::createDirectories(marker.parent_path()).hasValue());
    ASSERT_TRUE(platform::files::atomicReplace(marker, "").hasValue());
  }
  // Signs in and runs the hand-over to its end; true when the completion ran.
  bool signInAndHandOver(const std::string& userID, const std::string& email) {
    signIn(userID, email);
    bool completed = false;
    store->handleSignIn({}, [&] { completed = true; });
    sim::runUntilIdle();
    return completed;
  }
  std::vector<std::string> historyIDs(const Path& file) {
    std::vector<std::string> ids;
    for (const auto& entry : store->performSync([&] { return store->readHistoryLines(file, 1000); })) {
      ids.push_back(entry.id);
    }
    return ids;
  }
  void appendLocal(const TavikHistoryEntry& entry) {
    store->performSync([&] { store->appendHistoryLine(entry, support() / "history.jsonl"); });
  }
  Path userFile(const std::string& userID, const char* name) { return support() / "users" / userID / name; }
};

TEST_F(ProfileSyncTest, WithoutTheMarkerTheSignInStillRefreshesTermsAndHistory) {
  service->replyJSON("/api/v1/account/terms", 200,
                     termsBody({TavikDictionaryTerm{"云端词条", "sync", std::nullopt, 2, 1, 2}}));
  service->replyJSON("/api/v1/account/history/items", 200, historyBody({historyEntry("c1", 10)}));
  appendLocal(historyEntry("local-1", 5));
  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));

  EXPECT_EQ(log.messagesStartingWith("local profile migration skipped for authenticated login").size(), 1u);
  EXPECT_EQ(historyIDs(userFile("u1", "history.jsonl")), std::vector<std::string>{"c1"});
  auto fetches = service->requests("/api/v1/account/history/items");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].method, "GET");
  EXPECT_EQ(fetches[0].url.percentEncodedQuery(), "limit=500");
  EXPECT_EQ(fetches[0].headers.value("Authorization"), "Bearer token-a@example.com");
  auto terms = store->performSync([&] { return store->loadDictionary(); }).terms;
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].term, "云端词条");
  EXPECT_EQ(log.messagesStartingWith("cloud dictionary refreshed terms=1 user=a@example.com").size(), 1u);
  EXPECT_EQ(log.messagesStartingWith("cloud history refreshed entries=1 merged=1 user=a@example.com").size(),
            1u);
  // No upload without the migration.
  EXPECT_TRUE(service->requests("/api/v1/account/learning/items").empty());
}

TEST_F(ProfileSyncTest, FailedFetchesAreLoggedAndTheCompletionStillRuns) {
  service->replyJSON("/api/v1/account/terms", 500, R"({"error":"词典服务不可用"})");
  service->replyJSON("/api/v1/account/history/items", 200, R"({"items":[]})");
  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));
  EXPECT_EQ(log.messagesStartingWith("cloud dictionary refresh failed 词典服务不可用").size(), 1u);
  EXPECT_EQ(log.messagesStartingWith("cloud history refresh failed ").size(), 1u);
}

TEST_F(ProfileSyncTest, AnEmptyTermListLeavesTheDictionaryUntouched) {
  service->replyJSON("/api/v1/account/terms", 200, R"({"terms":[]})");
  service->replyJSON("/api/v1/account/history/items", 200, R"({"entries":[]})");
  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));
  EXPECT_EQ(log.messagesStartingWith("cloud dictionary refreshed terms=0 user=a@example.com").size(), 1u);
  EXPECT_FALSE(platform::files::exists(userFile("u1", "dictionary.json")));
}

TEST_F(ProfileSyncTest, TheMigrationMergesLocalHistoryOnceAndUploadsTheProfile) {
  enableMigration();
  service->replyJSON("/api/v1/account/history/items", 200, R"({"entries":[]})");
  service->replyJSON("/api/v1/account/terms", 200, R"({"terms":[]})");
  appendLocal(historyEntry("l2", 20));
  appendLocal(historyEntry("l1", 10));
  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));
  EXPECT_EQ(historyIDs(userFile("u1", "history.jsonl")), (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(log.messagesStartingWith("local history merged into authenticated profile source=").size(), 1u);
  EXPECT_NE(log.messagesStartingWith("local history merged")[0].find(" merged=2 sourceCount=2"),
            std::string::npos);
  EXPECT_EQ(log.messagesStartingWith("cloud full sync queued user=a@example.com terms=0 history=2 feedback=0")
                .size(),
            1u);
  EXPECT_EQ(service->requests("/api/v1/account/history/items").size(), 3u);  // two uploads and the fetch
  EXPECT_EQ(historyIDs(support() / "history.jsonl"), (std::vector<std::string>{"l2", "l1"}));  // source kept

  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));
  EXPECT_NE(log.messagesStartingWith("local history merged")[1].find(" merged=0 sourceCount=2"),
            std::string::npos);
}

TEST_F(ProfileSyncTest, TheMigrationWithoutLocalHistoryStillUploads) {
  enableMigration();
  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));
  EXPECT_TRUE(log.messagesStartingWith("local history merged").empty());
  EXPECT_EQ(log.messagesStartingWith("cloud full sync queued user=a@example.com terms=0 history=0 feedback=0")
                .size(),
            1u);
}

TEST_F(ProfileSyncTest, TheFullUploadKeepsOnlyAFewRequestsInFlight) {
  enableMigration();
  for (int i = 0; i < 30; ++i) appendLocal(historyEntry("h" + std::to_string(i), i));
  service->setResponder([](const platform::ServiceRequest&) {
    ServiceReply reply = ServiceReply::json(200, R"({"entries":[],"terms":[]})");
    reply.delayBeforeHead = 1;
    return reply;
  });
  EXPECT_TRUE(signInAndHandOver("u1", "a@example.com"));
  auto uploads = mac.network().exchanges("/api/v1/account/history/items");
  std::map<double, int> startedAt;
  int posted = 0;
  for (const auto& exchange : uploads) {
    if (exchange.request.method != "POST") continue;
    ++posted;
    EXPECT_EQ(exchange.statusCode, 200);
    int overlapping = 0;
    for (const auto& other : uploads) {
      if (other.request.method == "POST" && other.startTime <= exchange.startTime &&
          other.endTime > exchange.startTime) {
        ++overlapping;
      }
    }
    EXPECT_LE(overlapping, static_cast<int>(TavikDataStore::kMaxFullSyncUploadsInFlight));
  }
  EXPECT_EQ(posted, 30);
}

TEST_F(ProfileSyncTest, AFetchThatReturnsAfterAnAccountSwitchIsDropped) {
  TavikDictionaryTerm aliceTerm;
  aliceTerm.term = "甲的词条";
  aliceTerm.source = "sync";
  aliceTerm.count = 1;
  const std::string terms = termsBody({aliceTerm});
  const std::string history = historyBody({historyEntry("a-turn", 1)});
  service->setResponder([terms, history](const platform::ServiceRequest& request) {
    ServiceReply reply =
        ServiceReply::json(200, request.url.path() == "/api/v1/account/terms" ? terms : history);
    reply.delayBeforeHead = 2;
    return reply;
  });
  signIn("alice", "alice@example.com");
  bool completed = false;
  store->handleSignIn({}, [&] { completed = true; });
  sim::runFor(1);
  signIn("bob", "bob@example.com");  // Alice signed out and Bob signed in while her fetches ran
  sim::runUntilIdle();
  EXPECT_TRUE(completed);
  EXPECT_FALSE(platform::files::exists(userFile("bob", "history.jsonl")));
  EXPECT_FALSE(platform::files::exists(userFile("bob", "dictionary.json")));
  EXPECT_FALSE(platform::files::exists(userFile("alice", "history.jsonl")));
  EXPECT_EQ(log.messagesStartingWith(
                   "cloud dictionary refresh dropped account changed terms=1 user=alice@example.com")
                .size(),
            1u);
  EXPECT_EQ(log.messagesStartingWith(
                   "cloud history refresh dropped account changed entries=1 user=alice@example.com")
                .size(),
            1u);
}

TEST_F(ProfileSyncTest, TheStartUpRefreshRunsWhenASessionExists) {
  service->replyJSON("/api/v1/account/history/items", 200, historyBody({historyEntry("c", 1)}));
  service->replyJSON("/api/v1/account/terms", 200, R"({"terms":[]})");
  signIn("u1", "a@example.com");
  makeStore();
  sim::runUntilIdle();
  EXPECT_TRUE(mac.network().exchanges().empty()) << "making the store sent a request";
  store->startRefresh();
  sim::runUntilIdle();
  EXPECT_EQ(historyIDs(userFile("u1", "history.jsonl")), std::vector<std::string>{"c"});
}

// The start-up refresh's merge reads the account's history file, years of turns: never on the main thread,
// and never holding the store's queue (where the main thread's own reads wait) for more than a slice of it.
// The results are those of a merge begun when the fetch answered, turns appended meanwhile included, and a
// merge under way when the app quits (the store goes) still reaches the file.
TEST_F(ProfileSyncTest, TheHistoryRefreshMergesOnTheStoresQueueASliceAtATime) {
  signIn("u1", "a@example.com");
  const Path file = userFile("u1", "history.jsonl");
  std::string lines;
  for (int i = 0; i < 3000; ++i)
    lines += encodeRecord(historyEntry("h" + std::to_string(i), i)).value() + "\n";
  ASSERT_TRUE(platform::files::createDirectories(file.parent_path()).hasValue());
  ASSERT_TRUE(platform::files::atomicReplace(file, lines).hasValue());
  ASSERT_GT(lines.size(), 4 * TavikDataStore::kHistoryMergeSliceBytes);
  // "h2" lies near the start of the file: the merge reads all of it.
  const std::vector<TavikHistoryEntry> fetched = {historyEntry("h2", 2), historyEntry("new-1", 5000),
                                                  historyEntry("h2999", 2999), historyEntry("new-2", 4000)};
  std::optional<bool> done;
  store->historyRefreshCompleted(fetched, testSession("u1", "a@example.com"), [&](bool ok) { done = ok; });
  EXPECT_FALSE(done.has_value()) << "the refresh returned before the merge";
  EXPECT_EQ(platform::files::size(file).value(), lines.size()) << "nothing merged yet";
  // A turn the user finishes meanwhile, one the account also holds, runs between two slices of the merge.
  bool mergedBeforeTheTurn = true;
  store->queue().async([&] {
    mergedBeforeTheTurn = done.has_value();
    store->appendHistoryLine(historyEntry("new-2", 4000), file);
  });
  sim::runUntilIdle();
  EXPECT_FALSE(mergedBeforeTheTurn) << "the merge held the queue for the whole file";
  EXPECT_EQ(done, true);
  std::vector<std::string> tail = historyIDs(file);
  tail.erase(tail.begin(), tail.end() - 3);
  EXPECT_EQ(tail, (std::vector<std::string>{"h2999", "new-2", "new-1"}));
  EXPECT_EQ(log.messagesStartingWith("cloud history refreshed entries=4 merged=1 user=a@example.com").size(),
            1u);

  // The app quits while a merge is under way: the store finishes it as it goes.
  store->historyRefreshCompleted(std::vector{historyEntry("new-3", 6000)}, testSession("u1", "a@example.com"),
                                 nullptr);
  store.reset();
  const std::string merged = platform::files::readAll(file).value();
  EXPECT_NE(merged.find("\"id\":\"new-3\""), std::string::npos);
}

}  // namespace
}  // namespace tavik
