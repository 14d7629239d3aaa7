// The recording archive: the WAV header byte by byte, the size limit, the join up to the cut, and the file
// written (or refused) in the home directory's audio folder.
#include "audio/audio_archive.h"

#include <gtest/gtest.h>

#include <map>

#include "audio/audio_test_support.h"
#include "audio/wav_data.h"

namespace tavik {
namespace {

TEST(WavDataTest, OneSecondGivesTheFortyFourByteHeaderAndTheSamplesUnchanged) {
  std::string pcm(32000, '\0');
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
  auto wav = wavData(pcm);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 32044u);
  const unsigned char expected[44] = {
      'R',  'I',  'F', 'F', 0x24, 0x7D, 0x00, 0x00,               // 32036 = n + 36
      'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',  16, 0, 0, 0,  // format chunk size
      1,    0,    1,   0,                                         // integer PCM, one channel
      0x80, 0x3E, 0,   0,                                         // 16000 Hz
      0x00, 0x7D, 0,   0,                                         // 32000 bytes per second
      2,    0,    16,  0,                                         // block alignment, bits per sample
      'd',  'a',  't', 'a', 0x00, 0x7D, 0x00, 0x00,               // 32000 bytes of data
  };
  for (size_t i = 0; i < 44; ++i)
    EXPECT_EQ(static_cast<unsigned char>((*wav)[i]), expected[i]) << "byte " << i;
  EXPECT_EQ(wav->substr(44), pcm);

  // An odd size is written as it is, with no pad byte.
  auto odd = wavData("abc");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), 47u);
  EXPECT_EQ(static_cast<unsigned char>((*odd)[40]), 3);
  EXPECT_EQ(static_cast<unsigned char>((*odd)[4]), 39);
}

TEST(WavDataTest, SizesThatWouldWrapTheHeaderAreRefused) {
  EXPECT_TRUE(wavDataSizeFits(4294967259ull));
  EXPECT_FALSE(wavDataSizeFits(4294967260ull));
  EXPECT_FALSE(wavDataSizeFits(1ull << 33));
  EXPECT_EQ(wavHeader(4294967259u).substr(4, 4), std::string("\xFF\xFF\xFF\xFF", 4));
}

TEST(JoinArchivedChunksTest, TheCutKeepsTheArchiveInStepWithTheRelay) {
  const std::vector<ArchivedAudioChunk> chunks = {
      {900, 1000, std::string(3200, 'a')},
      {1000, 1100, std::string(3202, 'b')},
      {1100, 1200, std::string(3200, 'c')},
  };
  EXPECT_EQ(joinArchivedChunks(chunks, std::nullopt).size(), 9602u);
  EXPECT_EQ(joinArchivedChunks(chunks, 1000), std::string(3200, 'a'));  // ends at the cut: whole
  // The straddler loses its last 50 ms at 16 kHz (1600 bytes), as the relay's delay queue cuts it.
  EXPECT_EQ(joinArchivedChunks(chunks, 1050), std::string(3200, 'a') + std::string(1602, 'b'));
  EXPECT_EQ(joinArchivedChunks(chunks, 1100).size(), 6402u);  // 'c' starts at the cut: left out
  EXPECT_EQ(joinArchivedChunks(chunks, 900), "");
}

class AudioArchiveTest : public ::testing::Test {
 protected:
  platform::Path folder() const { return log.home() / kAudioArchiveFolder; }
  AudioArchive::ValueSink sink() {
    return [this](const std::string& key, int64_t value) { values[key] = value; };
  }

  testing::PlainLogCapture log;  // also the temporary home
  AudioArchive archive;
  std::map<std::string, int64_t> values;
};

TEST_F(AudioArchiveTest, WritesTheTurnAsAWavFileAndReplacesAnEarlierOne) {
  archive.reset();
  archive.append(std::string(16000, 'x'), 10'500);  // [10000, 10500]
  archive.append("", 10'600);                       // ignored
  archive.append(std::string(16000, 'y'), 11'000);  // [10500, 11000]
  archive.setCutoff(11'000);
  auto chunks = archive.chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].startMs, 10'000);

  auto path = archive.write("turn-1", sink());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder() / "turn-1.wav");
  auto file = platform::files::readAll(*path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 32044u);
  EXPECT_EQ(file->substr(44), std::string(16000, 'x') + std::string(16000, 'y'));
  EXPECT_EQ(values,
            (std::map<std::string, int64_t>{{"audioArchiveBytes", 32000}, {"audioArchiveDurationMs", 1000}}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"audio archived path=" + path->string() + " bytes=32000"}));

  // The same id again, with the cut moved: the file is replaced.
  archive.setCutoff(10'500);
  ASSERT_TRUE(archive.write("turn-1"));
  EXPECT_EQ(platform::files::size(*path).valueOr(0), 16044u);
}

TEST_F(AudioArchiveTest, NothingCapturedWritesNothing) {
  archive.append(std::string(640, 'x'), 5'000);
  archive.reset();
  EXPECT_FALSE(archive.cutoffMs());
  EXPECT_FALSE(archive.write("empty", sink()));
  archive.append(std::string(640, 'x'), 5'000);
  archive.setCutoff(4'980);  // the chunk starts at the cut
  EXPECT_FALSE(archive.write("empty", sink()));
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(log.messages().empty());
  EXPECT_FALSE(platform::files::exists(folder()));
}

TEST_F(AudioArchiveTest, FailuresAreLoggedAfterTheValuesAndLeaveNoFile) {
  archive.append(std::string(3200, 'x'), 5'000);
  // The folder's parent is a file, so the folder cannot be made.
  ASSERT_TRUE(platform::files::createDirectories(log.home() / "Library/Application Support"));
  ASSERT_TRUE(
      platform::files::atomicReplace(log.home() / "Library/Application Support/Tavik", "not a folder"));
  EXPECT_FALSE(archive.write("turn-2", sink()));
  EXPECT_EQ(values.at("audioArchiveBytes"), 3200);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].starts_with("audio archive failed ")) << log.messages()[0];

  // An id that would name a file elsewhere is refused.
  ASSERT_TRUE(platform::files::remove(log.home() / "Library/Application Support/Tavik"));
  EXPECT_FALSE(archive.write("../escape"));
  EXPECT_FALSE(archive.write(""));
  EXPECT_EQ(log.messages().back(), "audio archive failed invalid archive id");
  EXPECT_FALSE(platform::files::exists(log.home() / "Library/Application Support/Tavik/escape.wav"));
}

}  // namespace
}  // namespace tavik
