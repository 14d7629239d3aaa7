#include "platform/defaults.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/log_sink.h"
#include "support/kept_files.h"
#include "support/temp_home.h"
#include "support/write_fault.h"

namespace tavik::platform {
namespace {

using nlohmann::json;
using testing::TemporaryHome;

constexpr const char* kDomain = "com.dorvanthel.app";

Path preferencesFile(const TemporaryHome& home, const std::string& domain = kDomain) {
  return home.path() / "Library" / "Preferences" / (domain + ".json");
}

// What each typed getter makes of a key: the value when the stored type fits, "-" when it reads as absent.
std::vector<std::string> readEveryWay(const UserDefaults& d, const std::string& key) {
  auto show = [](const auto& value, auto&& format) { return value ? format(*value) : std::string("-"); };
  return {
      show(d.string(key), [](const std::string& v) { return "string:" + v; }),
      show(d.boolean(key), [](bool v) { return std::string("bool:") + (v ? "true" : "false"); }),
      show(d.number(key), [](double v) { return "number:" + json(v).dump(); }),
      show(d.data(key), [](const std::string& v) { return "data:" + std::to_string(v.size()); }),
      show(d.numberDictionary(key), [](const auto& v) { return "dictionary:" + std::to_string(v.size()); }),
      show(d.stringArray(key), [](const auto& v) { return "array:" + std::to_string(v.size()); }),
  };
}

TEST(UserDefaultsTest, EveryTypeRoundTripsThroughASecondInstance) {
  TemporaryHome home;
  UserDefaults writer(kDomain);
  UserDefaults reader(kDomain);
  const std::string bytes("\0\xff\x01 binary", 10);
  writer.setString("tavik.translationTarget.v1", "英语");
  writer.setBool("tavik.onboarding.done", true);
  writer.setNumber("tavik.silence.seconds", 15.5);
  writer.setData("tavik.blob", bytes);
  writer.setNumberDictionary("tavik.cooldowns", {{"mic-a", 1767225600.25}, {"mic-b", 0}});
  writer.setStringArray("tavik.recent", {"a/b", "", "第三"});
  writer.setObject("tavik.any", json{{"nested", json::array({1, "two", nullptr})}});

  ASSERT_TRUE(reader.synchronize());
  EXPECT_EQ(reader.string("tavik.translationTarget.v1"), "英语");
  EXPECT_EQ(reader.boolean("tavik.onboarding.done"), true);
  EXPECT_EQ(reader.number("tavik.silence.seconds"), 15.5);
  EXPECT_EQ(reader.data("tavik.blob"), bytes);
  EXPECT_EQ(reader.numberDictionary("tavik.cooldowns"),
            (std::map<std::string, double>{{"mic-a", 1767225600.25}, {"mic-b", 0}}));
  EXPECT_EQ(reader.stringArray("tavik.recent"), (std::vector<std::string>{"a/b", "", "第三"}));
  EXPECT_EQ(reader.object("tavik.any"), (json{{"nested", json::array({1, "two", nullptr})}}));

  // The file is plain JSON at the platform's place, readable only by the user.
  auto text = files::readAll(preferencesFile(home));
  ASSERT_TRUE(text);
  auto stored = json::parse(*text, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.at("tavik.translationTarget.v1"), "英语");
  EXPECT_EQ(files::permissions(preferencesFile(home)).valueOr(0), 0600u);

  writer.remove("tavik.blob");
  ASSERT_TRUE(reader.synchronize());
  EXPECT_FALSE(reader.contains("tavik.blob"));
  EXPECT_TRUE(reader.contains("tavik.recent"));
}

TEST(UserDefaultsTest, AValueOfAnotherTypeReadsAsAbsent) {
  TemporaryHome home;
  UserDefaults d(kDomain);
  d.setString("string", "1");
  d.setBool("bool", true);
  d.setNumber("number", 1);
  d.setData("data", "abc");
  d.setNumberDictionary("dictionary", {{"k", 2}});
  d.setStringArray("array", {"x", "y"});
  d.setObject("mixedDictionary", json{{"k", 1}, {"s", "text"}});
  d.setObject("mixedArray", json::array({"x", 2}));
  d.setObject("null", nullptr);

  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"string", {"string:1", "-", "-", "-", "-", "-"}},
      {"bool", {"-", "bool:true", "-", "-", "-", "-"}},
      {"number", {"-", "-", "number:1.0", "-", "-", "-"}},
      {"data", {"-", "-", "-", "data:3", "-", "-"}},
      {"dictionary", {"-", "-", "-", "-", "dictionary:1", "-"}},
      {"array", {"-", "-", "-", "-", "-", "array:2"}},
      {"mixedDictionary", {"-", "-", "-", "-", "-", "-"}},
      {"mixedArray", {"-", "-", "-", "-", "-", "-"}},
      {"null", {"-", "-", "-", "-", "-", "-"}},
      {"missing", {"-", "-", "-", "-", "-", "-"}},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(readEveryWay(d, key), expected) << key;
  }
  EXPECT_FALSE(d.contains("null")) << "storing null removes the key";
}

