// The personal dictionary file and its term lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "cloud/store_fixture.h"
#include "core/data_store.h"
#include "core/record_json.h"
#include "platform/sim/virtual_time.h"
#include "support/store_queue.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

using platform::Path;
using DictionaryFile = TavikDataStore::DictionaryFile;

class PersonalDictionaryTest : public testing::StoreTest {
 protected:
  Path localFile() const { return support() / "dictionary.json"; }
  void writeFile(const Path& file, const std::string& text) {
    ASSERT_TRUE(platform::files::createDirectories(file.parent_path()).hasValue());
    ASSERT_TRUE(platform::files::atomicReplace(file, text).hasValue());
  }
  void storeDictionary(const DictionaryFile& dictionary) {
    writeFile(localFile(), dictionary.encode().value());
  }
  DictionaryFile load() {
    return store->performSync([&] { return store->loadDictionary(); });
  }
  std::optional<DictionaryFile> fileContent(const Path& file) {
    auto text = platform::files::readAll(file);
    if (!text) return std::nullopt;
    auto decoded = DictionaryFile::decode(*text);
    if (!decoded) return std::nullopt;
    return *decoded;
  }
  TavikDictionaryTerm upsert(const std::string& term,
                             const std::optional<std::string>& reason = std::nullopt) {
    return testing::onStoreQueue(*store,
                                 [&] { return store->upsertDictionaryTerm(term, "manual", reason).value(); });
  }
  // Writes `text` (of the file's size) over the file in place and sets its modification time back.
  void rewriteInPlaceKeepingItsTime(const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(localFile().c_str(), &before), 0);
    ASSERT_EQ(static_cast<off_t>(text.size()), before.st_size);
    const int fd = ::open(localFile().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  static std::vector<std::string> texts(const std::vector<TavikDictionaryTerm>& terms) {
    std::vector<std::string> result;
    for (const auto& term : terms) result.push_back(term.term);
    return result;
  }
};

TavikDictionaryTerm term(std::string text, int64_t updatedAtMs = 1) {
  return TavikDictionaryTerm{std::move(text), "manual", std::nullopt, 1, 1, updatedAtMs};
}

TEST_F(PersonalDictionaryTest, TheFileIsCompactWithSortedKeys) {
  DictionaryFile dictionary{{term("Tavik")}, {{"Tavik", 1}}};
  EXPECT_EQ(
      dictionary.encode().value(),
      R"({"candidates":{"Tavik":1},"terms":[{"count":1,"createdAtMs":1,"source":"manual","term":"Tavik","updatedAtMs":1}]})");
}

TEST_F(PersonalDictionaryTest, LoadingCleansTermsAndTheNextSaveKeepsTheCleanedForms) {
  storeDictionary({{term("“云端同步”。"), term("这个项目名"), term("，。！"), term("2024年"), term("Tavik")},
                   {{"“云端同步”", 3}, {"2024", 9}}});
  DictionaryFile loaded = load();
  EXPECT_EQ(texts(loaded.terms), (std::vector<std::string>{"云端同步", "项目名", "Tavik"}));
  EXPECT_EQ(loaded.candidates, (std::map<std::string, int64_t>{{"“云端同步”", 3}}));
  EXPECT_EQ(fileContent(localFile())->terms.size(), 5u);  // loading writes nothing back

  upsert("Tavik");
  EXPECT_EQ(texts(fileContent(localFile())->terms),
            (std::vector<std::string>{"云端同步", "项目名", "Tavik"}));
}

TEST_F(PersonalDictionaryTest, UndecodableFilesCountAsEmpty) {
  for (const char* text : {"not json", R"({"terms":[]})", R"({"candidates":[],"terms":[]})"}) {
    writeFile(localFile(), text);
    EXPECT_EQ(load(), DictionaryFile{}) << text;
  }
}

TEST_F(PersonalDictionaryTest, ABadTermHidesNoOtherAndOnlyItIsSetAsideByTheNextSave) {
  const std::string good = encodeRecord(term("云端同步")).value();
  const std::string later = encodeRecord(term("Tavik")).value();
  writeFile(localFile(), R"({"candidates":{"云端同步":2,"坏候选":"7"},"terms":[)" + good +
                             R"(,{"term":"缺了字段"},)" + later + "]}");
  DictionaryFile loaded = load();
  EXPECT_EQ(texts(loaded.terms), (std::vector<std::string>{"云端同步", "Tavik"}));
  EXPECT_EQ(loaded.candidates, (std::map<std::string, int64_t>{{"云端同步", 2}}));
  EXPECT_EQ(log.messagesStartingWith("dictionary entries unreadable count=2 kept=2").size(), 1u);

  upsert("新词条");
  EXPECT_EQ(texts(fileContent(localFile())->terms),
            (std::vector<std::string>{"云端同步", "Tavik", "新词条"}));
  auto setAside = [&] {
    std::vector<Path> found;
    auto entries = platform::files::list(support());
    EXPECT_TRUE(entries.hasValue());
    if (!entries) return found;
    for (const auto& entry : *entries) {
      const std::string name = entry.path.filename().string();
      EXPECT_FALSE(name.starts_with("dictionary.json.corrupt-")) << "the good terms stay in the dictionary";
      if (name.starts_with("dictionary.json.unreadable-")) found.push_back(entry.path);
    }
    return found;
  };
  ASSERT_EQ(setAside().size(), 1u);
  EXPECT_EQ(platform::files::readAll(setAside()[0]).value(),
            R"({"candidates":{"坏候选":"7"},"terms":[{"term":"缺了字段"}]})");
  EXPECT_EQ(log.messagesStartingWith("dictionary unreadable entries set aside count=2 path=").size(), 1u);
  sim::runFor(1);
  upsert("另一个词");
  EXPECT_EQ(setAside().size(), 1u) << "set aside once";
}

TEST_F(PersonalDictionaryTest, AnUndecodableFileIsMovedAsideBeforeTheNextSave) {
  const std::string damaged = R"({"terms":[{"term":"珍贵的词","count":1}]})";
  writeFile(localFile(), damaged);
  upsert("新词条");
  std::vector<Path> aside;
  auto entries = platform::files::list(support());
  ASSERT_TRUE(entries.hasValue());
  for (const auto& entry : *entries) {
    if (entry.path.filename().string().starts_with("dictionary.json.corrupt-")) aside.push_back(entry.path);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(platform::files::readAll(aside[0]).value(), damaged);
  EXPECT_EQ(texts(fileContent(localFile())->terms), std::vector<std::string>{"新词条"});
  EXPECT_EQ(log.messagesStartingWith("dictionary file undecodable moved aside path=").size(), 1u);
}

TEST_F(PersonalDictionaryTest, UpsertUpdatesATermEqualButForCaseWithoutUploading) {
  signIn("u", "a@example.com");
  Path file = support() / "users" / "u" / "dictionary.json";
  writeFile(file,
            DictionaryFile{{TavikDictionaryTerm{"Kubernetes", "llm-edit-confirmed", "first", 2, 10, 20}}, {}}
                .encode()
                .value());
  sim::runFor(100);
  auto updated = upsert("kubernetes", "");
  EXPECT_EQ(updated.term, "Kubernetes");
  EXPECT_EQ(updated.source, "llm-edit-confirmed");
  EXPECT_EQ(updated.count, 3);
  EXPECT_EQ(updated.reason, "first");
  EXPECT_EQ(updated.updatedAtMs, static_cast<int64_t>(platform::Clock::now() * 1000));
  EXPECT_EQ(fileContent(file)->terms, std::vector<TavikDictionaryTerm>{updated});
  sim::runUntilIdle();
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(PersonalDictionaryTest, ANewTermIsAppendedCountedAndUploaded) {
  signIn("u", "a@example.com");
  Path file = support() / "users" / "u" / "dictionary.json";
  writeFile(file, DictionaryFile{{}, {{"已有候选", 5}}}.encode().value());
  auto added = upsert("已有候选");
  EXPECT_FALSE(added.reason);
  upsert("新的词条", "因为");
  auto saved = *fileContent(file);
  EXPECT_EQ(saved.candidates, (std::map<std::string, int64_t>{{"已有候选", 5}, {"新的词条", 1}}));
  EXPECT_EQ(texts(saved.terms), (std::vector<std::string>{"已有候选", "新的词条"}));
  EXPECT_EQ(platform::files::readAll(file)->find("\"reason\":\"因为\"") != std::string::npos, true);
  EXPECT_EQ(log.messagesStartingWith("dictionary term added term=新的词条 source=manual").size(), 1u);
  sim::runUntilIdle();
  auto uploads = service->requests("/api/v1/account/terms");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].method, "POST");
  EXPECT_EQ(uploads[0].headers.value("Authorization"), "Bearer token-a@example.com");
  EXPECT_EQ(uploads[0].body, encodeRecord(added).value());
}

// A new term whose save fails (a folder where the file goes, a full disk) is not in the dictionary: the add
// answers why, nothing is uploaded, and so no caller can say "已加入".
TEST_F(PersonalDictionaryTest, ATermThatCouldNotBeSavedIsNotAddedNorUploaded) {
  signIn("u", "a@example.com");
  const Path file = support() / "users" / "u" / "dictionary.json";
  ASSERT_TRUE(platform::files::createDirectories(file / "in-the-way"));
  auto refused = testing::addTerm(*store, "好词语", "manual", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kDictionaryNotSaved);
  ASSERT_TRUE(platform::files::remove(file));
  {
    testing::ScopedWriteFault full(0);
    auto unsaved = testing::addTerm(*store, "好词语", "manual", std::nullopt);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().code, kDictionaryNotSaved);
  }
  EXPECT_TRUE(load().terms.empty());
  sim::runUntilIdle();
  EXPECT_TRUE(service->requests("/api/v1/account/terms").empty());

