// Microphone devices and selection over the simulated Mac's input devices: the filters, the ranking, the
// recommended device, the labels, the signature, and applying the choice to the engine's input unit.
#include <gtest/gtest.h>

#include "devices/microphone_device.h"
#include "devices_fixture.h"
#include "platform/audio.h"
#include "platform/audio_devices.h"
#include "platform/defaults.h"

namespace tavik {
namespace {

using platform::kAudioDeviceTransportTypeBluetooth;
using platform::kAudioDeviceTransportTypeBuiltIn;
using platform::kAudioDeviceTransportTypeUSB;
using platform::kAudioDeviceTransportTypeVirtual;

class MicrophoneDeviceTest : public testing::DevicesTest {
 protected:
  static std::vector<std::string> names(const std::vector<TavikMicrophoneDevice>& devices) {
    std::vector<std::string> list;
    for (const auto& device : devices) list.push_back(device.name);
    return list;
  }
};

TEST_F(MicrophoneDeviceTest, ListingDropsVirtualUnreadableAndCaptureDevices) {
  auto noStreams = device("none", "No Streams", kAudioDeviceTransportTypeUSB);
  noStreams.inputStreams = std::vector<uint32_t>{};
  auto zeroChannels = device("zero", "Zero Mic", kAudioDeviceTransportTypeUSB);
  zeroChannels.inputStreams = std::vector<uint32_t>{0, 0};
  auto unreadableStreams = device("unread", "Unreadable", kAudioDeviceTransportTypeUSB);
  unreadableStreams.inputStreams.reset();
  auto noUID = device("x", "No UID Mic", kAudioDeviceTransportTypeUSB);
  noUID.uid.reset();
  auto noName = device("noname", "", kAudioDeviceTransportTypeUSB);
  noName.name.reset();
  auto twoStreams = device("multi", "Studio Interface", kAudioDeviceTransportTypeUSB);
  twoStreams.inputStreams = std::vector<uint32_t>{2, 2};
  setDevices({device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn),
              device("jobs", "Jobs Mic", kAudioDeviceTransportTypeUSB),
              device("loop", "Loopback Audio", kAudioDeviceTransportTypeUSB),
              device("virt", "Plain Mic", kAudioDeviceTransportTypeVirtual),
              device("agg", "My Aggregate Device", kAudioDeviceTransportTypeUSB),
              device("agg2", "Combined Input", platform::fourCharCode("grup")), noStreams, zeroChannels,
              unreadableStreams, noUID, noName, twoStreams},
             "builtin");
  const auto devices = TavikMicrophoneManager::listInputDevices();
  EXPECT_EQ(names(devices),
            (std::vector<std::string>{"MacBook Pro麦克风", "Combined Input", "Studio Interface"}));
  EXPECT_EQ(devices[2].inputChannels, 4);
}

TEST_F(MicrophoneDeviceTest, VolumeFallsBackToElementOneThenFullScale) {
  auto elementOne = device("e1", "MacBook Air 麦克风", kAudioDeviceTransportTypeBuiltIn);
  elementOne.volume.reset();
  elementOne.volumeElement1 = 0.4f;
  auto unreadable = device("none", "Built-in Microphone", kAudioDeviceTransportTypeBuiltIn);
  unreadable.volume.reset();
  unreadable.mute.reset();
  setDevices({elementOne, unreadable}, "e1");
  const auto devices = TavikMicrophoneManager::listInputDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_FLOAT_EQ(devices[0].inputVolume, 0.4f);
  EXPECT_FLOAT_EQ(devices[1].inputVolume, 1.0f);
  EXPECT_FALSE(devices[1].isMuted);
  // A device whose volume reads nowhere counts as healthy.
  mac.audio().removeInputDevice("e1");
  EXPECT_EQ(TavikMicrophoneManager::recommendedDevice(TavikMicrophoneManager::listInputDevices())->first.uid,
            "none");
}

TEST_F(MicrophoneDeviceTest, ClassTests) {
  struct Case {
    std::string name;
    uint32_t transport;
    bool builtIn, bluetooth, continuity;
  } cases[] = {
      {"MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn, true, false, false},
      {"USB Built-in Adapter", kAudioDeviceTransportTypeUSB, true, false, false},
      {"内置麦克风", 0, true, false, false},
      {"iPhone 麦克风", kAudioDeviceTransportTypeBuiltIn, false, false, true},
      {"Jane's iPhone", kAudioDeviceTransportTypeBluetooth, false, true, true},
      {"AirPods Pro", kAudioDeviceTransportTypeUSB, false, true, false},
      {"USB bluetooth dongle", kAudioDeviceTransportTypeUSB, false, true, false},
      {"Yeti", kAudioDeviceTransportTypeUSB, false, false, false},
  };
  for (const Case& c : cases) {
    TavikMicrophoneDevice d;
    d.name = c.name;
    d.transport = c.transport;
    EXPECT_EQ(d.isBuiltIn(), c.builtIn) << c.name;
    EXPECT_EQ(d.isBluetooth(), c.bluetooth) << c.name;
    EXPECT_EQ(d.isContinuityDevice(), c.continuity) << c.name;
  }
}

TEST_F(MicrophoneDeviceTest, RankingIsStableAndRecommendationPrefersBuiltIn) {
  setDevices({device("bt", "AirPods", kAudioDeviceTransportTypeBluetooth),
              device("b", "b mic", kAudioDeviceTransportTypeUSB),
              device("usb", "Yeti", kAudioDeviceTransportTypeUSB),
              device("A", "A Mic", kAudioDeviceTransportTypeUSB),
              device("a2", "a mic", kAudioDeviceTransportTypeUSB),
              device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn)},
             "usb");
  const auto devices = TavikMicrophoneManager::listInputDevices();
  EXPECT_EQ(names(devices),
            (std::vector<std::string>{"Yeti", "MacBook Pro麦克风", "A Mic", "a mic", "b mic", "AirPods"}));
  const auto recommended = TavikMicrophoneManager::recommendedDevice(devices);
  ASSERT_TRUE(recommended);
  EXPECT_EQ(recommended->first.uid, "builtin");
  EXPECT_EQ(recommended->second, "auto-preferred-built-in");
  EXPECT_EQ(TavikMicrophoneManager::recommendedModeLabel(), "推荐模式 (MacBook Pro麦克风)");
  EXPECT_EQ(TavikMicrophoneManager::deviceSignature(),
            "usb#usb:Yeti:1|builtin:MacBook Pro麦克风:0|A:A Mic:0|a2:a mic:0|b:b mic:0|bt:AirPods:0");

  // Applying the automatic choice sets the input unit's current device, which the engine then records.
  platform::AudioEngine engine;
  const auto applied = TavikMicrophoneManager::applySelection(engine.inputNode());
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->applied);
  EXPECT_EQ(applied->applyMode, "explicit-current-device");
  EXPECT_EQ(mac.audio().inputUnitCurrentDevice(), applied->device.id);
}

