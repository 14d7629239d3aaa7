// History uploads owed before they are sent, on a data store whose cloud client reaches a fake service under
// virtual time: the owed file takes each acknowledgement as it comes (a long send cut halfway owes only what
// was not acknowledged), one turn's statuses go one at a time and the newest settles the turn, a line that does
// not decode is kept, a file that is no file is never replaced, and an owed line the disk refuses is kept,
// sent all the same, set aside at the quit and written at the next launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cloud/store_fixture.h"
#include "core/history_set_aside.h"
#include "core/record_json.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

using platform::Path;
using testing::historyEntry;

constexpr const char* kUser = "u1";
constexpr const char* kEmail = "a@example.com";

TavikHistoryEntry withStatus(TavikHistoryEntry entry, std::string status) {
  entry.status = std::move(status);
  return entry;
}

class OwedUploadsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    signIn(kUser, kEmail);
  }
  Path owedFile() { return TavikDataStore::profileFile(kUser, kOwedUploadsFileName); }
  std::vector<OwedHistoryUpload> owe(const std::vector<TavikHistoryEntry>& entries) {
    return store->performSync([&] { return store->oweHistoryUploads(kUser, entries); });
  }
  OwedHistoryUpload owe(const TavikHistoryEntry& entry) { return owe(std::vector{entry}).front(); }
  // "<id>:<status>" of each record the file still owes.
  std::vector<std::string> owed() {
    std::vector<std::string> records;
    for (const TavikHistoryEntry& entry :
         store->performSync([&] { return store->owedUploadsIn(owedFile()); }))
      records.push_back(entry.id + ":" + entry.status);
    return records;
  }
  // An upload the test ends itself: its start noted as "<id>:<status>".
  TavikAccountSyncClient::RecordUpload held(const OwedHistoryUpload& owed) {
    return [this, entry = owed.entry()](std::function<void(bool)> finished) {
      started.push_back(entry.id + ":" + entry.status);
      ends.push_back(std::move(finished));
    };
  }
  void send(const OwedHistoryUpload& owed) {
    store->sendOwedUpload(owed, held(owed), [this](bool acknowledged) { heard.push_back(acknowledged); });
  }
  // The ids of the history records the service was sent.
  std::multiset<std::string> postedIDs() {
    std::multiset<std::string> ids;
    for (const platform::ServiceRequest& request : service->requests("/api/v1/account/history/items")) {
      if (request.method != "POST") continue;
      if (auto body = json::parse(request.body)) ids.insert(json::getString(*body, "id").value_or(""));
    }
    return ids;
  }

  std::vector<std::string> started;
  std::vector<std::function<void(bool)>> ends;
  std::vector<bool> heard;
};

// A turn's record, then its correction while the record's upload is on its way: the correction waits and goes
// after it, so it can never land first and be replaced by the older status. The record's acknowledgement
// takes nothing off (a newer status is owed); the correction's takes the turn's every line. An older status
// asked for afterwards is not sent.
TEST_F(OwedUploadsTest, OneTurnsStatusesGoOneAtATimeAndTheNewestSettlesTheTurn) {
  const TavikHistoryEntry record = historyEntry("t1", 1);
  const OwedHistoryUpload first = owe(record);
  EXPECT_EQ(owed(), std::vector<std::string>{"t1:pasted"}) << "owed before it is sent";
  send(first);
  const OwedHistoryUpload corrected = owe(withStatus(record, "copy-panel"));
  send(corrected);
  EXPECT_EQ(started, std::vector<std::string>{"t1:pasted"}) << "the correction waits for the record";

  ends[0](true);
  sim::runUntilIdle();
  EXPECT_EQ(started, (std::vector<std::string>{"t1:pasted", "t1:copy-panel"}));
  EXPECT_EQ(owed(), std::vector<std::string>{"t1:copy-panel"}) << "a newer status is still owed";
  ends[1](true);
  sim::runUntilIdle();
  EXPECT_FALSE(platform::files::exists(owedFile())) << "nothing is owed";

  send(first);
  EXPECT_EQ(started.size(), 2u) << "an older status is never sent after a newer one";
  EXPECT_EQ(heard, (std::vector<bool>{true, true, false}));
}

