#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/folder_modes.h"
#include "support/temp_home.h"
#include "support/test_data.h"
#include "support/write_fault.h"

namespace tavik::platform {
namespace {

using testing::openFoldersIn;
using testing::ScopedWriteFault;
using testing::TemporaryHome;
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const Path& folder, bool recursive = false) {
  std::vector<std::string> names;
  auto entries = files::list(folder, recursive);
  if (!entries) return {"<" + entries.error().message + ">"};
  for (const auto& entry : *entries) names.push_back(entry.path.lexically_relative(folder).string());
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  TemporaryHome home;
  Path dir = home.path();
};

TEST_F(FilesTest, AtomicReplaceKeepsOldContentWhenTheWriteFails) {
  const Path file = dir / "history.jsonl";
  ASSERT_TRUE(files::atomicReplace(file, "old content", 0600));
  const std::string replacement(100000, 'n');
  // Fail before the first byte, mid-write and one byte short of the end.
  for (uint64_t budget : {uint64_t{0}, uint64_t{7}, uint64_t{65536}, uint64_t{replacement.size() - 1}}) {
    SCOPED_TRACE(budget);
    {
      ScopedWriteFault fault(budget);
      auto result = files::atomicReplace(file, replacement, 0644);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().domain, kFilesErrorDomain);
      EXPECT_EQ(result.error().code, EIO);
    }
    EXPECT_EQ(files::readAll(file).valueOr("<missing>"), "old content");
    EXPECT_EQ(files::permissions(file).valueOr(0), 0600u);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"history.jsonl"}) << "temporary file left behind";
  }
  ASSERT_TRUE(files::atomicReplace(file, replacement, 0640));
  EXPECT_EQ(files::readAll(file).valueOr(""), replacement);
  EXPECT_EQ(files::permissions(file).valueOr(0), 0640u);
}

TEST_F(FilesTest, AtomicReplaceAppliesTheModeWhateverTheUmask) {
  const mode_t previous = ::umask(077);
  auto result = files::atomicReplace(dir / "shared.json", "{}", 0644);
  ::umask(previous);
  ASSERT_TRUE(result);
  EXPECT_EQ(files::permissions(dir / "shared.json").valueOr(0), 0644u);
}

TEST_F(FilesTest, AtomicReplaceIntoAMissingFolderFailsAsNotFound) {
  auto result = files::atomicReplace(dir / "missing" / "file.json", "{}");
  ASSERT_FALSE(result);
  EXPECT_TRUE(isFileNotFound(result.error()));
  EXPECT_TRUE(namesIn(dir).empty());
}

TEST_F(FilesTest, AppendCreatesWithTheModeAndNeverTruncates) {
  const Path file = dir / "diagnostics.jsonl";
  const mode_t previous = ::umask(077);
  auto first = files::append(file, "one\n", 0644);
  ::umask(previous);
  ASSERT_TRUE(first);
  EXPECT_EQ(files::permissions(file).valueOr(0), 0644u);
  ASSERT_TRUE(files::setPermissions(file, 0600));
  ASSERT_TRUE(files::append(file, "two\n", 0644));
  ASSERT_TRUE(files::append(file, "", 0644));
  EXPECT_EQ(files::readAll(file).valueOr(""), "one\ntwo\n");
  EXPECT_EQ(files::permissions(file).valueOr(0), 0600u) << "the mode applies only when the file is created";
  EXPECT_EQ(files::size(file).valueOr(0), 8u);
}

TEST_F(FilesTest, AnAppendIsAllOrNothing) {
  const Path file = dir / "turns.jsonl";
  ASSERT_TRUE(files::append(file, "kept\n"));
  const std::string line = "{\"text\":\"语音\"}\n";
  // Before the first byte, inside the three-byte character, one byte short of the end.
  for (uint64_t budget : {uint64_t{0}, uint64_t{line.find("语") + 1}, uint64_t{line.size() - 1}}) {
    SCOPED_TRACE(budget);
    {
      ScopedWriteFault fault(budget);
      auto result = files::append(file, line);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, EIO);
      // A new file whose first write fails is removed again.
      EXPECT_FALSE(files::appendLine(dir / "new.jsonl", line));
    }
    EXPECT_EQ(files::readAll(file).valueOr(""), "kept\n") << "the fragment is cut back";
    EXPECT_FALSE(files::exists(dir / "new.jsonl"));
  }
  ASSERT_TRUE(files::append(file, line));
  EXPECT_EQ(files::readAll(file).valueOr(""), "kept\n" + line);
}