TEST_F(MicrophoneDeviceTest, UnhealthyBuiltInIsNotRecommendedAndTheEventListsEveryDevice) {
  auto muted = device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn);
  muted.mute = 1u;
  auto quiet = device("quiet", "Built-in Line", kAudioDeviceTransportTypeBuiltIn);
  quiet.volume = 0.01f;
  setDevices({muted, quiet, device("usb", "Yeti", kAudioDeviceTransportTypeUSB)}, "usb");
  EXPECT_FALSE(TavikMicrophoneManager::recommendedDevice(TavikMicrophoneManager::listInputDevices()));
  const auto unavailable = events("microphone_recommended_unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0]["availableDevices"],
            "Yeti:default=1:builtIn=0:healthy=0, Built-in Line:default=0:builtIn=1:healthy=0, "
            "MacBook Pro麦克风:default=0:builtIn=1:healthy=0");
  EXPECT_EQ(TavikMicrophoneManager::currentSelectionLabel(), "推荐模式（未找到内置麦克风）");
  platform::AudioEngine engine;
  EXPECT_FALSE(TavikMicrophoneManager::applySelection(engine.inputNode()));
}

TEST_F(MicrophoneDeviceTest, ManualSelectionAppliedAndRefused) {
  setDevices({device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn),
              device("usb", "Yeti", kAudioDeviceTransportTypeUSB)},
             "builtin");
  platform::AudioEngine engine;
  // Automatic on the default built-in: the unit is not touched.
  auto applied = TavikMicrophoneManager::applySelection(engine.inputNode());
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->reason, "auto-default-built-in");
  EXPECT_EQ(applied->applyMode, "system-default");
  EXPECT_FALSE(mac.audio().inputUnitCurrentDevice());

  TavikMicrophoneStore::saveManualSelection("usb");
  EXPECT_TRUE(TavikMicrophoneStore::isManualSelection());
  EXPECT_EQ(TavikMicrophoneManager::currentSelectionLabel(), "Yeti");
  mac.audio().failNextInputUnitDeviceSets(1, -50);
  applied = TavikMicrophoneManager::applySelection(engine.inputNode());
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->reason, "manual");
  EXPECT_FALSE(applied->applied);
  ASSERT_EQ(events("microphone_apply_failed").size(), 1u);
  EXPECT_EQ(events("microphone_apply_failed")[0]["status"], -50);
  applied = TavikMicrophoneManager::applySelection(engine.inputNode());
  EXPECT_TRUE(applied->applied);
  EXPECT_EQ(mac.audio().inputUnitCurrentDevice(), applied->device.id);

  mac.audio().setInputUnitAvailable(false);
  applied = TavikMicrophoneManager::applySelection(engine.inputNode());
  EXPECT_FALSE(applied->applied);
  EXPECT_EQ(events("microphone_apply_failed")[1]["status"], "missing-audio-unit");

  // The chosen device is unplugged: refused, and named in the event.
  mac.audio().removeInputDevice("usb");
  EXPECT_EQ(TavikMicrophoneManager::currentSelectionLabel(), "已选麦克风不可用");
  EXPECT_FALSE(TavikMicrophoneManager::applySelection(engine.inputNode()));
  const auto unavailable = events("microphone_manual_unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0]["manualUID"], "usb");
  EXPECT_EQ(unavailable[0]["availableDevices"], "MacBook Pro麦克风");

  // Any other mode value is automatic.
  platform::UserDefaults::standard().setString(TavikMicrophoneStore::kModeKey, "weird");
  EXPECT_FALSE(TavikMicrophoneStore::isManualSelection());
  TavikMicrophoneStore::saveAutomaticSelection();
  EXPECT_FALSE(platform::UserDefaults::standard().contains(TavikMicrophoneStore::kManualUIDKey));
}

TEST_F(MicrophoneDeviceTest, EmptyOrUnreadableListGivesNothing) {
  mac.audio().setDeviceListReadFails(true);
  EXPECT_TRUE(TavikMicrophoneManager::listInputDevices().empty());
  EXPECT_EQ(TavikMicrophoneManager::deviceSignature(), "#");
  platform::AudioEngine engine;
  EXPECT_FALSE(TavikMicrophoneManager::applySelection(engine.inputNode()));
  EXPECT_TRUE(events("microphone_recommended_unavailable").empty());
  mac.audio().setDeviceListReadFails(false);
  mac.audio().setDefaultInputReadFails(true);
  const auto devices = TavikMicrophoneManager::listInputDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].isDefault);
  EXPECT_EQ(TavikMicrophoneManager::deviceSignature(), "#BuiltInMicrophoneDevice:MacBook Pro麦克风:0");
}

}  // namespace
}  // namespace tavik