  auto added = testing::addTerm(*store, "好词语", "manual", std::nullopt);
  ASSERT_TRUE(added) << "once the file can be written";
  EXPECT_EQ(texts(load().terms), std::vector<std::string>{"好词语"});
}

TEST_F(PersonalDictionaryTest, AddingIsRefusedWhileSignedOutOrForAnInvalidTerm) {
  EXPECT_FALSE(testing::addTerm(*store, "好词语", "manual", "用户在 Tavik 面板手动添加"));
  EXPECT_EQ(log.messagesStartingWith("dictionary add blocked unauthenticated source=manual").size(), 1u);
  EXPECT_FALSE(platform::files::exists(localFile()));

  signIn("u", "a@example.com");
  EXPECT_FALSE(testing::addTerm(*store, "abc", "manual", std::nullopt));
  auto added = testing::addTerm(*store, " 「好词语」。", "manual", "用户在 Tavik 面板手动添加");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->term, "「好词语」");
}

TEST_F(PersonalDictionaryTest, RecognitionTermsAreTheMostRecentlyUpdated) {
  DictionaryFile dictionary;
  for (int i = 0; i < 400; ++i) dictionary.terms.push_back(term("术语" + std::to_string(i), i));
  storeDictionary(dictionary);
  auto terms = store->recognitionTerms(300);
  ASSERT_EQ(terms.size(), 300u);
  EXPECT_EQ(terms.front(), "术语399");
  EXPECT_EQ(terms.back(), "术语100");
}