// An upload the service did not take stays owed, and one made while another account is signed in is not sent.
TEST_F(OwedUploadsTest, WhatTheServiceDidNotTakeOrNoSessionCouldSendStaysOwed) {
  const OwedHistoryUpload refused = owe(historyEntry("t1", 1));
  send(refused);
  ends[0](false);
  sim::runUntilIdle();
  EXPECT_EQ(owed(), std::vector<std::string>{"t1:pasted"});

  const OwedHistoryUpload another = owe(historyEntry("t2", 2));
  signIn("u2", "b@example.com");
  send(another);
  EXPECT_EQ(started.size(), 1u) << "sent to an account it is not owed to";
  EXPECT_EQ(owed(), (std::vector<std::string>{"t1:pasted", "t2:pasted"}));
  EXPECT_EQ(heard, (std::vector<bool>{false, false}));
}

// A turn's correction waiting behind its record's upload while the account changes (signed out, another one
// signed in) before that upload ends: the correction would go with the session signed in then, another
// account's. It stays owed to its own account, whose next sign-in sends it.
TEST_F(OwedUploadsTest, ACorrectionWaitingWhileTheAccountChangesGoesToNoOtherAccount) {
  const TavikHistoryEntry record = historyEntry("t1", 1);
  send(owe(record));
  send(owe(withStatus(record, "copy-panel")));
  sessions.clear();
  signIn("u2", "b@example.com");
  ends[0](false);  // the record's upload, in flight through the switch, times out
  sim::runUntilIdle();
  EXPECT_EQ(started, std::vector<std::string>{"t1:pasted"}) << "sent with another account's session";
  EXPECT_EQ(heard, (std::vector<bool>{false, false}));
  EXPECT_EQ(owed(), std::vector<std::string>{"t1:copy-panel"});

  signIn(kUser, kEmail);
  send(owe(withStatus(record, "paste-unverified")));
  EXPECT_EQ(started.back(), "t1:paste-unverified") << "the turn is free again for its account";
}

// An owed send that read a turn's record, long behind more than a thousand other owed records, while the turn's
// correction is owed, sent and taken meanwhile: when the send reaches the record, that older status must not
// go over the newer one the service took, however many uploads ended in between.
TEST_F(OwedUploadsTest, AnOwedSendFarBehindNeverSendsAnOlderStatusOverANewerOne) {
  std::vector<TavikHistoryEntry> entries;
  for (size_t i = 0; i < 1500; ++i) entries.push_back(historyEntry("e" + std::to_string(i), 1));
  (void)owe(entries);
  const TavikHistoryEntry record = historyEntry("t1", 1);
  (void)owe(record);
  mac.network().setLatency(0.01);
  store->sendOwedUploads(*sessions.currentSession());
  sim::runFor(0.05);
  send(owe(withStatus(record, "copy-panel")));
  ASSERT_EQ(started, std::vector<std::string>{"t1:copy-panel"});
  ends[0](true);
  sim::runFor(120);
  EXPECT_EQ(postedIDs().count("t1"), 0u) << "the older status went over the newer";
  EXPECT_EQ(postedIDs().size(), 1500u);
}

// A turn that ends while a long owed send runs: the send's thousands of acknowledgements go in batches, but the
// turn's own is written at once, not held for the batch (a kill in that window would send the turn again), and
// the send's batch still waits its time.
TEST_F(OwedUploadsTest, ATurnsOwnAcknowledgementDuringALongSendIsWrittenAtOnce) {
  constexpr size_t kOwed = 2000;
  std::vector<TavikHistoryEntry> entries;
  for (size_t i = 0; i < kOwed; ++i) entries.push_back(historyEntry("e" + std::to_string(i), 1));
  (void)owe(entries);
  mac.network().setLatency(0.01);
  store->sendOwedUploads(*sessions.currentSession());
  for (int i = 0; i < 1000 && postedIDs().size() < 40; ++i) sim::runFor(0.005);
  ASSERT_LT(postedIDs().size(), kOwed);

  // Heard just as a batch of the send's began to wait (and again in the middle of one).
  for (const char* id : {"t1", "t2"}) {
    send(owe(historyEntry(id, 1)));
    ends.back()(true);
    sim::runFor(0.02);  // the data queue's turn, well inside the batch's 0.1 s
    const std::vector<std::string> left = owed();
    EXPECT_EQ(std::count(left.begin(), left.end(), std::string(id) + ":pasted"), 0)
        << id << ": the turn's acknowledgement waited for the send's batch";
    sim::runFor(0.05);
  }
  sim::runFor(120);
  EXPECT_FALSE(platform::files::exists(owedFile()));
}