TEST(UserDefaultsTest, DataSurvivesEveryPaddingLengthAndAllByteValues) {
  TemporaryHome home;
  UserDefaults d(kDomain);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t length : {0, 1, 2, 3, 4, 5, 256}) {
    const std::string bytes = all.substr(0, length);
    d.setData("blob", bytes);
    UserDefaults fresh(kDomain);
    EXPECT_EQ(fresh.data("blob"), bytes) << length;
  }
  // A hand-edited or foreign value under the data tag that is not base64 reads as absent.
  d.setObject("broken", json{{"$data", "not base64!"}});
  EXPECT_EQ(d.data("broken"), std::nullopt);
}

TEST(UserDefaultsTest, InstancesWritingDifferentKeysKeepEachOthersValues) {
  TemporaryHome home;
  UserDefaults first(kDomain);
  UserDefaults second(kDomain);
  first.setString("a", "from first");
  second.setString("b", "from second");  // never synchronised: must not write back a stale copy without "a"
  first.setString("c", "from first again");

  UserDefaults reader(kDomain);
  EXPECT_EQ(reader.string("a"), "from first");
  EXPECT_EQ(reader.string("b"), "from second");
  EXPECT_EQ(reader.string("c"), "from first again");
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  TemporaryHome home;
  UserDefaults shared(kDomain);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      UserDefaults own(kDomain);
      for (int i = 0; i < 20; ++i) {
        (i % 2 == 0 ? shared : own).setNumber("k" + std::to_string(t) + "." + std::to_string(i), i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(shared.synchronize());
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(shared.number("k" + std::to_string(t) + "." + std::to_string(i)), i);
  }
}

TEST(UserDefaultsTest, StandardFollowsTheHomeDirectory) {
  UserDefaults& standard = UserDefaults::standard();
  EXPECT_EQ(standard.domain(), "com.dorvanthel.app");
  {
    TemporaryHome first;
    standard.setString("tavik.asr.pipeline.mode", "chunked");
    EXPECT_TRUE(files::exists(preferencesFile(first)));
    {
      TemporaryHome second;
      EXPECT_FALSE(standard.contains("tavik.asr.pipeline.mode")) << "a new home starts empty";
      standard.setBool("only.in.second", true);
    }
    EXPECT_EQ(standard.string("tavik.asr.pipeline.mode"), "chunked");
    EXPECT_FALSE(standard.contains("only.in.second"));
  }
}

// What a reader may cache against: every way the values can change moves the count; reads do not.
TEST(UserDefaultsTest, TheChangeCountMovesWithEveryChangeOfTheValues) {
  TemporaryHome home;
  UserDefaults d(kDomain);
  UserDefaults other(kDomain);
  uint64_t count = d.changeCount();
  auto moved = [&] {
    const uint64_t now = d.changeCount();
    const bool changed = now != count;
    count = now;
    return changed;
  };
  EXPECT_FALSE(moved()) << "nothing changed";
  d.setBool("a", true);
  EXPECT_TRUE(moved()) << "a write here";
  (void)d.boolean("a");
  (void)d.string("missing");
  EXPECT_FALSE(moved()) << "reads";
  other.setBool("b", true);
  EXPECT_TRUE(moved()) << "another instance's write";
  ASSERT_TRUE(files::atomicReplace(preferencesFile(home), R"({"c": true})"));
  EXPECT_TRUE(moved()) << "the file replaced from outside";
  d.remove("c");
  EXPECT_TRUE(moved()) << "a removal";
  {
    TemporaryHome second;
    EXPECT_TRUE(moved()) << "a new home";
  }
  EXPECT_TRUE(moved()) << "back to the first home";
}

// A change that changes nothing writes nothing (each write replaces and syncs the whole file); a change left
// only in memory by a failed write is written by the next write, even one that changes nothing itself.
TEST(UserDefaultsTest, OnlyAChangeRewritesTheFile) {
  TemporaryHome home;
  UserDefaults d(kDomain);
  d.remove("never-there");
  EXPECT_FALSE(files::exists(preferencesFile(home))) << "a removal of nothing";
  auto inode = [&] {
    struct stat info {};
    return ::stat(preferencesFile(home).c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  d.setBool("a", true);
  const ino_t written = inode();
  ASSERT_NE(written, ino_t{0});
  const uint64_t count = d.changeCount();
  d.setBool("a", true);
  d.remove("never-there");
  EXPECT_EQ(d.changeCount(), count);
  EXPECT_EQ(inode(), written) << "not replaced";

  {
    testing::ScopedWriteFault fault(0);
    d.setBool("b", true);
  }
  EXPECT_EQ(UserDefaults(kDomain).boolean("b"), std::nullopt) << "the write failed";
  d.remove("never-there");
  EXPECT_EQ(UserDefaults(kDomain).boolean("b"), true) << "the next write carries it";
}

// The lines the store logs, while a test collects them.
std::mutex loggedMutex;
std::vector<std::string> logged;
void collectLine(std::string_view line) {
  std::lock_guard lock(loggedMutex);
  logged.emplace_back(line);
}

// The files beside the preferences file whose names start with its name and `suffix`.
std::vector<Path> filesBeside(const Path& file, const std::string& suffix) {
  std::vector<Path> found;
  for (const auto& entry : files::list(file.parent_path()).valueOr({})) {
    if (entry.path.filename().string().starts_with(file.filename().string() + suffix))
      found.push_back(entry.path);
  }
  return found;
}

// A settings file that does not read is never written over: the next write moves it aside (whatever it still
// holds can be recovered) and logs where it went, then writes what the instance knows plus the change. A file
// that reads is never moved.
TEST(UserDefaultsTest, AnUnreadableFileIsMovedAsideAndLoggedBeforeTheNextWrite) {
  struct Row {
    const char* what;
    const char* content;
  };
  for (const Row& row : {Row{"not JSON", "{\"seen\": true, cut"}, Row{"not an object", "[1, 2]"},
                         Row{"empty", ""}, Row{"not UTF-8 text", "\xFF\xFE{}"}}) {
    SCOPED_TRACE(row.what);
    TemporaryHome home;
    const Path file = preferencesFile(home);
    ASSERT_TRUE(files::createDirectories(file.parent_path()));
    ASSERT_TRUE(files::atomicReplace(file, row.content, 0600));
    logged.clear();
    setLogSink(&collectLine);

    UserDefaults fresh(kDomain);  // a launch on the broken file
    EXPECT_FALSE(fresh.contains("seen"));
    fresh.setBool("next", true);
    setLogSink(nullptr);

    const std::vector<Path> aside = filesBeside(file, ".corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(files::readAll(aside[0]).valueOr("-"), row.content);
    EXPECT_EQ(logged,
              std::vector<std::string>{"settings file unreadable moved aside path=" + aside[0].string()});
    UserDefaults after(kDomain);
    EXPECT_TRUE(after.synchronize());
    EXPECT_EQ(after.boolean("next"), true);

    after.setBool("again", true);  // the new file reads: nothing more is moved
    EXPECT_EQ(filesBeside(file, ".corrupt-").size(), 1u);
  }
}

TEST(UserDefaultsTest, AFileThatBreaksWhileRunningKeepsWhatWasKnownAndIsMovedAside) {
  TemporaryHome home;
  UserDefaults d(kDomain);
  d.setString("kept", "yes");
  ASSERT_TRUE(files::atomicReplace(preferencesFile(home), "{not json"));

  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(d.string("kept"), "yes") << "a failed re-read keeps what was known";
  UserDefaults fresh(kDomain);
  EXPECT_FALSE(fresh.contains("kept"));

  d.setString("next", "write");
  EXPECT_EQ(filesBeside(preferencesFile(home), ".corrupt-").size(), 1u);
  UserDefaults after(kDomain);
  EXPECT_TRUE(after.synchronize());
  EXPECT_EQ(after.string("kept"), "yes");
  EXPECT_EQ(after.string("next"), "write");
}

// The same after a break, when the next write changes nothing the instance knows: what it knows is no longer
// in the file, so that write still moves the broken file aside and writes it all.
TEST(UserDefaultsTest, AWriteThatChangesNothingStillReplacesAFileThatBroke) {
  for (bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "a removal of a key that is not there" : "a value stored again");
    TemporaryHome home;
    UserDefaults d(kDomain);
    d.setString("kept", "yes");
    ASSERT_TRUE(files::atomicReplace(preferencesFile(home), "{not json"));

    if (removal) {
      d.remove("never-there");
    } else {
      d.setString("kept", "yes");
    }
    EXPECT_EQ(filesBeside(preferencesFile(home), ".corrupt-").size(), 1u);
    UserDefaults after(kDomain);
    EXPECT_TRUE(after.synchronize());
    EXPECT_EQ(after.string("kept"), "yes");
  }
}

// A settings file that is there but could not be read (every descriptor of the process in use) is kept: it
// is neither moved aside nor replaced; a change made meanwhile waits in memory and goes on top of what the
// file holds once it reads. It used to be taken for corrupt: moved aside, and then, the write failing too, no
// settings file was left (or, descriptors freed first, one holding only the change).
TEST(UserDefaultsTest, AFileThatCouldNotBeReadIsKeptAndTheChangeWaitsUntilItReads) {
  struct Row {
    const char* what;
    bool readBefore;      // the values were read before the descriptors ran out
    bool freedBeforeSet;  // descriptors come back between the read and the change
    const char* logged;   // the start of the line logged, if any
  };
  for (const Row& row :
       {Row{"first read without descriptors", false, false,
            "settings file could not be read, kept and not written"},
        Row{"values known before", true, false, "settings file not written, the values kept in memory"},
        Row{"descriptors freed before the change", false, true, "settings file could not be read, kept"}}) {
    SCOPED_TRACE(row.what);
    TemporaryHome home;
    const Path file = preferencesFile(home);
    const std::string stored = R"({"guideSeen":true,"style":"a"})";
    ASSERT_TRUE(files::createDirectories(file.parent_path()));
    ASSERT_TRUE(files::atomicReplace(file, stored, 0600));
    logged.clear();
    setLogSink(&collectLine);
    UserDefaults d(kDomain);
    if (row.readBefore) {
      EXPECT_EQ(d.boolean("guideSeen"), true);
    }
    {
      testing::DescriptorsUsedUp used;
      ASSERT_TRUE(used.active());
      const std::optional<bool> seen = d.boolean("guideSeen");
      if (row.readBefore) {
        EXPECT_EQ(seen, true) << "what was known stays";
      }
      if (row.freedBeforeSet) used.release();
      d.setString("style", "b");
      EXPECT_EQ(d.string("style"), "b");
    }
    if (!row.freedBeforeSet) {
      EXPECT_EQ(files::readAll(file).valueOr("-"), stored) << "kept as it was while it could not be read";
    }
    EXPECT_EQ(d.boolean("guideSeen"), true);
    EXPECT_EQ(d.string("style"), "b");
    setLogSink(nullptr);
    EXPECT_TRUE(filesBeside(file, ".corrupt-").empty());
    EXPECT_EQ(json::parse(files::readAll(file).valueOr("null"), nullptr, false),
              (json{{"guideSeen", true}, {"style", "b"}}));
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged[0].starts_with(std::string(row.logged) + " ")) << logged[0];
    EXPECT_NE(logged[0].find("path=" + file.string() + " "), std::string::npos) << logged[0];
  }
}

// A change whose write failed (descriptors used up after the file was read) stays the process's own until a
// write of it succeeds: another writer's version of the file, read meanwhile, goes under it instead of undoing
// it. It used to be lost at that read, and the next write then stored the other version without it.
TEST(UserDefaultsTest, AChangeWhoseWriteFailedOutlivesAnotherWritersVersion) {
  TemporaryHome home;
  const Path file = preferencesFile(home);
  ASSERT_TRUE(files::createDirectories(file.parent_path()));
  ASSERT_TRUE(files::atomicReplace(file, R"({"guideSeen":true,"style":"a"})", 0600));
  UserDefaults d(kDomain);
  EXPECT_EQ(d.string("style"), "a");
  {
    testing::DescriptorsUsedUp used;
    ASSERT_TRUE(used.active());
    d.setString("style", "b");
    d.remove("guideSeen");
  }
  UserDefaults(kDomain).setString("target", "英语");
  EXPECT_EQ(d.string("style"), "b");
  EXPECT_EQ(d.boolean("guideSeen"), std::nullopt);
  EXPECT_EQ(d.string("target"), "英语");
  EXPECT_EQ(json::parse(files::readAll(file).valueOr("null"), nullptr, false),
            (json{{"style", "b"}, {"target", "英语"}}));
}

// Whether the values are the file's: not while a file that is there has never been read (a reader must not
// take its absent values for the user's), and again once it reads. Values read once stay known; a missing
// file and a corrupt one are known to hold nothing; a new home starts unknown again.
TEST(UserDefaultsTest, ValuesAreKnownOnlyOnceTheFileWasRead) {
  TemporaryHome home;
  const Path file = preferencesFile(home);
  const Path elsewhere = home.path() / "elsewhere.json";
  UserDefaults d(kDomain);
  EXPECT_TRUE(d.valuesKnown()) << "no file";
  ASSERT_TRUE(testing::makeOtherKind(file, testing::OtherKind::fifo, elsewhere));
  ASSERT_TRUE(d.synchronize() == false);
  EXPECT_TRUE(d.valuesKnown()) << "what was read (nothing) is still what is known";

  UserDefaults fresh(kDomain);
  EXPECT_FALSE(fresh.valuesKnown());
  EXPECT_EQ(fresh.boolean("guideSeen"), std::nullopt);
  fresh.setString("style", "b");
  EXPECT_FALSE(fresh.valuesKnown()) << "a change made meanwhile is not the file's content";
  EXPECT_FALSE(PreferenceDomain(kDomain).valuesKnown());
  ASSERT_TRUE(files::remove(file));
  ASSERT_TRUE(files::atomicReplace(file, R"({"guideSeen":true})", 0600));
  EXPECT_TRUE(fresh.valuesKnown());
  EXPECT_EQ(fresh.boolean("guideSeen"), true);
  EXPECT_TRUE(PreferenceDomain(kDomain).valuesKnown());

  ASSERT_TRUE(files::atomicReplace(file, "{not json", 0600));
  EXPECT_TRUE(UserDefaults(kDomain).valuesKnown()) << "corrupt: read, and known to hold nothing";

  TemporaryHome other;
  ASSERT_TRUE(testing::makeOtherKind(preferencesFile(other), testing::OtherKind::folder, elsewhere));
  EXPECT_FALSE(fresh.valuesKnown()) << "another home's file has not been read";
}

// A settings file whose folder may not be looked into (its mode taken away) is not a missing one: the values
// are not known and nothing is written. Run as another user in a child, so the permissions apply (the tests
// run as root, which may give files away; elsewhere there is no such user to be).
TEST(UserDefaultsTest, AFileInAFolderThatMayNotBeLookedIntoIsNotMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TemporaryHome home;
  const Path file = preferencesFile(home);
  const std::string stored = R"({"guideSeen":true})";
  ASSERT_TRUE(files::createDirectories(file.parent_path()));
  ASSERT_TRUE(files::atomicReplace(file, stored, 0600));
  for (const Path& path : {home.path(), home.path() / "Library", file.parent_path(), file})
    ASSERT_EQ(::chown(path.c_str(), testing::kAnotherUser, testing::kAnotherUser), 0);
  ASSERT_EQ(::chmod(file.parent_path().c_str(), 0), 0);
  EXPECT_TRUE(testing::finishesInAChild([] {
    if (::setgid(testing::kAnotherUser) != 0 || ::setuid(testing::kAnotherUser) != 0) ::_exit(2);
    UserDefaults d(kDomain);
    if (d.valuesKnown() || d.boolean("guideSeen")) ::_exit(3);
    d.setString("style", "b");
    if (d.valuesKnown()) ::_exit(4);
  }));
  ASSERT_EQ(::chmod(file.parent_path().c_str(), 0700), 0);
  EXPECT_EQ(files::readAll(file).valueOr(""), stored);
}

// Something other than a regular file of ours at the settings path (a FIFO, a folder, a link to a file
// elsewhere) is never read through, waited on, moved or replaced: the values are those of an empty file, a
// change stays in memory, and it is logged. Each row runs in a child: a FIFO used to block the first read.
class UserDefaultsOtherKindTest : public ::testing::TestWithParam<testing::OtherKind> {};

TEST_P(UserDefaultsOtherKindTest, IsNeitherReadThroughNorWaitedOnNorReplaced) {
  TemporaryHome home;
  const Path file = preferencesFile(home);
  const Path elsewhere = home.path() / "elsewhere.json";
  ASSERT_TRUE(testing::makeOtherKind(file, GetParam(), elsewhere, R"({"guideSeen":true})"));
  const Path report = home.path() / "report.txt";
  EXPECT_TRUE(testing::finishesInAChild([&] {
    UserDefaults d(kDomain);
    std::string seen = d.boolean("guideSeen") ? "read through" : "unset";
    d.setString("style", "b");
    (void)files::append(report, seen + "\n" + d.string("style").value_or("-"));
  }));
  EXPECT_EQ(files::readAll(report).valueOr(""), "unset\nb");
  EXPECT_TRUE(testing::stillOtherKind(file, GetParam(), elsewhere));
  EXPECT_EQ(files::readAll(elsewhere).valueOr(R"({"guideSeen":true})"), R"({"guideSeen":true})");
  EXPECT_TRUE(filesBeside(file, ".corrupt-").empty());

  logged.clear();
  setLogSink(&collectLine);
  UserDefaults d(kDomain);
  d.setBool("next", true);
  setLogSink(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].find("is not a regular file of this user") != std::string::npos) << logged[0];
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserDefaultsOtherKindTest, ::testing::ValuesIn(testing::allOtherKinds()),
                         [](const ::testing::TestParamInfo<testing::OtherKind>& info) {
                           return ::testing::PrintToString(info.param);
                         });

// Forty corruptions leave the newest five copies, not forty.
TEST(UserDefaultsTest, OnlyTheNewestFiveCopiesOfACorruptFileAreKept) {
  TemporaryHome home;
  const Path file = preferencesFile(home);
  ASSERT_TRUE(files::createDirectories(file.parent_path()));
  for (int corruption = 0; corruption < 40; ++corruption) {
    ASSERT_TRUE(files::atomicReplace(file, "{broken " + std::to_string(corruption), 0600));
    UserDefaults(kDomain).setBool("n", true);
  }
  std::vector<std::string> kept;
  for (const Path& copy : filesBeside(file, ".corrupt-")) kept.push_back(files::readAll(copy).valueOr(""));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept,
            (std::vector<std::string>{"{broken 35", "{broken 36", "{broken 37", "{broken 38", "{broken 39"}));
}