// The terms a turn reads without waiting are the account's own: published per account, none for an account
// just signed in (its first read goes to the queue and publishes them), never another account's.
TEST_F(PersonalDictionaryTest, PublishedTermsBelongToTheAccountSignedIn) {
  storeDictionary({{term("本机词", 1)}, {}});
  EXPECT_EQ(store->currentDictionaryTerms()->texts, std::vector<std::string>{"本机词"});
  EXPECT_EQ(store->publishedDictionaryTerms()->texts, std::vector<std::string>{"本机词"});
  signIn("u", "a@example.com");
  EXPECT_FALSE(store->publishedDictionaryTerms()) << "the signed-out profile's terms are not u's";
  ASSERT_TRUE(testing::addTerm(*store, "账号词", "manual", std::nullopt));
  EXPECT_EQ(store->publishedDictionaryTerms()->texts, std::vector<std::string>{"账号词"})
      << "published by the save";
  signIn("v", "b@example.com");
  EXPECT_FALSE(store->publishedDictionaryTerms());
  EXPECT_TRUE(store->currentDictionaryTerms()->texts.empty());
  signIn("u", "a@example.com");
  EXPECT_EQ(store->currentDictionaryTerms()->texts, std::vector<std::string>{"账号词"});
}

// An add queued before a switch of account goes to no account: the account that asked is no longer there.
TEST_F(PersonalDictionaryTest, AnAddQueuedBeforeASwitchOfAccountIsRefused) {
  signIn("u", "a@example.com");
  std::optional<platform::Expected<TavikDictionaryTerm>> answer;
  store->addDictionaryTerm("好词语", "manual", std::nullopt,
                           [&](const auto& result) { answer.emplace(result); });
  signIn("v", "b@example.com");
  sim::runUntilIdle();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().code, kDictionaryTermRefused);
  EXPECT_TRUE(load().terms.empty());
  signIn("u", "a@example.com");
  EXPECT_TRUE(load().terms.empty());
}

