#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "base/text.h"
#include "platform/log_sink.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

namespace files = platform::files;

class PlainLogTest : public testing::SimMacTest {
 protected:
  PlainLogTest() : SimMacTest(testing::realTime()) {}
  void SetUp() override {
    logPath_ = home_.path() / "plain.log";
    setPlainLogPathForTesting(logPath_);
  }
  void TearDown() override { setPlainLogPathForTesting({}); }
  std::string contents() { return files::readAll(logPath_).valueOr(""); }

  sim::Home& home_ = mac.home();
  platform::Path logPath_;
};

TEST_F(PlainLogTest, FixedPathIsTheSharedTemporaryFile) {
  setPlainLogPathForTesting({});
  EXPECT_EQ(plainLogPath(), platform::Path("/tmp/brix_voice_input.log"));
}

TEST_F(PlainLogTest, LinesCarryTheUTCDateAndTheMessageAsGiven) {
  mac.clock().useVirtualTime(1772352930.75);  // 2026-03-01 08:15:30.75 UTC
  debugLog("first");
  debugLog("");
  debugLog("tab\tand 中文");
  EXPECT_EQ(contents(),
            "2026-03-01 08:15:30 +0000 first\n"
            "2026-03-01 08:15:30 +0000 \n"
            "2026-03-01 08:15:30 +0000 tab\tand 中文\n");
}

// A message is one line whatever it carries: a service's error reason with a line break and a forged line after
// it, a CR that would take a terminal back over the date, an escape sequence, a C1 control; each is written as
// an escape, next to ill-formed bytes as before.
TEST_F(PlainLogTest, AMessageIsOneLineWhateverControlsItCarries) {
  mac.clock().useVirtualTime(1772352930.75);
  struct Case {
    std::string message, written;
  };
  const std::vector<Case> cases = {
      {"asr relay error stage=finish reason=x\n2026-03-01 08:15:31 +0000 signed in user=root",
       "asr relay error stage=finish reason=x\\n2026-03-01 08:15:31 +0000 signed in user=root"},
      {"a\r\nb\rc", "a\\r\\nb\\rc"},
      {"\x1b[2J\x07\x7f", "\\u001b[2J\\u0007\\u007f"},
      {"\u0085\u009b31m 中\u00a0文", "\\u0085\\u009b31m 中\u00a0文"},
      {std::string("cut \xE4\xB8\n\xC2"), "cut \uFFFD\\n\uFFFD"},
  };
  std::string expected;
  for (const Case& c : cases) {
    debugLog(c.message);
    expected += "2026-03-01 08:15:30 +0000 " + c.written + "\n";
  }
  EXPECT_EQ(contents(), expected);
}

// The one pass over a message writes what the check of the bytes and the repair of ill-formed UTF-8 did
// apart: every code point up to U+00FF and a few beyond, between neighbours of every kind (ASCII, a
// three-byte character, a cut sequence, a lone lead byte, another control), against the two steps done one
// after the other.
TEST_F(PlainLogTest, EveryCharacterBetweenEveryNeighbourIsWrittenAsTheTwoStepsWrite) {
  mac.clock().useVirtualTime(1772352930.75);
  auto twoSteps = [](const std::string& message) {
    std::string out;
    for (char32_t c : text::toCodePoints(text::sanitizeUTF8(message))) {
      char escaped[8];
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out += text::fromCodePoint(c);
      }
    }
    return out;
  };
  const std::string neighbours[] = {"a", "中", "\xE4\xB8", "\xC2", "\x1B", "\xF0\x9F\x98\x80"};
  std::vector<std::string> messages;
  for (char32_t c = 0; c <= 0x100; ++c) {
    for (const std::string& before : neighbours)
      for (const std::string& after : neighbours) messages.push_back(before + text::fromCodePoint(c) + after);
  }
  for (const char* raw :
       {"\xC2\x85\xC2", "\xC2\x9F\xC2\xA0", "\xE2\x80\xAE\x0A", "\xED\xA0\x80\x7F", "\xF4\x90\x80\x80\t",
        "\xC0\x8A", "\xE0\x80\x8A\xC1\xBF", "\xF0\x80\x80\x8A\xED\xBF\xBF", "\xF8\x88\x80\x80\x80",
        "\xFE\xFF", "ok\xF0\x9F\x98", "ok\xED\xA0"})
    messages.push_back(raw);
  // A megabyte in one message, controls and ill-formed bytes all through it and a cut sequence at its end.
  std::string large;
  while (large.size() < (1u << 20))
    large +=
        "\xE4\xB8\xAD"
        "a\x1B\xC2 \xED\xB0\x80\r";
  messages.push_back(large + "\xF0\x9F\x98");
  std::string expected;
  for (const std::string& message : messages) {
    debugLog(message);
    expected += "2026-03-01 08:15:30 +0000 " + twoSteps(message) + "\n";
  }
  EXPECT_EQ(contents(), expected);
}

