// Sounds: loading reads the file once; plays and stops are recorded with volume, position and virtual time.
#include "platform/sound.h"

#include <gtest/gtest.h>

#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

class SoundSimTest : public testing::SimMacTest {};

TEST_F(SoundSimTest, LoadingRefusesMissingAndEmptyFiles) {
  const Path home = mac.home().path();
  EXPECT_EQ(Sound::load(home / "missing.mp3"), nullptr);
  ASSERT_TRUE(files::atomicReplace(home / "empty.mp3", ""));
  EXPECT_EQ(Sound::load(home / "empty.mp3"), nullptr);
}

TEST_F(SoundSimTest, PlaysAndStopsAreRecordedInOrder) {
  const Path file = mac.home().path() / "mic-ready.mp3";
  ASSERT_TRUE(files::atomicReplace(file, "ID3 not really audio"));
  auto sound = Sound::load(file);
  ASSERT_NE(sound, nullptr);
  // The bytes were read at load time: the file can go.
  ASSERT_TRUE(files::remove(file));
  EXPECT_EQ(sound->name(), "mic-ready");

  sound->setVolume(1.5f);
  EXPECT_EQ(sound->volume(), 1.0f);
  sound->setVolume(0.55f);
  sound->setCurrentTime(0.2);
  sim::runFor(1.5);
  sound->stop();
  sound->setCurrentTime(0);
  EXPECT_TRUE(sound->play());

  const auto events = mac.sounds().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, sim::SoundEvent::Kind::stop);
  EXPECT_EQ(events[1].kind, sim::SoundEvent::Kind::play);
  EXPECT_EQ(events[1].name, "mic-ready");
  EXPECT_EQ(events[1].volume, 0.55f);
  EXPECT_EQ(events[1].startPosition, 0.0);
  EXPECT_DOUBLE_EQ(events[1].time, 1.5);
  EXPECT_EQ(mac.sounds().plays().size(), 1u);
}

}  // namespace
}  // namespace tavik::platform