TEST_F(FilesTest, AppendLineStartsOnANewLineAfterACutLastLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "b\n"},
      {"a\n", "a\nb\n"},
      {"a\n{\"cut", "a\n{\"cut\nb\n"},
      {"\xe8\xaf", "\xe8\xaf\nb\n"},  // cut inside a character
  };
  for (const auto& [before, after] : cases) {
    const Path file = dir / "history.jsonl";
    if (before.empty()) {
      (void)files::remove(file);
    } else {
      ASSERT_TRUE(files::atomicReplace(file, before));
    }
    ASSERT_TRUE(files::appendLine(file, "b\n"));
    EXPECT_EQ(files::readAll(file).valueOr(""), after) << before;
  }
}

TEST_F(FilesTest, AtomicReplaceRemovesTheTemporaryFilesAnInterruptedSaveLeft) {
  const Path file = dir / "account-session.json";
  for (const char* name : {".account-session.json.tavik-tmp-Ab12Cd", ".account-session.json.tmp-zzzzzz",
                           ".account-session.json.tmp-longer-name", ".other.json.tmp-Ab12Cd"}) {
    ASSERT_TRUE(files::append(dir / name, "{\"token\":\"old\"}"));
  }
  ASSERT_TRUE(files::atomicReplace(file, "{}"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".account-session.json.tmp-longer-name",
                                                    ".other.json.tmp-Ab12Cd", "account-session.json"}));
  EXPECT_EQ(files::removeTemporaryCopies(dir / "other.json"), 1u);
  EXPECT_EQ(files::removeTemporaryCopies(dir / "missing" / "x.json"), 0u);
}

// A save killed between its temporary's creation and its rename leaves the temporary for good when the file
// is never saved again (every recording has a new name): the launch's sweep removes our own stale ones only.
TEST_F(FilesTest, TheSweepRemovesOnlyStaleTemporariesOfOurs) {
  const Path audio = dir / "audio";
  const Path deeper = audio / "old";
  ASSERT_TRUE(files::createDirectories(deeper));
  const std::string stale = ".1F2E.wav.tavik-tmp-Ab12Cd";
  for (const Path& folder : {audio, deeper}) ASSERT_TRUE(files::append(folder / stale, "RIFF"));
  // Names of the user's that look like ours but are not, and what is not a regular file of ours.
  const std::vector<std::string> kept = {
      "notes.txt.tavik-tmp-Ab12Cd",       // no leading dot
      ".notes.txt.tavik-tmp-Ab12C",       // five characters
      ".notes.txt.tavik-tmp-Ab12Cd.bak",  // something after
      ".notes.txt.tavik-tmp-Ab_2Cd",      // not what mkostemp makes
      ".notes.txt.tmp-Ab12Cd",            // another program's
      ".held.wav.tavik-tmp-Ab12Cd",       // a save in flight (its lock held)
      ".linked.wav.tavik-tmp-Ab12Cd",     // a second name of the user's file
      ".link.wav.tavik-tmp-Ab12Cd",       // a link
      ".folder.wav.tavik-tmp-Ab12Cd",     // a folder
      "linked-original",                  //
  };
  for (const std::string& name : kept) {
    if (name.starts_with(".link.") || name.starts_with(".folder.") || name.starts_with(".linked.")) continue;
    ASSERT_TRUE(files::append(audio / name, "the user's"));
  }
  ASSERT_EQ(::link((audio / "linked-original").c_str(), (audio / ".linked.wav.tavik-tmp-Ab12Cd").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (audio / ".link.wav.tavik-tmp-Ab12Cd").c_str()), 0);
  ASSERT_TRUE(files::createDirectories(audio / ".folder.wav.tavik-tmp-Ab12Cd"));
  // A folder reached by a link is not swept through it.
  const Path outside = dir / "outside";
  ASSERT_TRUE(files::createDirectories(outside));
  ASSERT_TRUE(files::append(outside / stale, "RIFF"));
  ASSERT_EQ(::symlink(outside.c_str(), (audio / "to-outside").c_str()), 0);
  const int held = ::open((audio / ".held.wav.tavik-tmp-Ab12Cd").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(files::removeStaleTemporaries(audio, /*recursive=*/true), 2u);
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(audio / name))) << name;
  EXPECT_FALSE(files::exists(audio / stale));
  EXPECT_FALSE(files::exists(deeper / stale));
  EXPECT_TRUE(files::exists(outside / stale));
  // Not recursive: the sub-folder's stays.
  ASSERT_TRUE(files::append(deeper / stale, "RIFF"));
  EXPECT_EQ(files::removeStaleTemporaries(audio), 0u);
  // The save ended without its rename (killed): its temporary goes at the next sweep.
  ::close(held);
  EXPECT_EQ(files::removeStaleTemporaries(audio), 1u);
  EXPECT_FALSE(files::exists(audio / ".held.wav.tavik-tmp-Ab12Cd"));
  EXPECT_EQ(files::removeStaleTemporaries(dir / "missing", true), 0u);
}