TEST(PreferenceDomainTest, CopySetRemoveAndAFailingSynchronize) {
  TemporaryHome home;
  PreferenceDomain toolbox("com.apple.HIToolbox");
  EXPECT_EQ(toolbox.copyValue("AppleFnUsageType"), std::nullopt);
  toolbox.setValue("AppleFnUsageType", json(2));
  EXPECT_TRUE(toolbox.synchronize());
  EXPECT_TRUE(files::exists(preferencesFile(home, "com.apple.HIToolbox")));

  // The user changes the setting elsewhere; our synchronize sees it.
  PreferenceDomain systemSettings("com.apple.HIToolbox");
  systemSettings.setValue("AppleFnUsageType", json("1"));
  EXPECT_TRUE(toolbox.synchronize());
  EXPECT_EQ(toolbox.copyValue("AppleFnUsageType"), json("1"));

  PreferenceDomain::setSynchronizeFailsForTesting("com.apple.HIToolbox", true);
  toolbox.setValue("AppleFnUsageType", json(0));
  EXPECT_FALSE(toolbox.synchronize());
  EXPECT_EQ(toolbox.copyValue("AppleFnUsageType"), json(0));
  EXPECT_TRUE(PreferenceDomain("com.other").synchronize()) << "only the named domain fails";
  PreferenceDomain::setSynchronizeFailsForTesting("com.apple.HIToolbox", false);
  EXPECT_TRUE(toolbox.synchronize());

  toolbox.setValue("AppleFnUsageType", std::nullopt);
  EXPECT_TRUE(toolbox.synchronize());
  EXPECT_EQ(toolbox.copyValue("AppleFnUsageType"), std::nullopt);
}

}  // namespace
}  // namespace tavik::platform
