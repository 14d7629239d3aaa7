// The set-aside history lines written by a later run: in order, each once, a record its history file already
// holds (the account's merge came first, or an earlier write whose outcome was never seen) not written again,
// its correction still applied after it; what is left when the disk refuses stays set aside, with the count of
// lines an earlier run let go.
#include "core/history_set_aside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cloud/store_fixture.h"
#include "core/data_store.h"
#include "support/sim_mac.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

class HistorySetAsideTest : public testing::SimMacTest {
 protected:
  platform::Path history = TavikDataStore::supportDirectory() / kHistoryFileName;
  size_t linesHolding(const std::string& text) {
    const std::string contents = platform::files::readAll(history).valueOr("");
    size_t count = 0;
    for (size_t at = contents.find(text); at != std::string::npos; at = contents.find(text, at + 1)) ++count;
    return count;
  }
  // The names of the copies of what did not read, oldest first, and what each holds.
  std::vector<std::string> asideNames() {
    std::vector<std::string> names;
    const std::string prefix = std::string(history_aside::kSetAsideFileName) + ".unreadable-";
    for (const auto& entry : platform::files::list(TavikDataStore::supportDirectory()).valueOr({}))
      if (entry.path.filename().string().starts_with(prefix)) names.push_back(entry.path.filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> asideCopies() {
    std::vector<std::string> copies;
    for (const std::string& name : asideNames())
      copies.push_back(platform::files::readAll(TavikDataStore::supportDirectory() / name).valueOr(""));
    return copies;
  }
  // Every set-aside line was written (`lines` of them), and the history file holds each of `marks` once, in
  // that order; the set-aside file is gone.
  void expectWrittenOnceInOrder(const history_aside::Written& written, size_t lines,
                                const std::vector<std::string>& marks) {
    EXPECT_EQ(written.lines, lines);
    EXPECT_EQ(written.left, 0u);
    EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));
    const std::string contents = platform::files::readAll(history).valueOr("");
    for (size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(linesHolding(marks[i]), 1u) << marks[i];
      if (i > 0) {
        EXPECT_LT(contents.find(marks[i - 1]), contents.find(marks[i])) << marks[i];
      }
    }
  }
};

TEST_F(HistorySetAsideTest, ARecordTheFileAlreadyHoldsIsNotWrittenAgainAndItsCorrectionFollows) {
  ASSERT_TRUE(platform::files::createDirectories(TavikDataStore::supportDirectory()));
  const TavikHistoryEntry merged = testing::historyEntry("A1", 1);
  const TavikHistoryEntry fresh = testing::historyEntry("B2", 2);
  const TavikStatusCorrection correction{"A1", "copy-panel", "paste-not-confirmed", 3};
  ASSERT_TRUE(
      history_aside::setAside({{merged, history}, {correction, history}, {fresh, history}}, 2, false));
  ASSERT_TRUE(TavikDataStore::appendHistoryLine(merged, history));  // the account's copy, merged first

  history_aside::Written written;
  {
    testing::ScopedWriteFault full(0);
    written = history_aside::writeSetAside();
  }
  EXPECT_EQ(written.lines, 1u) << "only the record already there";
  EXPECT_EQ(written.left, 2u);
  EXPECT_EQ(written.lost, 2u);
  EXPECT_TRUE(platform::files::exists(history_aside::setAsideFile()));

  // The full disk took no rewrite of the set-aside file either: the next pass starts from its first line again,
  // finding the record there, and the count is told again (nothing said it was told).
  written = history_aside::writeSetAside();
  EXPECT_EQ(written.lost, 2u);
  expectWrittenOnceInOrder(written, 3, {"\"id\":\"A1\"", "\"correctsID\":\"A1\"", "\"id\":\"B2\""});
}