TEST_F(FilesTest, AReplaceGivesTheStampOfTheFileItPutInPlace) {
  const Path file = dir / "dictionary.json";
  files::FileStamp ours;
  ASSERT_TRUE(files::atomicReplace(file, "{\"terms\":[1]}", 0600, &ours));
  EXPECT_EQ(files::stamp(file).valueOr(std::nullopt), ours);
  // Another writer's file put there right after is not ours, whatever its size.
  ASSERT_TRUE(files::atomicReplace(file, "{\"terms\":[2]}", 0600));
  EXPECT_NE(files::stamp(file).valueOr(std::nullopt), ours);
  // A failed save gives nothing: the stamp passed stays as it was.
  files::FileStamp untouched{1, 2, 3, 4, 5};
  ASSERT_TRUE(files::append(dir / "plain", "a file, not a folder"));
  EXPECT_FALSE(files::atomicReplace(dir / "plain" / "x.json", "{}", 0600, &untouched));
  EXPECT_EQ(untouched, (files::FileStamp{1, 2, 3, 4, 5}));
}

TEST_F(FilesTest, AReplaceLeavesNoTemporaryAndASweepWhileSavesRunTakesNoneOfTheirs) {
  const Path file = dir / "dictionary.json";
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0;
  std::thread saver([&] {
    for (int i = 0; i < 300; ++i)
      if (!files::atomicReplace(file, "{\"terms\":[" + std::to_string(i) + "]}", 0600)) ++failures;
    done = true;
  });
  while (!done) (void)files::removeStaleTemporaries(dir);
  saver.join();
  EXPECT_EQ(failures, 0) << "a sweep took a live save's temporary";
  EXPECT_EQ(files::readAll(file).valueOr(""), "{\"terms\":[299]}");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"dictionary.json"});
}

TEST_F(FilesTest, AHomeRemovedUnderTheAppIsMadeAgainPrivateByTheFirstWriteUnderIt) {
  const Path kept = dir / "kept-home";
  setHomeDirectory(kept);  // missing: removed under the app
  const ::mode_t previous = ::umask(022);
  // Each way a write makes its folder: an append, a replace's folder made first, a folder asked for.
  ASSERT_TRUE(files::append(kept / "Library" / "Logs" / "Tavik" / "turns.jsonl", "{}\n", 0600));
  ASSERT_TRUE(files::createDirectories(kept / "Library" / "Application Support" / "Tavik" / "audio" / "."));
  ASSERT_TRUE(files::createPrivateDirectory(kept / "Library" / "Caches" / "com.dorvanthel.app"));
  EXPECT_EQ(openFoldersIn(kept), std::vector<std::string>{}) << "the home and every folder in it are 0700";
  // A folder outside the home is made as the umask says.
  ASSERT_TRUE(files::createDirectories(dir / "beside" / "inner"));
  ::umask(previous);
  EXPECT_EQ(files::permissions(dir / "beside").valueOr(0), 0755u);
  EXPECT_EQ(files::permissions(dir / "beside" / "inner").valueOr(0), 0755u);
  setHomeDirectory(dir);
}