// The disk refuses the writes of a long send's acknowledgements for a while (batches and the rewrite alike):
// nothing half-written, every record the service did not get an acknowledgement written for stays owed (the
// next send sends it once more, and the service replaces it), none is taken off, and the next send empties it.
TEST_F(OwedUploadsTest, AFullDiskAtALongSendsAcknowledgementsLeavesThoseRecordsOwed) {
  constexpr size_t kOwed = 2000;
  std::vector<TavikHistoryEntry> entries;
  for (size_t i = 0; i < kOwed; ++i) entries.push_back(historyEntry("t" + std::to_string(i), 1));
  (void)owe(entries);
  mac.network().setLatency(0.01);
  store->sendOwedUploads(*sessions.currentSession());
  for (int i = 0; i < 1000 && postedIDs().size() < 200; ++i) sim::runFor(0.005);
  {
    testing::ScopedWriteFault full(0);
    sim::runFor(0.5);
  }
  sim::runFor(120);
  std::multiset<std::string> posted = postedIDs();
  EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()).size(), kOwed);
  const std::vector<std::string> left = owed();
  EXPECT_FALSE(left.empty()) << "acknowledgements the disk refused were taken as written";
  EXPECT_LT(left.size(), kOwed / 2);

  store->sendOwedUploads(*sessions.currentSession());
  sim::runFor(120);
  posted = postedIDs();
  EXPECT_EQ(posted.size(), kOwed + left.size()) << "only what stayed owed sent again";
  EXPECT_FALSE(platform::files::exists(owedFile()));
}

// A long send cut halfway (the app quits): the file owes exactly the records whose acknowledgement had not
// come, so the next launch sends those and no other.
TEST_F(OwedUploadsTest, ALongSendCutHalfwayOwesOnlyWhatWasNotAcknowledged) {
  constexpr size_t kOwed = 400;  // past the size a rewrite per acknowledgement is for
  std::vector<TavikHistoryEntry> entries;
  for (size_t i = 0; i < kOwed; ++i) entries.push_back(historyEntry("t" + std::to_string(i), 1));
  (void)owe(entries);
  mac.network().setLatency(0.01);
  store->sendOwedUploads(*sessions.currentSession());
  for (int i = 0; i < 1000 && postedIDs().size() < kOwed / 2; ++i) sim::runFor(0.005);
  const size_t sentBeforeTheQuit = postedIDs().size();
  ASSERT_GE(sentBeforeTheQuit, kOwed / 2);
  ASSERT_LT(sentBeforeTheQuit, kOwed);
  store.reset();  // the quit: the store writes what its queue holds; answers still on their way are lost
  makeStore();

  const std::vector<std::string> left = owed();
  EXPECT_LE(left.size(), kOwed - sentBeforeTheQuit + TavikDataStore::kMaxFullSyncUploadsInFlight);
  EXPECT_GE(left.size(), kOwed - sentBeforeTheQuit);
  store->sendOwedUploads(*sessions.currentSession());
  sim::runFor(30);
  const std::multiset<std::string> posted = postedIDs();
  EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()).size(), kOwed) << "every record sent";
  EXPECT_EQ(posted.size(), sentBeforeTheQuit + left.size()) << "only what was owed sent again";
  EXPECT_FALSE(platform::files::exists(owedFile()));
}

