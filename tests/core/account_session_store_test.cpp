#include "core/account_session_store.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AccountSessionStoreTest : public ::testing::Test {
 protected:
  AccountSessionStoreTest() { setPlainLogPathForTesting(home.path() / "plain.log"); }
  ~AccountSessionStoreTest() override { setPlainLogPathForTesting({}); }

  std::string plainLog() const { return platform::files::readAll(home.path() / "plain.log").valueOr(""); }
  void clearPlainLog() const { (void)platform::files::remove(home.path() / "plain.log"); }
  void writeSessionFile(const std::string& contents) const {
    const platform::Path path = TavikAccountSessionStore::sessionFilePath();
    ASSERT_TRUE(platform::files::createDirectories(path.parent_path()));
    ASSERT_TRUE(platform::files::atomicReplace(path, contents));
  }

  testing::TemporaryHome home;
  const TavikAccountSession session{"user-42", "li@example.com", "google", "tok/en", 1767225600123};
};

TEST_F(AccountSessionStoreTest, SavedSessionIsReadByTheNextProcess) {
  TavikAccountSessionStore first;
  first.save(session);
  EXPECT_THAT(plainLog(), HasSubstr(" account session disk saved email=li@example.com\n"));

  const platform::Path path = TavikAccountSessionStore::sessionFilePath();
  EXPECT_EQ(path, home.path() / "Library/Application Support/Tavik/account-session.json");
  EXPECT_EQ(platform::files::readAll(path).valueOr(""),
            R"({"createdAtMs":1767225600123,"email":"li@example.com","provider":"google","token":"tok\/en",)"
            R"("userID":"user-42"})");
  // The token is in plain text: the file is the user's alone.
  EXPECT_EQ(platform::files::permissions(path).valueOr(0), 0600u);

  TavikAccountSessionStore second;  // a new process
  EXPECT_EQ(second.currentSession(), session);
  EXPECT_THAT(plainLog(), HasSubstr(" account session disk loaded email=li@example.com\n"));

  second.clear();
  EXPECT_FALSE(platform::files::exists(path));
  EXPECT_THAT(plainLog(), HasSubstr(" account session disk deleted\n"));
  EXPECT_EQ(TavikAccountSessionStore().currentSession(), std::nullopt);
}

TEST_F(AccountSessionStoreTest, AnOlderReadableFileBecomesPrivateOnSave) {
  writeSessionFile("{}");
  ASSERT_TRUE(platform::files::setPermissions(TavikAccountSessionStore::sessionFilePath(), 0644));
  TavikAccountSessionStore().save(session);
  EXPECT_EQ(platform::files::permissions(TavikAccountSessionStore::sessionFilePath()).valueOr(0), 0600u);
}

TEST_F(AccountSessionStoreTest, FileIsReadOncePerProcess) {
  TavikAccountSessionStore store;
  EXPECT_EQ(store.currentSession(), std::nullopt);
  EXPECT_THAT(plainLog(), HasSubstr(" account session disk load empty reason=No such file or directory\n"));
  clearPlainLog();
  writeSessionFile(json::encode(session.toJSON()));
  EXPECT_EQ(store.currentSession(), std::nullopt);  // written by another process meanwhile: not seen
  EXPECT_EQ(plainLog(), "");
}

TEST_F(AccountSessionStoreTest, UnusableFilesGiveNoSession) {
  struct Row {
    const char* name;
    std::string contents;
    std::string logLine;
  } rows[] = {
      {"empty token", R"({"userID":"u","email":"a@b.c","provider":"email","token":"","createdAtMs":1})",
       " account session metadata has no token; login required email=a@b.c\n"},
      {"blank token", R"({"userID":"u","email":"a@b.c","provider":"email","token":" \t\n","createdAtMs":1})",
       " account session metadata has no token; login required email=a@b.c\n"},
      {"no token", R"({"userID":"u","email":"a@b.c","provider":"email","createdAtMs":1})",
       " account session metadata has no token; login required email=a@b.c\n"},
      {"no provider", R"({"userID":"u","email":"a@b.c","token":"t","createdAtMs":1})",
       " account session disk decode failed\n"},
      {"time as text", R"({"userID":"u","email":"a@b.c","provider":"p","token":"t","createdAtMs":"1"})",
       " account session disk decode failed\n"},
      {"not JSON", "userID=u", " account session disk decode failed\n"},
  };
  for (const Row& row : rows) {
    clearPlainLog();
    writeSessionFile(row.contents);
    EXPECT_EQ(TavikAccountSessionStore().currentSession(), std::nullopt) << row.name;
    EXPECT_THAT(plainLog(), HasSubstr(row.logLine)) << row.name;
    // The file is never rewritten because of what was read.
    EXPECT_EQ(platform::files::readAll(TavikAccountSessionStore::sessionFilePath()).valueOr(""),
              row.contents);
  }
}

TEST_F(AccountSessionStoreTest, AdditionalKeysAreIgnored) {
  writeSessionFile(
      R"({"userID":"user-42","email":"li@example.com","provider":"google","token":"tok/en","createdAtMs":1767225600123,"plan":"pro"})");
  EXPECT_EQ(TavikAccountSessionStore().currentSession(), session);
}