// The home and a folder under it named in different spellings: the home as the user gave it (a link to the
// real folder, "H/", "x/../H") and the folder as a writer built it (from the home's real path, as the
// instance's socket does, or from the spelling given). Every folder made under the home, however named, is
// 0700: compared as spelled, a folder named through the home's real path counted as outside it (0755).
struct HomeSpelling {
  const char* name;
  std::string home;    // relative to the test's folder; "link" is a symbolic link to "real"
  std::string folder;  // likewise
  friend void PrintTo(const HomeSpelling& s, std::ostream* out) { *out << s.name; }
};

class HomeSpellingTest : public FilesTest, public ::testing::WithParamInterface<HomeSpelling> {};

TEST_P(HomeSpellingTest, EveryFolderUnderTheHomeIsPrivateHoweverEitherIsNamed) {
  const HomeSpelling& s = GetParam();
  ASSERT_TRUE(files::createPrivateDirectory(dir / "real"));
  fs::create_symlink("real", dir / "link");
  setHomeDirectory(dir / s.home);
  const ::mode_t previous = ::umask(022);
  const auto made = files::createDirectories(dir / s.folder / "Library" / "Caches" / "com.dorvanthel.app");
  ::umask(previous);
  setHomeDirectory(dir);
  ASSERT_TRUE(made);
  EXPECT_EQ(openFoldersIn(dir / "real"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Spellings, HomeSpellingTest,
                         ::testing::Values(HomeSpelling{"LinkedHomeRealFolder", "link", "real"},
                                           HomeSpelling{"RealHomeLinkedFolder", "real", "link"},
                                           HomeSpelling{"LinkedHomeLinkedFolder", "link", "link"},
                                           HomeSpelling{"SlashedHomeRealFolder", "real/", "real"},
                                           HomeSpelling{"DottedHomeLinkedFolder", "x/../real", "link"},
                                           HomeSpelling{"DottedFolderRealHome", "real", "link/./../real"}),
                         [](const ::testing::TestParamInfo<HomeSpelling>& info) { return info.param.name; });

// Writers on several threads while the home is removed again and again under them: whichever makes a folder
// first, the home and every folder in it come back 0700 (a look for the home, then a library call that made
// the rest, brought it back 0755 when the removal fell between the two).
TEST_F(FilesTest, AHomeRemovedWhileWritersRunComesBackPrivateWhoeverMakesItFirst) {
  const Path kept = dir / "raced-home";
  setHomeDirectory(kept);
  const ::mode_t previous = ::umask(022);
  const std::vector<Path> folders = {kept / "Library" / "Logs" / "Tavik",
                                     kept / "Library" / "Application Support" / "Tavik" / "audio",
                                     kept / "Library" / "Preferences", kept / "Library" / "Caches" / "x"};
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (const Path& folder : folders)
      writers.emplace_back([&, folder] {
        while (!go) std::this_thread::yield();
        (void)files::append(folder / "lines.jsonl", "{}\n", 0600);
      });
    go = true;
    std::error_code ignored;
    fs::remove_all(kept, ignored);
    for (auto& writer : writers) writer.join();
    for (const Path& folder : folders) ASSERT_TRUE(files::createDirectories(folder));
    ASSERT_EQ(openFoldersIn(kept), std::vector<std::string>{}) << "round " << round;
  }
  ::umask(previous);
  setHomeDirectory(dir);
}

// The one place that makes a folder: a folder made elsewhere (a library's `create_directories`, a raw
// `mkdir`, Qt's `mkpath`) would be made as the umask allows, so a home removed under the app could come back
// open to others. Allowed besides: the private runtime folder of the instance's socket (outside any home,
// checked private) and the temporary folders `makeTemporaryDirectory` makes (mkdtemp: 0700).
TEST(FilesSourceTest, NoOtherCodeMakesAFolder) {
  const Path root = (Path(TAVIK_TEST_DATA_DIR) / ".." / "..").lexically_normal();
  const std::vector<std::string> makers = {"mkdir",          "create_directory", "create_directories",
                                           "mkpath",         "mkdtemp",          "QDir",
                                           "QStandardPaths", "QSettings",        "QSaveFile"};
  const std::map<std::string, std::vector<std::string>> allowed = {
      {"src/platform/files.cpp", {"mkdir", "mkdtemp", "create_directories"}},
      {"src/platform/files.h", {"mkdir"}},
      {"src/platform/instance_channel.cpp", {"mkdir"}},
      // The start's check passes over Qt's note that it made no runtime folder ("QStandardPaths: …").
      {"src/shell/display_check.cpp", {"QStandardPaths"}},
  };
  std::vector<std::string> found;
  size_t scanned = 0;
  for (const char* top : {"src", "standin"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      ++scanned;
      const std::string relative = entry.path().lexically_relative(root).string();
      const std::string text = files::readAll(entry.path()).valueOr("");
      size_t start = 0, number = 0;
      for (size_t end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        const std::string line = text.substr(start, end - start);
        for (const std::string& maker : makers) {
          if (line.find(maker) == std::string::npos) continue;
          auto kept = allowed.find(relative);
          if (kept != allowed.end() &&
              std::find(kept->second.begin(), kept->second.end(), maker) != kept->second.end())
            continue;
          // A script the app runs makes its report's folder with the user's-alone umask.
          if (maker == "mkdir" && line.find("(umask 077 && mkdir -p") != std::string::npos) continue;
          found.push_back(relative + ":" + std::to_string(number) + ": " + line);
        }
      }
    }
  }
  EXPECT_GT(scanned, 100u) << "the sources were not found under " << root;
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST_F(FilesTest, MissingPathsAreReportedAsNotFound) {
  const Path missing = dir / "nothing-here";
  std::vector<std::pair<std::string, Expected<void>>> failures;
  failures.emplace_back("remove", files::remove(missing));
  failures.emplace_back("move", files::move(missing, dir / "x"));
  failures.emplace_back("copy", files::copy(missing, dir / "x"));
  failures.emplace_back("setPermissions", files::setPermissions(missing, 0600));
  for (const auto& [name, result] : failures) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_TRUE(isFileNotFound(result.error()));
    EXPECT_EQ(result.error().domain, "TavikFiles");
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_FALSE(result.error().message.empty());
  }
  EXPECT_TRUE(isFileNotFound(files::readAll(missing).error()));
  EXPECT_TRUE(isFileNotFound(files::size(missing).error()));
  EXPECT_TRUE(isFileNotFound(files::modificationTimeMs(missing).error()));
  EXPECT_TRUE(isFileNotFound(files::list(missing).error()));
  EXPECT_FALSE(isFileNotFound(Error{"TavikCloudClient", ENOENT, ""}));
  EXPECT_FALSE(isFileNotFound(Error{kFilesErrorDomain, EACCES, ""}));
}

TEST_F(FilesTest, OtherFailuresAreNotNotFound) {
  ASSERT_TRUE(files::createDirectories(dir / "folder"));
  auto read = files::readAll(dir / "folder");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EISDIR);
  ASSERT_TRUE(files::atomicReplace(dir / "plain", "x"));
  auto created = files::createDirectories(dir / "plain" / "sub");
  ASSERT_FALSE(created);
  EXPECT_FALSE(isFileNotFound(created.error()));
  EXPECT_EQ(files::list(dir / "plain").error().code, ENOTDIR);
}