// The account signs out in the middle of a long send, or another one signs in after it: nothing more goes (not
// even with the token the send began with, and nothing with the other account's), every record not
// acknowledged stays owed, and its next sign-in sends those. The ten thousand uploads left each end at once,
// unsent, without deepening the stack.
class AccountChangeDuringALongSendTest : public OwedUploadsTest,
                                         public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(AccountChangeDuringALongSendTest, LeavesTheRestForTheAccountsNextSignIn) {
  constexpr size_t kOwed = 10000;
  std::vector<TavikHistoryEntry> entries;
  for (size_t i = 0; i < kOwed; ++i) entries.push_back(historyEntry("t" + std::to_string(i), 1));
  (void)owe(entries);
  mac.network().setLatency(0.01);
  store->sendOwedUploads(*sessions.currentSession());
  for (int i = 0; i < 1000 && postedIDs().size() < 8; ++i) sim::runFor(0.005);
  sessions.clear();
  if (GetParam()) signIn(*GetParam(), "b@example.com");
  sim::runFor(5);
  const size_t sent = postedIDs().size();
  EXPECT_LT(sent, 20u);
  EXPECT_GE(owed().size(), kOwed - sent);
  for (const platform::ServiceRequest& request : service->requests("/api/v1/account/history/items"))
    EXPECT_EQ(request.headers.value("Authorization").value_or(""),
              "Bearer " + testing::testSession(kUser, kEmail).token)
        << "sent with another account's session";

  signIn(kUser, kEmail);
  store->sendOwedUploads(*sessions.currentSession());
  mac.network().setLatency(0);
  sim::runFor(60);
  const std::multiset<std::string> posted = postedIDs();
  EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()).size(), kOwed);
  EXPECT_FALSE(platform::files::exists(owedFile()));
}

INSTANTIATE_TEST_SUITE_P(SignedOutOrAnotherIn, AccountChangeDuringALongSendTest,
                         ::testing::Values(std::nullopt, std::optional<std::string>("u2")),
                         [](const auto& info) { return info.param ? "AnotherSignedIn" : "SignedOut"; });

// A line of the owed file that does not decode (cut, another build's, damaged) is kept as it stands through
// every rewrite; a file that is no regular file is never read as one nor replaced, and what is owed meanwhile
// waits in memory and goes into the file, in order, once one can be made.
TEST_F(OwedUploadsTest, ALineThatDoesNotDecodeIsKeptAndAFileThatIsNoFileIsNeverReplaced) {
  const std::string kept = "{\"id\":\"t9\",\"status\":\"pasted\"}\n{\"finalText\":\"cut";
  ASSERT_TRUE(platform::files::createDirectories(owedFile().parent_path()));
  ASSERT_TRUE(platform::files::atomicReplace(owedFile(), kept + "\n"));
  const OwedHistoryUpload record = owe(historyEntry("t1", 1));
  send(record);
  ends[0](true);
  sim::runUntilIdle();
  EXPECT_EQ(platform::files::readAll(owedFile()).valueOr(""), kept + "\n");
  EXPECT_TRUE(owed().empty());

  ASSERT_TRUE(platform::files::remove(owedFile()));
  ASSERT_TRUE(platform::files::createDirectories(owedFile()));
  const OwedHistoryUpload first = owe(historyEntry("t2", 2));
  send(first);
  EXPECT_EQ(started.back(), "t2:pasted") << "sent all the same";
  store->sendOwedUploads(*sessions.currentSession());
  sim::runFor(5);
  EXPECT_TRUE(platform::files::isDirectory(owedFile()));
  EXPECT_TRUE(postedIDs().empty());

  ASSERT_TRUE(platform::files::remove(owedFile()));
  (void)owe(withStatus(historyEntry("t2", 2), "copy-panel"));
  EXPECT_EQ(owed(), std::vector<std::string>{"t2:copy-panel"});
  EXPECT_NE(platform::files::readAll(owedFile()).valueOr("").find("\"pasted\""), std::string::npos)
      << "the refused line went first";
}