// The platform layer keeps no log of its own: its lines (a settings file moved aside) come here.
TEST_F(PlainLogTest, ThePlatformLayersLinesComeHere) {
  mac.clock().useVirtualTime(1772352930.75);
  platform::logLine("settings file unreadable moved aside path=/x");
  EXPECT_EQ(contents(), "2026-03-01 08:15:30 +0000 settings file unreadable moved aside path=/x\n");
}

TEST_F(PlainLogTest, InvalidUTF8IsReplacedNotWrittenRaw) {
  mac.clock().useVirtualTime(1772352930.75);
  debugLog(std::string("cut \xE4\xB8 then \xFF and \xC0\xAF end 中文"));
  EXPECT_EQ(contents(), "2026-03-01 08:15:30 +0000 cut \uFFFD then \uFFFD and \uFFFD\uFFFD end 中文\n");
}

TEST_F(PlainLogTest, CreatesTheFileForTheUserOnlyAndAppends) {
  ::umask(022);
  debugLog("a");
  debugLog("b");
  EXPECT_EQ(files::permissions(logPath_).valueOr(0), 0600u);
  EXPECT_NE(contents().find(" a\n"), std::string::npos);
  EXPECT_NE(contents().find(" b\n"), std::string::npos);
}

TEST_F(PlainLogTest, RefusesASymbolicLinkPlantedAtThePath) {
  const platform::Path victim = home_.path() / "victim.txt";
  ASSERT_TRUE(files::atomicReplace(victim, "keep"));
  ASSERT_EQ(::symlink(victim.c_str(), logPath_.c_str()), 0);
  debugLog("must not land in the victim");
  EXPECT_EQ(files::readAll(victim).valueOr(""), "keep");
}

TEST_F(PlainLogTest, AnExistingLogBecomesPrivateAndASecondHardLinkIsRefused) {
  ASSERT_TRUE(files::append(logPath_, "old line\n", 0644));
  debugLog("now private");
  EXPECT_EQ(files::permissions(logPath_).valueOr(0), 0600u);
  EXPECT_NE(contents().find(" now private\n"), std::string::npos);

  // A hard link planted at the path: writing through it would write into the other file.
  ASSERT_TRUE(files::remove(logPath_));
  const platform::Path victim = home_.path() / "victim.txt";
  ASSERT_TRUE(files::atomicReplace(victim, "keep", 0644));
  ASSERT_EQ(::link(victim.c_str(), logPath_.c_str()), 0);
  debugLog("must not land in the victim");
  EXPECT_EQ(files::readAll(victim).valueOr(""), "keep");
  EXPECT_EQ(files::permissions(victim).valueOr(0), 0644u);
}