TEST_F(FilesTest, RemoveDeletesFoldersWithTheirContents) {
  ASSERT_TRUE(files::createDirectories(dir / "a" / "b" / "c"));
  ASSERT_TRUE(files::append(dir / "a" / "b" / "c" / "f.txt", "x"));
  ASSERT_TRUE(files::remove(dir / "a"));
  EXPECT_FALSE(files::exists(dir / "a"));
}

TEST_F(FilesTest, MoveRefusesToReplaceUnlessAsked) {
  ASSERT_TRUE(files::atomicReplace(dir / "from", "new"));
  ASSERT_TRUE(files::atomicReplace(dir / "to", "old"));
  auto refused = files::move(dir / "from", dir / "to");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(files::readAll(dir / "to").valueOr(""), "old");
  EXPECT_TRUE(files::exists(dir / "from"));

  ASSERT_TRUE(files::move(dir / "from", dir / "to", /*replace=*/true));
  EXPECT_EQ(files::readAll(dir / "to").valueOr(""), "new");
  EXPECT_FALSE(files::exists(dir / "from"));
}

TEST_F(FilesTest, CopyDuplicatesFoldersAndKeepsModes) {
  ASSERT_TRUE(files::createDirectories(dir / "src" / "inner"));
  ASSERT_TRUE(files::atomicReplace(dir / "src" / "inner" / "script.sh", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(files::copy(dir / "src", dir / "dst"));
  EXPECT_EQ(files::readAll(dir / "dst" / "inner" / "script.sh").valueOr(""), "#!/bin/sh\n");
  EXPECT_EQ(files::permissions(dir / "dst" / "inner" / "script.sh").valueOr(0), 0755u);
  auto again = files::copy(dir / "src", dir / "dst");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
}

TEST_F(FilesTest, ListIsSortedAndRecursiveOnRequest) {
  ASSERT_TRUE(files::createDirectories(dir / "b" / "deep"));
  ASSERT_TRUE(files::atomicReplace(dir / "c.txt", "12345"));
  ASSERT_TRUE(files::atomicReplace(dir / "a.txt", "1"));
  ASSERT_TRUE(files::atomicReplace(dir / "b" / "deep" / "z.wav", "123"));

  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"a.txt", "b", "c.txt"}));
  EXPECT_EQ(namesIn(dir, true), (std::vector<std::string>{"a.txt", "b", "b/deep", "b/deep/z.wav", "c.txt"}));

  auto entries = files::list(dir, true);
  ASSERT_TRUE(entries);
  const auto& wav = (*entries)[3];
  EXPECT_FALSE(wav.isDirectory);
  EXPECT_EQ(wav.size, 3u);
  EXPECT_EQ(wav.modifiedMs, files::modificationTimeMs(wav.path).valueOr(-1));
  EXPECT_GT(wav.modifiedMs, 1600000000000);  // milliseconds, not seconds
  EXPECT_TRUE((*entries)[1].isDirectory);
}