// A set-aside file damaged (a cut line, a record that is no record) or hostile (lines naming files outside the
// profiles' history files): the lines that read are written, in order, each once; nothing is written anywhere
// else, and the file goes, what did not read kept aside beside it first.
TEST_F(HistorySetAsideTest, ADamagedOrHostileFileWritesOnlyItsGoodLinesIntoHistoryFiles) {
  ASSERT_TRUE(platform::files::createDirectories(TavikDataStore::supportDirectory()));
  ASSERT_TRUE(history_aside::setAside({{testing::historyEntry("A1", 1), history}}, 0, false));
  std::string contents = platform::files::readAll(history_aside::setAsideFile()).value();
  const std::string good = contents.substr(0, contents.find('\n') + 1);
  std::string b2 = good;
  b2.replace(b2.find("\"id\":\"A1\""), 9, "\"id\":\"B2\"");
  std::string damaged = good.substr(0, good.size() / 2) + "\n";  // cut by hand
  damaged += "{\"historyFile\":\"history.jsonl\",\"record\":{\"id\":7}}\n";
  for (const char* outside :
       {"../history.jsonl", "users/../history.jsonl", "/tmp/history.jsonl", "users/x/feedback.jsonl",
        "users/x/y/history.jsonl", "users/../../history.jsonl"}) {
    std::string line = b2;
    line.replace(line.find("\"historyFile\":\"history.jsonl\""), 29,
                 std::string("\"historyFile\":\"") + outside + "\"");
    damaged += line;
  }
  ASSERT_TRUE(platform::files::atomicReplace(history_aside::setAsideFile(), good + damaged + b2));

  expectWrittenOnceInOrder(history_aside::writeSetAside(), 2, {"\"id\":\"A1\"", "\"id\":\"B2\""});
  EXPECT_FALSE(platform::files::exists("/tmp/history.jsonl") &&
               platform::files::readAll("/tmp/history.jsonl").valueOr("").find("B2") != std::string::npos);
  EXPECT_FALSE(platform::files::exists(TavikDataStore::supportDirectory().parent_path() / "history.jsonl"));
  EXPECT_FALSE(platform::files::exists(TavikDataStore::supportDirectory() / "users"));
  EXPECT_EQ(asideCopies(), std::vector<std::string>{damaged});
}

// The lines that do not read are the user's too: a file of nothing else is never removed without them (it
// was, the moment a launch found no line to write), and a file whose good lines a later turn adds to keeps
// them the same way; the copies are the user's alone, and only the newest five are kept.
TEST_F(HistorySetAsideTest, LinesThatDoNotReadAreKeptAsideBeforeTheFileIsRemovedOrRewritten) {
  ASSERT_TRUE(platform::files::createDirectories(TavikDataStore::supportDirectory()));
  const std::string garbage = "not a line of this file\n{\"historyFile\":\"history.jsonl\",\"record\":{\n";
  ASSERT_TRUE(platform::files::atomicReplace(history_aside::setAsideFile(), garbage));
  const history_aside::Written written = history_aside::writeSetAside();
  EXPECT_EQ(written.lines, 0u);
  EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));
  EXPECT_EQ(asideCopies(), std::vector<std::string>{garbage});

  // Added to by a set-aside of this run: the damaged line is kept aside, the good ones carried on.
  ASSERT_TRUE(platform::files::atomicReplace(history_aside::setAsideFile(), "cut {\"historyFi\n"));
  sim::runFor(0.002);  // another millisecond: a copy of its own name
  ASSERT_TRUE(history_aside::setAside({{testing::historyEntry("C3", 3), history}}, 0, false));
  EXPECT_EQ(asideCopies(), (std::vector<std::string>{garbage, "cut {\"historyFi\n"}));
  for (const std::string& name : asideNames())
    EXPECT_EQ(platform::files::permissions(TavikDataStore::supportDirectory() / name).valueOr(0),
              platform::files::kKeptFileMode);
  expectWrittenOnceInOrder(history_aside::writeSetAside(), 1, {"\"id\":\"C3\""});

  for (int i = 0; i < 6; ++i) {
    sim::runFor(0.002);
    ASSERT_TRUE(
        platform::files::atomicReplace(history_aside::setAsideFile(), "damaged " + std::to_string(i)));
    (void)history_aside::writeSetAside();
  }
  EXPECT_EQ(asideNames().size(), platform::files::kKeptAsideCopies);
  EXPECT_EQ(asideCopies().back(), "damaged 5\n");
}

}  // namespace
}  // namespace tavik