// Two presses of 添加 for one term before the first is saved (the window no longer waits): both are said
// added, and the dictionary holds the term once, counted twice.
TEST_F(PersonalDictionaryTest, TheSameTermAddedTwiceBeforeTheFirstSaveIsKeptOnce) {
  signIn("u", "a@example.com");
  std::vector<platform::Expected<TavikDictionaryTerm>> answers;
  for (int press = 0; press < 2; ++press)
    store->addDictionaryTerm("好词语", "manual", std::nullopt,
                             [&](const auto& result) { answers.push_back(result); });
  sim::runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) EXPECT_TRUE(answer.hasValue());
  const DictionaryFile saved = load();
  ASSERT_EQ(saved.terms.size(), 1u);
  EXPECT_EQ(saved.terms[0].count, 2);
}

// An add reads and rewrites the whole file on the store's queue (its own thread here) while the main thread
// goes on: a switch of account during that work (as soon as the add starts reading) writes none of one
// account's terms into another's dictionary.
class PersonalDictionaryOnThreadsTest : public testing::StoreTest {
 protected:
  PersonalDictionaryOnThreadsTest() : StoreTest(testing::realTime()) {}
};

TEST_F(PersonalDictionaryOnThreadsTest, ASwitchOfAccountWhileAnAddRewritesALargeFileMixesNoAccounts) {
  signIn("u", "a@example.com");
  DictionaryFile large;
  for (int i = 0; i < 20000; ++i) large.terms.push_back(term("术语" + std::to_string(i), 1));
  const Path ofU = TavikDataStore::profileFile("u", kDictionaryFileName);
  ASSERT_TRUE(platform::files::createDirectories(ofU.parent_path()).hasValue());
  ASSERT_TRUE(platform::files::atomicReplace(ofU, large.encode().value()).hasValue());
  const uint64_t reads = store->dictionaryFileReadCount();
  store->addDictionaryTerm("好词语", "manual", std::nullopt, nullptr);
  while (store->dictionaryFileReadCount() == reads) std::this_thread::yield();
  signIn("v", "b@example.com");
  store->performSync([] {});  // the add has ended
  auto termsIn = [](const Path& file) {
    auto text = platform::files::readAll(file);
    if (!text || text->empty()) return size_t{0};
    auto decoded = DictionaryFile::decode(*text);
    return decoded ? decoded->terms.size() : size_t{0};
  };
  EXPECT_EQ(termsIn(TavikDataStore::profileFile("v", kDictionaryFileName)), 0u) << "u's terms in v's file";
  EXPECT_GE(termsIn(ofU), 20000u) << "u's dictionary lost nothing";
}