TEST_F(FilesTest, TemporaryHomeRedirectsAndRestoresTheHomeDirectory) {
  const Path outer = homeDirectory();
  EXPECT_EQ(outer, dir);
  Path inner;
  {
    TemporaryHome nested;
    inner = nested.path();
    EXPECT_EQ(homeDirectory(), inner);
    EXPECT_NE(inner, outer);
    EXPECT_TRUE(files::isDirectory(inner));
    EXPECT_TRUE(namesIn(inner).empty());
  }
  EXPECT_EQ(homeDirectory(), outer);
  EXPECT_FALSE(files::exists(inner));
}

TEST_F(FilesTest, APrivateFolderIsMade0700AndOnlyAFolderOfOursWith0700Passes) {
  // A kept home given as a path whose parents are missing too, whatever the umask.
  const mode_t umask = ::umask(022);
  ASSERT_TRUE(files::createPrivateDirectory(dir / "kept" / "home"));
  ::umask(umask);
  EXPECT_EQ(files::permissions(dir / "kept" / "home").valueOr(0), 0700u);
  EXPECT_TRUE(files::checkPrivateDirectory(dir / "kept" / "home"));
  // The same folder spelled otherwise ("--home=DIR/"): DIR itself came out 0755.
  for (const std::string spelling : {"/", "/.", "/x/.."}) {
    const Path home = dir / ("kept" + std::to_string(spelling.size())) / "home";
    ::umask(022);
    ASSERT_TRUE(files::createPrivateDirectory(home.string() + spelling)) << spelling;
    ::umask(umask);
    EXPECT_EQ(files::permissions(home).valueOr(0), 0700u) << spelling;
    EXPECT_FALSE(files::exists(home / "x")) << spelling;
  }

  ASSERT_TRUE(files::atomicReplace(dir / "file", "x", 0700));
  ASSERT_EQ(::symlink((dir / "kept" / "home").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0711), 0);
  const struct {
    const char* name;
    const char* problem;
  } refused[] = {
      {"link", "a symbolic link"},
      {"file", "not a folder"},
      {"open", "mode 0711 instead of 0700"},
  };
  for (const auto& c : refused) {
    auto checked = files::checkPrivateDirectory(dir / c.name);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, EACCES);
    EXPECT_NE(checked.error().message.find(c.problem), std::string::npos) << checked.error().message;
  }
}