TEST_F(AccountSessionStoreTest, MemoryKeepsTheSessionWhenTheWriteFails) {
  // A file where the folder should be: the directory cannot be created.
  ASSERT_TRUE(platform::files::createDirectories(home.path() / "Library"));
  ASSERT_TRUE(platform::files::append(home.path() / "Library" / "Application Support", "x"));
  TavikAccountSessionStore store;
  store.save(session);
  EXPECT_THAT(plainLog(), HasSubstr(" account session disk save failed "));
  EXPECT_EQ(store.currentSession(), session);
  EXPECT_THAT(plainLog(), Not(HasSubstr("disk load")));
}

TEST_F(AccountSessionStoreTest, ClearWithoutAFileIsSilent) {
  TavikAccountSessionStore store;
  store.clear();
  EXPECT_EQ(store.currentSession(), std::nullopt);
  EXPECT_EQ(plainLog(), "");
}

TEST_F(AccountSessionStoreTest, SignOutRemovesEveryCopyOfTheToken) {
  // A save killed before its rename left its temporary copy behind.
  writeSessionFile("{}");
  const platform::Path folder = TavikAccountSessionStore::sessionFilePath().parent_path();
  const platform::Path leftover = folder / ".account-session.json.tmp-Q1w2E3";
  ASSERT_TRUE(platform::files::append(leftover, R"({"token":"tok\/en"})"));
  TavikAccountSessionStore store;
  store.save(session);
  EXPECT_FALSE(platform::files::exists(leftover)) << "the next save removes it";

  ASSERT_TRUE(platform::files::append(leftover, R"({"token":"tok\/en"})"));
  store.clear();
  auto entries = platform::files::list(folder);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty()) << entries->front().path;
}

TEST_F(AccountSessionStoreTest, ThePublishedSessionFollowsLoadSaveAndClear) {
  writeSessionFile(
      R"({"createdAtMs":1767225600123,"email":"li@example.com","provider":"google","token":"tok/en",)"
      R"("userID":"user-42"})");
  TavikAccountSessionStore store;
  EXPECT_FALSE(store.publishedSession().loaded);
  EXPECT_EQ(store.currentSession(), session);
  ASSERT_TRUE(store.publishedSession().loaded);
  ASSERT_TRUE(store.publishedSession().session);
  EXPECT_EQ(*store.publishedSession().session, session);

  TavikAccountSession other = session;
  other.email = "zqv@example.com";
  store.save(other);
  EXPECT_EQ(store.publishedSession().session->email, "zqv@example.com");
  store.clear();
  EXPECT_TRUE(store.publishedSession().loaded);
  EXPECT_FALSE(store.publishedSession().session);
}

TEST_F(AccountSessionStoreTest, OnlyARefusalOfTheSignedInTokenSignsOut) {
  TavikAccountSessionStore store;
  store.save(session);
  TavikAccountSession next = session;
  next.token = "new-token";
  store.save(next);
  // A late 401 to a request of the earlier session, an empty token: nothing changes.
  EXPECT_FALSE(store.rejectToken(session.token, "请先登录 Tavik。"));
  EXPECT_FALSE(store.rejectToken("", "请先登录 Tavik。"));
  EXPECT_EQ(store.currentSession(), next);

  EXPECT_TRUE(store.rejectToken("new-token", "请先登录 Tavik。"));
  EXPECT_EQ(store.currentSession(), std::nullopt);
  EXPECT_FALSE(platform::files::exists(TavikAccountSessionStore::sessionFilePath()));
  EXPECT_EQ(TavikAccountSessionStore().currentSession(), std::nullopt) << "the next process is signed out";
  EXPECT_THAT(plainLog(),
              HasSubstr(" account session rejected by service; signed out email=li@example.com\n"));
  EXPECT_FALSE(store.rejectToken("new-token", "请先登录 Tavik。")) << "signed out once";
}

// What may come between an e-mail sign-in's start and its answer, and whether the answer still acts: a newer
// attempt, a saved sign-in and a sign-out by the user end it; the service ending the session (a 401) does not,
// since signing in again is how the user answers that.
TEST_F(AccountSessionStoreTest, ASignInsAnswerActsUntilTheUserMovesOn) {
  struct Case {
    const char* between;
    std::function<void(TavikAccountSessionStore&)> act;
    bool stillActs;
  };
  const Case cases[] = {
      {"nothing", [](TavikAccountSessionStore&) {}, true},
      {"another sign-in started", [](TavikAccountSessionStore& s) { s.beginSignIn(); }, false},
      {"a sign-in saved", [this](TavikAccountSessionStore& s) { s.save(session); }, false},
      {"a sign-out", [](TavikAccountSessionStore& s) { s.clear(); }, false},
      {"the service refused the session",
       [this](TavikAccountSessionStore& s) { s.rejectToken(session.token, "请先登录 Tavik。"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    TavikAccountSessionStore store;
    store.save(session);
    const uint64_t ticket = store.beginSignIn();
    c.act(store);
    EXPECT_EQ(store.isNewestSignIn(ticket), c.stillActs);
  }
}

}  // namespace
}  // namespace tavik