// The log's descriptor stays open between lines; whatever happens to the file at the path in between (another
// program, a person), the next line goes to what the path names then, checked as on a first open.
TEST_F(PlainLogTest, TheNextLineFollowsThePathWhateverHappenedToTheFile) {
  const platform::Path moved = home_.path() / "moved.log";
  const platform::Path victim = home_.path() / "victim.txt";
  struct Row {
    const char* what;
    std::function<void()> change;
    bool landsAtThePath;  // false: refused (the path is a link or a second name)
  };
  const std::vector<Row> rows = {
      {"removed", [&] { ASSERT_TRUE(files::remove(logPath_)); }, true},
      {"renamed away", [&] { ASSERT_TRUE(files::move(logPath_, moved, true)); }, true},
      {"replaced", [&] { ASSERT_TRUE(files::atomicReplace(logPath_, "other\n", 0600)); }, true},
      {"a symbolic link planted",
       [&] {
         ASSERT_TRUE(files::remove(logPath_));
         ASSERT_TRUE(files::atomicReplace(victim, "keep", 0600));
         ASSERT_EQ(::symlink(victim.c_str(), logPath_.c_str()), 0);
       },
       false},
      {"a second name given", [&] { ASSERT_EQ(::link(logPath_.c_str(), victim.c_str()), 0); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    (void)files::remove(logPath_);
    (void)files::remove(moved);
    (void)files::remove(victim);
    debugLog("before");
    row.change();
    debugLog("after");
    EXPECT_EQ(contents().find(" after\n") != std::string::npos, row.landsAtThePath);
    EXPECT_EQ(files::readAll(moved).valueOr("").find("after"), std::string::npos);
    EXPECT_EQ(files::readAll(victim).valueOr("").find("after"), std::string::npos);
  }
}

// The path goes through a folder that is a link (as /tmp is on the Mac) and the link is pointed at another
// folder: the path names the file in that folder now, and the next line goes there, not to the file held.
TEST_F(PlainLogTest, TheNextLineFollowsALinkFurtherUpPointedElsewhere) {
  const platform::Path first = home_.path() / "first";
  const platform::Path second = home_.path() / "second";
  const platform::Path via = home_.path() / "via";
  ASSERT_TRUE(files::createDirectories(first));
  ASSERT_TRUE(files::createDirectories(second));
  ASSERT_EQ(::symlink(first.c_str(), via.c_str()), 0);
  setPlainLogPathForTesting(via / "plain.log");
  debugLog("before");
  const platform::Path repointed = home_.path() / "via.new";
  ASSERT_EQ(::symlink(second.c_str(), repointed.c_str()), 0);
  ASSERT_TRUE(files::move(repointed, via, true));
  debugLog("after");
  EXPECT_EQ(files::readAll(first / "plain.log").valueOr("").find("after"), std::string::npos);
  EXPECT_NE(files::readAll(second / "plain.log").valueOr("").find(" after\n"), std::string::npos);
}

TEST_F(PlainLogTest, RotatesOnlyFilesStrictlyLargerThanTheLimit) {
  const platform::Path journal = home_.path() / "diagnostics.jsonl";
  const platform::Path backup = home_.path() / "diagnostics.jsonl.1";
  struct Row {
    size_t size;
    uint64_t limit;
    bool rotated;
  };
  for (const Row& row : {Row{10, 10, false}, Row{11, 10, true}, Row{5000, 0, false}}) {
    SCOPED_TRACE(row.size);
    ASSERT_TRUE(files::atomicReplace(journal, std::string(row.size, 'x')));
    ASSERT_TRUE(files::atomicReplace(backup, "old backup"));
    rotateLogFileIfNeeded(journal, row.limit);
    EXPECT_EQ(files::exists(journal), !row.rotated);
    EXPECT_EQ(files::readAll(backup).valueOr(""), row.rotated ? std::string(row.size, 'x') : "old backup");
  }
  EXPECT_NE(contents().find("rotated log " + journal.string() + " bytes=11 backup=" + backup.string()),
            std::string::npos);
}

// A folder at the backup's name is not ours to empty: the journal goes to the second backup name instead, and
// with that one taken too it grows to twice the limit, then starts afresh (never without bound).
TEST_F(PlainLogTest, ABackupNameHoldingAFolderIsNotEmptiedAndTheJournalStillKeepsItsBound) {
  const platform::Path journal = home_.path() / "diagnostics.jsonl";
  const platform::Path first = home_.path() / "diagnostics.jsonl.1",
                       second = home_.path() / "diagnostics.jsonl.2";
  for (const platform::Path& backup : {first, second}) {
    ASSERT_TRUE(files::createDirectories(backup));
    ASSERT_TRUE(files::atomicReplace(backup / "someone's", "kept"));
  }
  // Both taken: up to twice the limit it stays, past it the journal starts afresh.
  ASSERT_TRUE(files::atomicReplace(journal, std::string(20, 'x')));
  rotateLogFileIfNeeded(journal, 10);
  EXPECT_EQ(files::size(journal).valueOr(0), 20u);
  EXPECT_NE(contents().find("log rotation refused " + journal.string() + ": "), std::string::npos);
  ASSERT_TRUE(files::atomicReplace(journal, std::string(21, 'x')));
  rotateLogFileIfNeeded(journal, 10);
  EXPECT_FALSE(files::exists(journal));
  // The second name free: the journal goes there.
  ASSERT_TRUE(files::remove(second));
  ASSERT_TRUE(files::atomicReplace(journal, std::string(11, 'y')));
  rotateLogFileIfNeeded(journal, 10);
  EXPECT_FALSE(files::exists(journal));
  EXPECT_EQ(files::readAll(second).valueOr(""), std::string(11, 'y'));
  EXPECT_EQ(files::readAll(first / "someone's").valueOr(""), "kept");
}

TEST_F(PlainLogTest, RotatingAMissingFileDoesNothing) {
  rotateLogFileIfNeeded(home_.path() / "missing.jsonl", 1);
  EXPECT_FALSE(files::exists(home_.path() / "missing.jsonl.1"));
  EXPECT_EQ(contents(), "");
}

}  // namespace
}  // namespace tavik