// Only the copies "<name>.<tag>-<ms>[-<n>]" count: a file beside them whose name merely looks like one (the
// user's own backup, another tool's file) is never pruned, however many copies are made.
TEST_F(FilesTest, PruningAsideCopiesRemovesOnlyAsideCopies) {
  const Path file = dir / "dictionary.json";
  const std::vector<std::string> lookalikes = {
      "dictionary.json.corrupt--5",     "dictionary.json.corrupt-5--3",  "dictionary.json.corrupt-+5",
      "dictionary.json.corrupt- 5",     "dictionary.json.corrupt-5 ",    "dictionary.json.corrupt-5.bak",
      "dictionary.json.corrupt-5-",     "dictionary.json.corrupt-5-1-2", "dictionary.json.corrupt-",
      "dictionary.json.corrupt-backup", "dictionary.json.corrupted-5",   "dictionary.json.unreadable-5",
      "xdictionary.json.corrupt-5",     "dictionary.json.corrupt-0x5",   "dictionary.json.corrupt-5e3",
      "dictionary.json.corrupt-5-0x1",  "dictionary.json.corrupt-5--0",  "dictionary.json.corrupt-٥",
  };
  for (const std::string& name : lookalikes)
    ASSERT_TRUE(files::atomicReplace(dir / name, name, 0600)) << name;
  for (int corruption = 0; corruption < 12; ++corruption) {
    ASSERT_TRUE(files::atomicReplace(file, "broken " + std::to_string(corruption), 0600));
    ASSERT_TRUE(files::moveAside(file, "corrupt"));
  }
  std::vector<std::string> left;
  for (const std::string& name : namesIn(dir)) {
    if (std::find(lookalikes.begin(), lookalikes.end(), name) == lookalikes.end())
      left.push_back(files::readAll(dir / name).valueOr("?"));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"broken 10", "broken 11", "broken 7", "broken 8", "broken 9"}));
  for (const std::string& name : lookalikes) EXPECT_EQ(files::readAll(dir / name).valueOr(""), name) << name;
}

// A damaged kept file set aside is a file the app keeps: the user's alone whatever mode the file had (one
// copied in from elsewhere, or an earlier build's 0644), as the file written in its place is.
TEST_F(FilesTest, ACopySetAsideIsTheUsersAloneWhateverTheFilesMode) {
  const Path file = dir / "dictionary.json";
  for (unsigned mode : {0644u, 0666u, 0400u}) {
    ASSERT_TRUE(files::atomicReplace(file, "broken", mode));
    ASSERT_TRUE(files::setPermissions(file, mode));
    auto aside = files::moveAside(file, "corrupt");
    ASSERT_TRUE(aside);
    EXPECT_EQ(files::permissions(*aside).valueOr(0), files::kKeptFileMode) << std::oct << mode;
    EXPECT_EQ(files::readAll(*aside).valueOr(""), "broken");
  }
}

TEST(FilesTemporaryDirectory, IsFreshAndUsesThePrefix) {
  auto first = files::makeTemporaryDirectory("tavik-files-test");
  auto second = files::makeTemporaryDirectory("tavik-files-test");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->filename().string().rfind("tavik-files-test-", 0), 0u);
  EXPECT_EQ(files::permissions(*first).valueOr(0), 0700u);
  EXPECT_TRUE(files::remove(*first));
  EXPECT_TRUE(files::remove(*second));
}

}  // namespace
}  // namespace tavik::platform