// The file is read again only when it changed: every turn and every refresh of the dashboard asks for the
// terms, and a large dictionary read each time costs a turn half a second. Each step changes the file (or
// not) the way one writer does and says whether the next ask reads it and what it gives.
TEST_F(PersonalDictionaryTest, TheTermsAreReadOnlyWhenTheFileChanged) {
  storeDictionary({{term("Grafana", 2), term("灰度发布", 1)}, {}});
  // Asked on the queue, as a turn's start and the dashboard ask (the main thread waiting gets the last terms).
  auto ask = [&] {
    std::shared_ptr<const TavikDataStore::DictionaryTerms> terms;
    store->queue().async([&] { terms = store->dictionaryTerms(); });
    sim::runFor(0);
    return terms;
  };
  auto first = ask();
  EXPECT_EQ(first->texts, (std::vector<std::string>{"Grafana", "灰度发布"}));
  struct Step {
    const char* change;
    std::function<void()> make;
    bool reads;
    std::vector<std::string> texts;
  };
  const Step steps[] = {
      {"nothing", [] {}, false, {"Grafana", "灰度发布"}},
      {"our own save", [&] { upsert("飞书文档"); }, false, {"飞书文档", "Grafana", "灰度发布"}},
      {"another writer replaces it",
       [&] {
         storeDictionary({{term("Kubernetes", 5)}, {}});
       },
       true,
       {"Kubernetes"}},
      {"it is removed (nothing there to read)",
       [&] { ASSERT_TRUE(platform::files::remove(localFile()).hasValue()); },
       false,
       {}},
      {"it comes back",
       [&] {
         storeDictionary({{term("Tavik", 1)}, {}});
       },
       true,
       {"Tavik"}},
  };
  auto previous = first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    const uint64_t readsBefore = store->dictionaryFileReadCount();
    // A request made before the change (a turn's payload in flight) keeps the text of the terms it was made
    // with; the next one gets the text of the terms now.
    const auto sentBefore = TavikDataStore::DictionaryTerms::textsJSON(previous);
    const std::string textBefore = *sentBefore;
    step.make();
    auto terms = ask();
    EXPECT_EQ(*sentBefore, textBefore);
    EXPECT_EQ(*TavikDataStore::DictionaryTerms::textsJSON(terms), json::encode(json::Json(step.texts)));
    EXPECT_EQ(store->dictionaryFileReadCount() - readsBefore, step.reads ? 1u : 0u);
    EXPECT_EQ(terms->texts, step.texts);
    EXPECT_EQ(terms == previous, std::string(step.change) == "nothing")
        << "one object per content: what a reader derived from it stays valid while it comes back";
    EXPECT_EQ(ask(), terms) << "asked again, unchanged";
    previous = terms;
  }
  EXPECT_EQ(store->recognitionTerms(300), (std::vector<std::string>{"Tavik"}));
}

