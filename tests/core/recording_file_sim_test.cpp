// The one check a recording's path passes before its file is opened: every path a hostile answer or a
// history line written elsewhere may hold is refused (by its spelling alone where it can be), the home's own
// recording of the turn passes, and what is read is the file checked.
#include "core/recording_file.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/hostile_recordings.h"
#include "support/sim_mac.h"

namespace tavik::testing {
namespace {

class RecordingFileTest : public SimMacTest, public ::testing::WithParamInterface<HostileRecording> {};
using RecordingFileCheckTest = SimMacTest;

TEST_P(RecordingFileTest, ARecordingPathThatIsNoRecordingOfThisHomeIsRefused) {
  const platform::Path folder = recordingsFolder();
  const std::string path = GetParam().make(mac.home().path(), folder, kHostileTurnID);
  EXPECT_EQ(isRecordingPath(folder, kHostileTurnID, path), GetParam().lexical) << path;
  platform::Expected<platform::files::FileReader> checked = recordingFileWithin(folder, kHostileTurnID, path);
  ASSERT_FALSE(checked) << path << " passed";
  EXPECT_TRUE(platform::files::isNotARegularFile(checked.error())) << checked.error().message;
  // Nor is it removed: whatever the path names stays (the removal of a record let go for good).
  std::error_code error;
  const bool there =
      std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
  EXPECT_FALSE(removeRecordingWithin(folder, kHostileTurnID, path)) << path << " removed";
  EXPECT_EQ(std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found,
            there)
      << path;
}

INSTANTIATE_TEST_SUITE_P(Paths, RecordingFileTest, ::testing::ValuesIn(hostileRecordings()));

std::string readWhole(const platform::files::FileReader& reader) {
  return reader.read(0, 1 << 16).valueOr("unreadable");
}

TEST_F(RecordingFileCheckTest, TheHomesOwnRecordingPassesAndAGoneOneIsNotFound) {
  const platform::Path folder = recordingsFolder();
  const platform::Path genuine = genuineRecording(folder);
  EXPECT_TRUE(isRecordingPath(folder, kGenuineTurnID, genuine.string()));
  platform::Expected<platform::files::FileReader> checked =
      recordingFileWithin(folder, kGenuineTurnID, genuine.string());
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(readWhole(*checked), kRecordingContent);

  // Spelt as the turn's recording, but gone (cleaned up since): not found, which is no refusal.
  const std::string gone = (folder / (std::string(kHostileTurnID) + ".wav")).string();
  platform::Expected<platform::files::FileReader> missing = recordingFileWithin(folder, kHostileTurnID, gone);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::isFileNotFound(missing.error())) << missing.error().message;

  // The folder reached through a link of the user's own is the folder by real path.
  const platform::Path aliasHome =
      mac.home().path().parent_path() / (mac.home().path().filename().string() + "-alias");
  ASSERT_EQ(::symlink(mac.home().path().c_str(), aliasHome.c_str()), 0);
  const platform::Path aliasFolder = aliasHome / kRecordingsFolder;
  EXPECT_TRUE(recordingFileWithin(aliasFolder, kGenuineTurnID, (aliasFolder / genuine.filename()).string()));
  ::unlink(aliasHome.c_str());

  // The one removal: the genuine recording goes; the gone one is not found.
  EXPECT_TRUE(removeRecordingWithin(folder, kGenuineTurnID, genuine.string()));
  EXPECT_FALSE(platform::files::exists(genuine));
  EXPECT_FALSE(removeRecordingWithin(folder, kHostileTurnID, gone));
}

// The check answers the file it checked, open: a folder or the file swapped after the check (for a link out,
// for the secret under the recording's name) changes nothing that is read. And a folder on the resolved way
// that is a link by the time the file is opened is refused, not read through.
TEST_F(RecordingFileCheckTest, WhatIsReadIsTheFileCheckedWhateverIsSwappedInSince) {
  const platform::Path folder = recordingsFolder();
  const platform::Path genuine = genuineRecording(folder);
  platform::Expected<platform::files::FileReader> checked =
      recordingFileWithin(folder, kGenuineTurnID, genuine.string());
  ASSERT_TRUE(checked) << checked.error().message;

  // The recordings folder moved aside and a link in its place to a folder whose file of that name is the
  // secret's.
  const platform::Path elsewhere = mac.home().path() / "Documents" / "audio";
  writeRecording(elsewhere, kGenuineTurnID, kSecretContent);
  const platform::Path aside = folder.parent_path() / "audio-aside";
  ASSERT_EQ(::rename(folder.c_str(), aside.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  EXPECT_EQ(readWhole(*checked), kRecordingContent);

  // Opened along the real path it was resolved to, a link found on the way is refused.
  platform::Expected<platform::files::FileReader> throughLink =
      platform::files::FileReader::openWithoutLinks(genuine, /*soleName=*/true);
  ASSERT_FALSE(throughLink) << "read through the link: " << readWhole(*throughLink);
  EXPECT_TRUE(platform::files::isNotARegularFile(throughLink.error())) << throughLink.error().message;
}

}  // namespace
}  // namespace tavik::testing
