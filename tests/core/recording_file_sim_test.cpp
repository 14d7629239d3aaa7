// The one check a recording's path passes before its file is opened: every path a hostile answer or a
// history line written elsewhere may hold is refused (by its spelling alone where it can be), and the home's
// own recording passes.
#include "core/recording_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/hostile_recordings.h"
#include "support/sim_mac.h"

namespace tavik::testing {
namespace {

class RecordingFileTest : public SimMacTest, public ::testing::WithParamInterface<HostileRecording> {};
using RecordingFileCheckTest = SimMacTest;

TEST_P(RecordingFileTest, ARecordingPathThatIsNoRecordingOfThisHomeIsRefused) {
  const platform::Path folder = recordingsFolder();
  const std::string path = GetParam().make(mac.home().path(), folder);
  EXPECT_EQ(isRecordingPath(folder, path), GetParam().lexical) << path;
  platform::Expected<platform::Path> checked = recordingFileWithin(folder, path);
  ASSERT_FALSE(checked) << path << " passed as " << checked->string();
  EXPECT_TRUE(platform::files::isNotARegularFile(checked.error())) << checked.error().message;
}

INSTANTIATE_TEST_SUITE_P(Paths, RecordingFileTest, ::testing::ValuesIn(hostileRecordings()));

TEST_F(RecordingFileCheckTest, TheHomesOwnRecordingPassesAndAGoneOneIsNotFound) {
  const platform::Path folder = recordingsFolder();
  const platform::Path genuine = genuineRecording(folder);
  EXPECT_TRUE(isRecordingPath(folder, genuine.string()));
  platform::Expected<platform::Path> checked = recordingFileWithin(folder, genuine.string());
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(platform::files::readAll(*checked).valueOr(""), kRecordingContent);

  // Spelt as a recording, but gone (cleaned up since): not found, which is no refusal.
  platform::Expected<platform::Path> gone = recordingFileWithin(folder, (folder / "gone.wav").string());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(platform::isFileNotFound(gone.error())) << gone.error().message;

  // The folder reached through a link of the user's own is the folder by real path.
  const platform::Path aliasHome =
      mac.home().path().parent_path() / (mac.home().path().filename().string() + "-alias");
  ASSERT_EQ(::symlink(mac.home().path().c_str(), aliasHome.c_str()), 0);
  const platform::Path aliasFolder = aliasHome / kRecordingsFolder;
  EXPECT_TRUE(recordingFileWithin(aliasFolder, (aliasFolder / genuine.filename()).string()));
  ::unlink(aliasHome.c_str());
}

}  // namespace
}  // namespace tavik::testing