// A read the main thread runs or waits for is counted apart, and a reader it waits for (the text task's terms
// at a turn's stop) is handed the terms as last read: the file that changed is read on the queue after.
TEST_F(PersonalDictionaryTest, TheMainThreadWaitsForNoRead) {
  storeDictionary({{term("Grafana")}, {}});
  store->queue().async([&] { store->dictionaryTerms(); });
  sim::runFor(0);
  EXPECT_EQ(store->dictionaryFileReadCount(), 1u);
  EXPECT_EQ(store->mainThreadDictionaryFileReadCount(), 0u) << "read on the store's queue alone";
  store->performSync([&] { store->dictionaryTerms(); });
  EXPECT_EQ(store->dictionaryFileReadCount(), 1u) << "unchanged: not read again";

  storeDictionary({{term("灰度发布")}, {}});  // another writer
  auto served = store->performSync([&] { return store->dictionaryTerms(); });
  EXPECT_EQ(served->texts, (std::vector<std::string>{"Grafana"})) << "the last terms, no read";
  EXPECT_EQ(store->mainThreadDictionaryFileReadCount(), 0u);
  sim::runFor(0);
  EXPECT_EQ(store->dictionaryFileReadCount(), 2u) << "read on the queue right after";
  EXPECT_EQ(store->performSync([&] { return store->dictionaryTerms(); })->texts,
            (std::vector<std::string>{"灰度发布"}));

  // A save reads what is on disk, whoever waits: another writer's term is kept.
  storeDictionary({{term("灰度发布"), term("Kubernetes")}, {}});
  upsert("飞书文档");
  EXPECT_EQ(texts(fileContent(localFile())->terms),
            (std::vector<std::string>{"灰度发布", "Kubernetes", "飞书文档"}));
  EXPECT_EQ(store->dictionaryFileReadCount(), 3u) << "the save's own read";
  EXPECT_EQ(store->mainThreadDictionaryFileReadCount(), 0u) << "no one waits for a save";

  // The first ask of a profile has nothing to hand back: it reads, whoever waits.
  signIn("u2", "b@example.com");
  writeFile(TavikDataStore::profileFile("u2", kDictionaryFileName),
            DictionaryFile{{term("Jenkins")}, {}}.encode().value());
  EXPECT_EQ(store->performSync([&] { return store->dictionaryTerms(); })->texts,
            (std::vector<std::string>{"Jenkins"}));
}

// One cache for every profile: what it holds is another profile's file, never handed to this one, even
// where both files are alike in size and time, and back again after a sign-out.
TEST_F(PersonalDictionaryTest, AProfileNeverGetsAnotherProfilesTerms) {
  struct Profile {
    const char* userID;
    const char* term;
  };
  const Profile profiles[] = {{"ua", "甲乙丙丁"}, {"ub", "戊己庚辛"}};  // same length: same file size
  for (const Profile& profile : profiles)
    writeFile(TavikDataStore::profileFile(profile.userID, kDictionaryFileName),
              DictionaryFile{{term(profile.term)}, {}}.encode().value());
  for (int round = 0; round < 2; ++round) {
    for (const Profile& profile : profiles) {
      SCOPED_TRACE(profile.userID);
      signIn(profile.userID, std::string(profile.userID) + "@example.com");
      EXPECT_EQ(store->performSync([&] { return store->dictionaryTerms(); })->texts,
                (std::vector<std::string>{profile.term}));
      EXPECT_EQ(store->recognitionTerms(300), (std::vector<std::string>{profile.term}));
      // The main thread waiting right after the switch: this profile's terms too.
      EXPECT_EQ(store->performSync([&] { return store->dictionaryTerms(); })->texts,
                (std::vector<std::string>{profile.term}));
    }
    sessions.clear();
    EXPECT_TRUE(store->performSync([&] { return store->dictionaryTerms(); })->texts.empty()) << "signed out";
  }
}