// A kill in the middle of an owed line's write leaves it cut at the file's end, with no line feed: the next
// launch reads the lines before it, the next owed line goes on a line of its own, and the owed send sends
// every record whole once.
TEST_F(OwedUploadsTest, ALineCutAtTheEndByAKillLosesNoOtherLine) {
  const std::string whole = *encodeRecord(historyEntry("t1", 1));
  const std::string cut = encodeRecord(historyEntry("t2", 2))->substr(0, 40);
  ASSERT_TRUE(platform::files::createDirectories(owedFile().parent_path()));
  ASSERT_TRUE(platform::files::atomicReplace(owedFile(), whole + "\n" + cut));
  store.reset();  // launched again on the cut file
  makeStore();
  (void)owe(historyEntry("t3", 3));
  EXPECT_EQ(owed(), (std::vector<std::string>{"t1:pasted", "t3:pasted"}));
  store->sendOwedUploads(*sessions.currentSession());
  sim::runFor(30);
  EXPECT_EQ(postedIDs(), (std::multiset<std::string>{"t1", "t3"}));
  EXPECT_EQ(platform::files::readAll(owedFile()).valueOr(""), cut + "\n") << "the cut line kept as it stands";
}

// A full disk refuses the owed line: nothing of it is written, the upload is sent all the same, and at the
// quit the line is set aside with the history lines (the launch's reserve giving way), for the next launch
// to write into the account's owed file.
TEST_F(OwedUploadsTest, AnOwedLineTheDiskRefusesIsSetAsideAtTheQuitAndWrittenAtTheNextLaunch) {
  history_aside::keepReserve();
  {
    testing::ScopedWriteFault full(0);
    send(owe(historyEntry("t1", 1)));
    EXPECT_FALSE(platform::files::exists(owedFile())) << "nothing half-written";
    store->performSync([&] { store->setAsideRefusedOwedUploads(); });
  }
  EXPECT_EQ(started, std::vector<std::string>{"t1:pasted"});
  const std::string aside = platform::files::readAll(history_aside::setAsideFile()).valueOr("");
  EXPECT_NE(aside.find("\"owedFile\""), std::string::npos) << aside;
  EXPECT_EQ(aside.find("\"historyFile\""), std::string::npos) << "no history line made of it";

  const history_aside::Written written = history_aside::writeSetAside();
  EXPECT_EQ(written.lines, 0u) << "an owed line is no history line";
  EXPECT_EQ(owed(), std::vector<std::string>{"t1:pasted"});
  EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));
}

// The profile's history uploaded at a sign-in's migration is owed first: what the service refused goes at the
// next send.
TEST_F(OwedUploadsTest, TheProfilesHistoryAtAMigrationIsOwedUntilTheServiceTookIt) {
  const Path marker = home.path() / ".brix-voice-input" / "enable-local-profile-migration";
  ASSERT_TRUE(platform::files::createDirectories(marker.parent_path()));
  ASSERT_TRUE(platform::files::atomicReplace(marker, ""));
  store->performSync([&] {
    ASSERT_TRUE(TavikDataStore::appendHistoryLine(historyEntry("l1", 1), support() / kHistoryFileName));
    ASSERT_TRUE(TavikDataStore::appendHistoryLine(historyEntry("l2", 2), support() / kHistoryFileName));
  });
  bool refusing = true;
  service->setResponder([&](const platform::ServiceRequest& request) {
    if (request.method == "POST" && refusing) return platform::ServiceReply::json(503, "{}");
    return platform::ServiceReply::json(200, request.method == "GET" ? R"({"entries":[],"terms":[]})" : "{}");
  });
  store->handleSignIn({});
  sim::runFor(30);
  EXPECT_EQ(postedIDs(), (std::multiset<std::string>{"l1", "l2"}));
  EXPECT_EQ(owed(), (std::vector<std::string>{"l1:pasted", "l2:pasted"}));

  refusing = false;
  store->sendOwedUploads(*sessions.currentSession());
  sim::runFor(30);
  EXPECT_FALSE(platform::files::exists(owedFile()));
}

}  // namespace
}  // namespace tavik
