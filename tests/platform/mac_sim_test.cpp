// The simulated Mac as one machine: a fresh one starts from nothing whatever the last one did, and without one
// the platform API answers as a Mac without that hardware.
#include "platform/sim/mac.h"

#include <gtest/gtest.h>

#include "platform/audio.h"
#include "platform/dispatch.h"
#include "platform/machine.h"
#include "platform/pasteboard.h"
#include "platform/screen.h"
#include "platform/sound.h"
#include "platform/workspace.h"

namespace tavik::platform {
namespace {

// Everything a test might leave behind, done to one machine.
void useEverything(sim::Mac& mac) {
  mac.screens().attach({0, 0, 1440, 900});
  mac.screens().moveMouse({5, 5});
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("left behind");
  mac.pasteboard().setUnreadableTypes({kPasteboardTypeString});
  mac.workspace().setOpenFails(true);
  Workspace::shared().openURL("https://example.com/");
  mac.audio().removeMicrophone();
  mac.network().setOffline(true);
  ASSERT_TRUE(files::atomicReplace(mac.home().path() / "cue.mp3", "ID3"));
  Sound::load(mac.home().path() / "cue.mp3")->play();
  DispatchQueue::main().asyncAfter(5, [] {});
  sim::runFor(2);
}

TEST(MacTest, AFreshMacStartsFromNothingWhateverTheLastOneDid) {
  Path oldHome;
  {
    sim::Mac mac;
    oldHome = mac.home().path();
    EXPECT_EQ(homeDirectory(), oldHome);
    useEverything(mac);
  }
  EXPECT_FALSE(files::exists(oldHome));
  EXPECT_FALSE(installedMachine());

  sim::Mac mac;
  EXPECT_NE(mac.home().path(), oldHome);
  auto entries = files::list(mac.home().path());
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries.value().empty());
  EXPECT_TRUE(sim::isActive());
  EXPECT_EQ(sim::elapsed(), 0);
  EXPECT_EQ(sim::runUntilIdle(), 0u) << "nothing pending from the last machine";
  EXPECT_TRUE(screens().empty());
  EXPECT_EQ(mouseLocation(), (Point{0, 0}));
  EXPECT_EQ(mac.screens().attach({0, 0, 100, 100}), 1u);
  EXPECT_EQ(Pasteboard::general().changeCount(), 0);
  EXPECT_TRUE(mac.pasteboard().events().empty());
  EXPECT_TRUE(Pasteboard::general().setString("y"));
  EXPECT_EQ(Pasteboard::general().stringForType(), "y");
  EXPECT_TRUE(mac.workspace().openedURLs().empty());
  EXPECT_TRUE(Workspace::shared().openURL("https://example.com/"));
  EXPECT_TRUE(mac.sounds().events().empty());
  EXPECT_EQ(AudioEngine().inputNode().outputFormatForBus(0).channelCount, 1u);
  EXPECT_TRUE(mac.audio().events().empty());
  EXPECT_TRUE(mac.network().exchanges().empty());
  EXPECT_FALSE(mac.network().isInstalled());
}

TEST(MacTest, WithoutAMachineTheAPIAnswersAsAMacWithoutThatHardware) {
  ASSERT_FALSE(installedMachine());
  EXPECT_FALSE(sim::isActive());
  EXPECT_TRUE(screens().empty());
  EXPECT_FALSE(mainScreen());
  EXPECT_FALSE(screenUnderMouse());
  EXPECT_EQ(mouseLocation(), (Point{0, 0}));

  Pasteboard& pasteboard = Pasteboard::general();
  EXPECT_EQ(pasteboard.clearContents(), 0);
  EXPECT_FALSE(pasteboard.setString("lost"));
  EXPECT_FALSE(pasteboard.writeObjects({PasteboardItem{}}));
  EXPECT_FALSE(pasteboard.stringForType());
  EXPECT_TRUE(pasteboard.pasteboardItems().empty());
  EXPECT_EQ(pasteboard.changeCount(), 0);

  EXPECT_FALSE(Workspace::shared().openURL("https://example.com/"));

  auto dir = files::makeTemporaryDirectory("tavik-no-machine");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(files::atomicReplace(*dir / "cue.mp3", "ID3"));
  auto sound = Sound::load(*dir / "cue.mp3");
  ASSERT_NE(sound, nullptr);
  EXPECT_FALSE(sound->play());
  sound->stop();
  (void)files::remove(*dir);

  AudioEngine engine;
  EXPECT_EQ(engine.inputNode().outputFormatForBus(0).channelCount, 0u);
  auto format = *AudioFormat::make(AudioCommonFormat::pcmFloat32, 48000, 1, false);
  EXPECT_TRUE(engine.inputNode().installTap(0, 1024, format, [](const PCMBuffer&, const AudioTime&) {}));
  auto started = engine.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().domain, kAudioEngineErrorDomain);
  EXPECT_FALSE(engine.inputNode().setVoiceProcessingEnabled(true));
  EXPECT_TRUE(AudioConverter::make(format, *AudioFormat::make(AudioCommonFormat::pcmInt16, 16000, 1, false)));
}

}  // namespace
}  // namespace tavik::platform