// Whatever happens to the file, the next ask on the queue (the dashboard's, a turn's start) gives what is on
// disk now: never the terms it held before, nor terms a failed save did not write. Alike sizes and times hide
// no change (the stamp has the file's identity and its status-change time, which no writer sets back); what
// is there but cannot be read gives no terms and is told apart from an empty dictionary.
TEST_F(PersonalDictionaryTest, EveryChangeOnDiskIsSeenByTheNextAsk) {
  // Terms of one length: the files of these steps are all of one size.
  auto dictionaryOf = [](const char* first) {
    return DictionaryFile{{term(first, 2), term("灰度发布", 1)}, {}};
  };
  const Path aside = support() / "elsewhere.json";
  auto ask = [&](bool& unread) {
    std::shared_ptr<const TavikDataStore::DictionaryTerms> terms;
    store->queue().async([&] {
      terms = store->dictionaryTerms();
      unread = store->dictionaryFileUnread();
    });
    sim::runFor(0);
    // The term text a request sends is that of the terms now, never one kept from an earlier content.
    EXPECT_EQ(terms->textsJSON(), json::encode(json::Json(terms->texts)));
    return terms->texts;
  };
  storeDictionary(dictionaryOf("Grafana"));
  bool unread = false;
  ASSERT_EQ(ask(unread), (std::vector<std::string>{"Grafana", "灰度发布"}));
  struct Step {
    const char* change;
    std::function<void()> make;
    std::vector<std::string> texts;
    bool unread = false;
    bool mainThreadToo = false;  // the main thread's own ask gets them too (no read needed)
  };
  const std::vector<std::string> grafana{"Grafana", "灰度发布"};
  const Step steps[] = {
      {"a save that fails half-way (a full disk)",
       [&] {
         testing::ScopedWriteFault full(40);
         EXPECT_FALSE(testing::onStoreQueue(
             *store, [&] { return store->upsertDictionaryTerm("飞书文档", "manual", {}); }));
       },
       grafana},
      {"a save that fails at once",
       [&] {
         testing::ScopedWriteFault full(0);
         EXPECT_FALSE(testing::onStoreQueue(
             *store, [&] { return store->upsertDictionaryTerm("飞书文档", "manual", {}); }));
       },
       grafana},
      {"renamed away",
       [&] { ASSERT_TRUE(platform::files::move(localFile(), aside).hasValue()); },
       {},
       false,
       true},
      {"renamed back", [&] { ASSERT_TRUE(platform::files::move(aside, localFile()).hasValue()); }, grafana},
      {"rewritten in place, same size, its modification time set back",
       [&] { rewriteInPlaceKeepingItsTime(dictionaryOf("Jenkins").encode().value()); },
       {"Jenkins", "灰度发布"}},
      {"our own save, then rewritten in place at once, same size, its modification time set back",
       [&] {
         storeDictionary(dictionaryOf("Grafana"));
         ask(unread);
         // Saved by the store: remembered under the stamp its replace gave, not read back.
         upsert("飞书文档");
         const DictionaryFile saved = fileContent(localFile()).value();
         std::string text = saved.encode().value();
         const size_t at = text.find("Grafana");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 7, "Jenkins");
         rewriteInPlaceKeepingItsTime(text);
       },
       {"飞书文档", "Jenkins", "灰度发布"}},
      {"removed", [&] { ASSERT_TRUE(platform::files::remove(localFile()).hasValue()); }, {}, false, true},
      {"the whole folder removed and made again, a file of the same size in it",
       [&] {
         storeDictionary(dictionaryOf("Grafana"));
         ask(unread);
         std::filesystem::remove_all(support());
         storeDictionary(dictionaryOf("Postman"));
       },
       {"Postman", "灰度发布"}},
      {"a FIFO in its place",
       [&] {
         ASSERT_TRUE(platform::files::remove(localFile()).hasValue());
         ASSERT_EQ(::mkfifo(localFile().c_str(), 0600), 0);
       },
       {},
       true},
      {"a symbolic link to a good file in its place",
       [&] {
         ASSERT_TRUE(platform::files::remove(localFile()).hasValue());
         writeFile(aside, dictionaryOf("Ansible").encode().value());
         ASSERT_EQ(::symlink(aside.c_str(), localFile().c_str()), 0);
       },
       {},
       true},
      {"a folder in its place",
       [&] {
         ASSERT_TRUE(platform::files::remove(localFile()).hasValue());
         ASSERT_TRUE(platform::files::createDirectories(localFile()).hasValue());
       },
       {},
       true},
      {"a good file again",
       [&] {
         std::filesystem::remove_all(localFile());
         storeDictionary(dictionaryOf("Grafana"));
       },
       grafana},
      {"a file that does not decode (counts as empty, nothing was kept from reading)",
       [&] { writeFile(localFile(), "{\"terms\":"); },
       {}},
      {"another store on this home adds a term",
       [&] {
         storeDictionary(dictionaryOf("Grafana"));
         ask(unread);
         auto other = TavikDataStore::make(client, sessions);
         testing::onStoreQueue(*other,
                               [&] { return other->upsertDictionaryTerm("飞书文档", "manual", {}).value(); });
       },
       {"飞书文档", "Grafana", "灰度发布"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.make();
    if (step.mainThreadToo) {
      EXPECT_EQ(store->performSync([&] { return store->dictionaryTerms(); })->texts, step.texts);
    }
    EXPECT_EQ(ask(unread), step.texts);
    EXPECT_EQ(unread, step.unread);
    EXPECT_EQ(store->recognitionTerms(300), step.texts);
  }
}

// Real threads: the main thread waits for the store's queue while a reader queued before its ask (the
// dashboard's read, a turn's start) runs. That reader is no ask of the main thread: handed the last terms,
// nothing would bring it the new ones, so it reads the file that changed. The main thread's own ask then
// gets them too.
class RealTimeDictionaryTest : public testing::StoreTest {
 protected:
  RealTimeDictionaryTest() : StoreTest(testing::realTime()) {}
};

TEST_F(RealTimeDictionaryTest, AReaderTheMainThreadWaitsBehindReadsTheChangedFile) {
  const Path file = support() / "dictionary.json";
  auto save = [&](const char* text) {
    ASSERT_TRUE(platform::files::createDirectories(support()).hasValue());
    ASSERT_TRUE(
        platform::files::atomicReplace(file, DictionaryFile{{term(text)}, {}}.encode().value()).hasValue());
  };
  save("Grafana");
  EXPECT_EQ(store->performSync([&] { return store->dictionaryTerms(); })->texts,
            (std::vector<std::string>{"Grafana"}));
  save("Jenkins");  // another writer

  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  store->queue().async([gate] { gate.wait(); });  // holds the queue until the main thread waits
  std::shared_ptr<const TavikDataStore::DictionaryTerms> queuedBefore;
  store->queue().async([&] { queuedBefore = store->dictionaryTerms(); });
  const uint64_t syncs = store->queue().mainThreadSyncCount();
  std::thread opener([&] {
    while (store->queue().mainThreadSyncCount() == syncs) std::this_thread::yield();
    opened.set_value();
  });
  auto own = store->performSync([&] { return store->dictionaryTerms(); });
  opener.join();
  ASSERT_TRUE(queuedBefore);
  EXPECT_EQ(queuedBefore->texts, (std::vector<std::string>{"Jenkins"}));
  EXPECT_EQ(own->texts, (std::vector<std::string>{"Jenkins"}));
  EXPECT_EQ(store->dictionaryFileReadCount(), 2u) << "one read for the change";
}

TEST_F(PersonalDictionaryTest, CleanedTermList) {
  EXPECT_EQ(cleanedTermList(
                {"  Ada   \t Lovelace\n", "x", "THE", "https", "Tavik", "tavik", "这个", "语音输入"}, 300),
            (std::vector<std::string>{"Ada Lovelace", "Tavik", "语音输入"}));
  EXPECT_EQ(cleanedTermList({"一二", "三四", "五六"}, 2), (std::vector<std::string>{"一二", "三四"}));
  EXPECT_TRUE(cleanedTermList({std::string(81, 'a')}, 300).empty());
}

TEST_F(PersonalDictionaryTest, MissingTermsConsiderOnlyTheFirstEightSuggestions) {
  storeDictionary({{term("Tavik")}, {}});
  std::vector<std::string> suggestions = {"tavik"};
  for (int i = 1; i <= 9; ++i) suggestions.push_back("候选词" + std::to_string(i));
  auto missing = store->performSync([&] { return store->termsMissingFromDictionary(suggestions); });
  EXPECT_EQ(missing.size(), 7u);
  EXPECT_EQ(missing.back(), "候选词7");
}

}  // namespace
}  // namespace tavik
