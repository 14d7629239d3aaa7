// The set-aside history lines written by a later run: in order, each once, a record its history file already
// holds (the account's merge came first, or an earlier write whose outcome was never seen) not written again,
// its correction still applied after it; what is left when the disk refuses stays set aside, with the count of
// lines an earlier run let go.
#include "core/history_set_aside.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(written.lines, 3u);
  EXPECT_EQ(written.left, 0u);
  EXPECT_EQ(written.lost, 2u);
  EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));
  EXPECT_EQ(linesHolding("\"id\":\"A1\""), 1u);
  EXPECT_EQ(linesHolding("\"id\":\"B2\""), 1u);
  const std::string contents = platform::files::readAll(history).valueOr("");
  EXPECT_LT(contents.find("\"id\":\"A1\""), contents.find("\"correctsID\":\"A1\""));
  EXPECT_LT(contents.find("\"correctsID\":\"A1\""), contents.find("\"id\":\"B2\""));
}

}  // namespace
}  // namespace tavik
