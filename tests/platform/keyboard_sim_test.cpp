// The simulated keyboard's route: HID listeners, HID then session taps (latest head tap first), hot keys with
// their handler chain, global or local monitors, then the front application.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/keyboard.h"
#include "platform/sim/keyboard.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::EventTap;
using platform::EventTapLocation;
using platform::EventTapPlacement;
using platform::KeyboardEvent;
using platform::TapVerdict;
namespace eventtype = platform::eventtype;
namespace keycode = platform::keycode;

constexpr uint64_t kKeyMask = platform::eventMaskBit(eventtype::keyDown) |
                              platform::eventMaskBit(eventtype::keyUp) |
                              platform::eventMaskBit(eventtype::flagsChanged);

class KeyboardSimTest : public testing::SimMacTest {
 protected:
  std::unique_ptr<EventTap> tap(EventTapLocation location, const std::string& name,
                                uint16_t swallowKey = 0xFFFF,
                                EventTapPlacement placement = EventTapPlacement::head) {
    auto made = EventTap::create(
        location, placement, kKeyMask, [this, name, swallowKey](uint32_t type, KeyboardEvent& event) {
          if (type == eventtype::keyDown) seen.push_back(name);
          return event.keyCode == swallowKey && type == eventtype::keyDown ? TapVerdict::swallow
                                                                           : TapVerdict::pass;
        });
    EXPECT_TRUE(made->addToMainRunLoop());
    made->setEnabled(true);
    return made;
  }

  void press(uint16_t key) {
    mac.keyboard().tap(key);
    mac.clock().runUntilIdle();
  }

  // A global and a local monitor of key-downs, each noting what it hears in `heard`; the local one swallows
  // Escape.
  std::pair<std::unique_ptr<platform::EventMonitor>, std::unique_ptr<platform::EventMonitor>>
  keyDownMonitors() {
    return {platform::EventMonitor::addGlobal(platform::eventMaskBit(eventtype::keyDown),
                                              [this](const platform::AppKitEvent& event) {
                                                heard.push_back("global:" + event.characters);
                                              }),
            platform::EventMonitor::addLocal(
                platform::eventMaskBit(eventtype::keyDown),
                [this](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
                  heard.push_back("local:" + event.characters);
                  if (event.keyCode == keycode::escape) return std::nullopt;
                  return event;
                })};
  }

  std::vector<std::string> seen;
  std::vector<std::string> heard;
};

TEST_F(KeyboardSimTest, TapsInOrderHidThenSessionLatestHeadFirstAndASwallowEndsTheRoute) {
  auto session = tap(EventTapLocation::session, "session");
  auto hidFirst = tap(EventTapLocation::hid, "hid-first", keycode::space);
  auto hidTail = tap(EventTapLocation::hid, "hid-tail", 0xFFFF, EventTapPlacement::tail);
  auto hidLatest = tap(EventTapLocation::hid, "hid-latest");

  press(0);  // "a"
  EXPECT_EQ(seen, (std::vector<std::string>{"hid-latest", "hid-first", "hid-tail", "session"}));
  EXPECT_EQ(mac.keyboard().frontAppText(), "a");

  seen.clear();
  press(keycode::space);
  EXPECT_EQ(seen, (std::vector<std::string>{"hid-latest", "hid-first"}));
  EXPECT_EQ(mac.keyboard().frontAppText(), "a");
  auto deliveries = mac.keyboard().deliveries();
  ASSERT_GE(deliveries.size(), 2u);
  // The key-down was swallowed by the tap; its key-up went on.
  EXPECT_EQ(deliveries[deliveries.size() - 2].kind, sim::KeyDelivery::Kind::tap);
  EXPECT_EQ(deliveries.back().kind, sim::KeyDelivery::Kind::frontApp);
}

// A long run (every key a person types anywhere, for hours) keeps the journal's latest deliveries only.
TEST_F(KeyboardSimTest, TheJournalKeepsItsLatestDeliveriesOnly) {
  constexpr size_t kept = sim::Keyboard::kDeliveriesKept;
  // Each tap is two deliveries: a key-down and its key-up.
  for (size_t i = 0; i < kept / 2 + 10; ++i) mac.keyboard().tap(i % 2 == 0 ? 0 : 11);  // "a", "b"
  mac.clock().runUntilIdle();
  const auto deliveries = mac.keyboard().deliveries();
  EXPECT_LE(deliveries.size(), kept);
  EXPECT_GE(deliveries.size(), kept * 3 / 4);
  // The last tap is "b" and comes last, down then up.
  ASSERT_GE(deliveries.size(), 2u);
  EXPECT_EQ(deliveries.back().event.keyCode, 11);
  EXPECT_EQ(deliveries[deliveries.size() - 2].event.keyCode, 11);
  EXPECT_EQ(mac.keyboard().frontAppText().substr(0, 2), deliveries.front().event.keyCode == 0 ? "ab" : "ba");
}

TEST_F(KeyboardSimTest, ATapHearsNothingUntilOnTheRunLoopAndEnabled) {
  auto made = EventTap::create(EventTapLocation::hid, EventTapPlacement::head, kKeyMask,
                               [this](uint32_t, KeyboardEvent&) {
                                 seen.push_back("tap");
                                 return TapVerdict::pass;
                               });
  press(0);
  made->setEnabled(true);
  press(0);
  EXPECT_TRUE(seen.empty());
  made->addToMainRunLoop();
  press(0);
  EXPECT_EQ(seen.size(), 2u);  // down and up
}

TEST_F(KeyboardSimTest, RefusedLocationsAndFailedSources) {
  mac.keyboard().refuseTaps(EventTapLocation::hid);
  EXPECT_EQ(EventTap::create(EventTapLocation::hid, EventTapPlacement::head, kKeyMask, nullptr), nullptr);
  auto session = EventTap::create(EventTapLocation::session, EventTapPlacement::head, kKeyMask,
                                  [](uint32_t, KeyboardEvent&) { return TapVerdict::pass; });
  ASSERT_NE(session, nullptr);
  mac.keyboard().failRunLoopSources();
  EXPECT_FALSE(session->addToMainRunLoop());
  session.reset();
  EXPECT_TRUE(mac.keyboard().taps().empty());
}

TEST_F(KeyboardSimTest, ADisabledTapHearsThePseudoEventAndNothingElseUntilReenabled) {
  std::vector<uint32_t> types;
  std::unique_ptr<EventTap> made;
  made = EventTap::create(EventTapLocation::hid, EventTapPlacement::head, kKeyMask,
                          [&](uint32_t type, KeyboardEvent&) {
                            types.push_back(type);
                            return TapVerdict::pass;
                          });
  made->addToMainRunLoop();
  made->setEnabled(true);
  mac.keyboard().disableTap(mac.keyboard().taps().at(0).id);
  press(0);
  mac.clock().runUntilIdle();
  EXPECT_EQ(types, std::vector<uint32_t>{eventtype::tapDisabledByTimeout});
  EXPECT_FALSE(made->isEnabled());
  made->setEnabled(true);
  press(0);
  EXPECT_EQ(types.size(), 3u);
}

TEST_F(KeyboardSimTest, HotKeysConsumeTheirKeyDownAndGoDownTheHandlerChainLastInstalledFirst) {
  std::vector<std::string> asked;
  auto first = platform::HotKeyHandler::install([&](const platform::HotKeyEvent* event) {
    asked.push_back("first:" + std::to_string(event->hotKeyID->id));
    return platform::kNoErr;
  });
  auto second = platform::HotKeyHandler::install([&](const platform::HotKeyEvent* event) {
    asked.push_back("second:" + std::to_string(event->hotKeyID->id));
    return event->hotKeyID->id == 7 ? platform::kNoErr : platform::kEventNotHandledErr;
  });
  auto registration = platform::HotKey::registerHotKey(keycode::space, platform::kCarbonOptionKey,
                                                       {platform::fourCharCode("TEST"), 1});
  ASSERT_EQ(registration.status, platform::kNoErr);
  // A second registration of the same combination is refused.
  EXPECT_EQ(platform::HotKey::registerHotKey(keycode::space, platform::kCarbonOptionKey, {1, 2}).status,
            platform::kEventHotKeyExistsErr);

  mac.keyboard().press(keycode::option);
  mac.keyboard().tap(keycode::space);
  mac.keyboard().press(keycode::shift);
  mac.keyboard().tap(keycode::space);  // Shift+Option+Space: not the hot key
  mac.keyboard().release(keycode::shift);
  mac.keyboard().release(keycode::option);
  mac.clock().runUntilIdle();
  EXPECT_EQ(asked, (std::vector<std::string>{"second:1", "first:1"}));
  EXPECT_EQ(mac.keyboard().frontAppText(), "\xc2\xa0");  // only the Shift+Option space typed

  registration.hotKey.reset();
  press(keycode::space);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(KeyboardSimTest, GlobalMonitorsHearOtherAppsLocalMonitorsOursAndMaySwallow) {
  const auto monitors = keyDownMonitors();
  press(0);
  mac.keyboard().setOwnAppFrontmost(true);
  press(11);  // "b"
  press(keycode::escape);
  EXPECT_EQ(heard, (std::vector<std::string>{"global:a", "local:b", "local:\x1b"}));
  EXPECT_EQ(mac.keyboard().frontAppText(), "ab");
}

// A key typed into a window of our own application: the taps hear it first, then our local monitors (ours is
// the active application for it, whatever the front application is), and what they let through ends in that
// window, not in the front application; what a tap or monitor swallows the window never gets.
TEST_F(KeyboardSimTest, AKeyTypedIntoAWindowOfOursPassesTheTapsAndOurMonitorsThenReachesThatWindow) {
  const auto monitors = keyDownMonitors();
  auto hid = tap(EventTapLocation::hid, "tap", keycode::space);
  std::string window;
  const sim::OwnWindow into = [&](const KeyboardEvent& event) {
    if (event.type == eventtype::keyDown) window += event.characters;
  };
  for (const uint16_t key : {uint16_t(0), keycode::space, keycode::escape, uint16_t(11)}) {
    mac.keyboard().press(key, 0, into);
    mac.keyboard().release(key, 0, into);
  }
  mac.keyboard().tap(8);  // "c" on the Mac's keyboard: the front application's
  mac.clock().runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"tap", "tap", "tap", "tap", "tap"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"local:a", "local:\x1b", "local:b", "global:c"}));
  EXPECT_EQ(window, "ab") << "the window gets what passed, once";
  EXPECT_EQ(mac.keyboard().frontAppText(), "c");
  size_t ends = 0;
  for (const sim::KeyDelivery& delivery : mac.keyboard().deliveries())
    ends += delivery.kind == sim::KeyDelivery::Kind::ownWindow;
  EXPECT_EQ(ends, 6u) << "a, b and Escape's and Space's key-ups";
}

// A window of ours whose own loop runs inside a block of the main queue (a modal alert's) hears its keys in
// that loop, as the taps, a run-loop source, do: each key typed into it goes through the route at once, behind
// the keyboard's events queued before it, and never again when the blocks queued for them come; a key of the
// Mac's keyboard waits for the main queue.
TEST_F(KeyboardSimTest, AKeyTypedIntoAWindowOfOursInsideAMainQueueBlockIsRoutedThereInOrder) {
  auto hid = tap(EventTapLocation::hid, "tap");
  std::string window;
  const sim::OwnWindow into = [&](const KeyboardEvent& event) {
    if (event.type == eventtype::keyDown) window += event.characters;
  };
  std::string inTheBlock;
  platform::DispatchQueue::main().async([&] {
    mac.keyboard().press(0, 0, into);  // "a"
    inTheBlock = mac.keyboard().frontAppText() + "|" + window;
    mac.keyboard().release(0, 0, into);
    mac.keyboard().tap(11);  // "b" on the Mac's keyboard
    inTheBlock += "|" + mac.keyboard().frontAppText();
  });
  mac.keyboard().tap(8);  // "c", queued behind the block
  mac.clock().runUntilIdle();
  EXPECT_EQ(inTheBlock, "c|a|c") << "routed in the block: c before a; b after it";
  EXPECT_EQ(seen, (std::vector<std::string>{"tap", "tap", "tap"}));
  EXPECT_EQ(window, "a") << "the window hears its key once";
  EXPECT_EQ(mac.keyboard().frontAppText(), "cb");
}

TEST_F(KeyboardSimTest, FlagsStateHidListenersAndPostedEvents) {
  std::vector<std::pair<uint32_t, int64_t>> values;
  auto manager = platform::HIDManager::create();
  manager->setDeviceMatchingMultiple({{1, 6}, {1, 7}});
  manager->registerInputValueCallback([&](int32_t, const platform::HIDValue& value) {
    values.emplace_back(value.usage, value.integerValue);
  });
  manager->scheduleWithMainRunLoop();
  mac.keyboard().setListenEventAccess(platform::kHIDAccessDenied);
  EXPECT_EQ(manager->open(), platform::kIOReturnNotPermitted);
  EXPECT_FALSE(platform::requestListenEventAccess());
  mac.keyboard().setAccessRequestGrants(true);
  EXPECT_TRUE(platform::requestListenEventAccess());
  EXPECT_EQ(mac.keyboard().accessRequests(), 2);
  ASSERT_EQ(manager->open(), platform::kIOReturnSuccess);

  mac.keyboard().press(keycode::function);
  mac.keyboard().press(keycode::option);
  EXPECT_EQ(platform::eventSourceFlagsState() & 0x9E0000, 0x880000u);
  mac.keyboard().release(keycode::option);
  mac.keyboard().release(keycode::function);
  EXPECT_EQ(platform::eventSourceFlagsState(), 0u);
  press(keycode::escape);
  // Option down and up (226), Escape down and up (41); Fn has no keyboard-page usage.
  EXPECT_EQ(values, (std::vector<std::pair<uint32_t, int64_t>>{{226, 1}, {226, 0}, {41, 1}, {41, 0}}));

  KeyboardEvent paste;
  paste.type = eventtype::keyDown;
  paste.keyCode = 9;
  paste.flags = 0x100000;
  platform::postEvent(paste);
  mac.clock().runUntilIdle();
  ASSERT_EQ(mac.keyboard().posted().size(), 1u);
  EXPECT_TRUE(mac.keyboard().deliveries().back().synthetic);
  EXPECT_EQ(values.size(), 4u);  // synthetic events reach no HID listener
}

// Caps Lock is a toggle: each press is one flags change turning its flag on or off, its release none. Mouse
// buttons, the scroll wheel and media keys travel the route too; a media key ends with the system, not with
// the front application.
TEST_F(KeyboardSimTest, CapsLockTogglesAndButtonsScrollAndMediaKeysTravelTheRoute) {
  std::vector<std::pair<uint32_t, uint64_t>> heard;  // type, flags (or data1 of a system-defined event)
  auto everything = EventTap::create(EventTapLocation::hid, EventTapPlacement::head, ~uint64_t{0},
                                     [&heard](uint32_t type, KeyboardEvent& event) {
                                       heard.emplace_back(type, type == eventtype::systemDefined
                                                                    ? static_cast<uint64_t>(event.data1)
                                                                    : event.flags & 0xFF0000);
                                       return TapVerdict::pass;
                                     });
  ASSERT_TRUE(everything->addToMainRunLoop());
  everything->setEnabled(true);
  auto& keys = mac.keyboard();
  keys.tap(keycode::capsLock);
  keys.press(keycode::shift);
  keys.release(keycode::shift);
  keys.tap(keycode::capsLock);
  keys.click(eventtype::rightMouseDown);
  keys.scroll();
  keys.pressMediaKey(3);
  keys.releaseMediaKey(3);
  mac.clock().runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, uint64_t>>{{eventtype::flagsChanged, 0x10000},
                                                               {eventtype::flagsChanged, 0x30000},
                                                               {eventtype::flagsChanged, 0x10000},
                                                               {eventtype::flagsChanged, 0},
                                                               {eventtype::rightMouseDown, 0},
                                                               {eventtype::rightMouseUp, 0},
                                                               {eventtype::scrollWheel, 0},
                                                               {eventtype::systemDefined, 0x30a00},
                                                               {eventtype::systemDefined, 0x30b00}}));
  EXPECT_EQ(platform::eventSourceFlagsState(), 0u);
  std::vector<sim::KeyDelivery::Kind> ends;
  for (const auto& delivery : keys.deliveries()) ends.push_back(delivery.kind);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), sim::KeyDelivery::Kind::system), 2);
  EXPECT_EQ(ends.back(), sim::KeyDelivery::Kind::system);
}

// A key types what the person's layout gives it (its repeats too, and its key-up carries the press's), and the
// US layout's own characters where none is given: Caps Lock gives the letters' capitals, with Shift or not.
TEST_F(KeyboardSimTest, AKeyTypesItsLayoutsCharactersAndCapsLockTheCapitals) {
  constexpr uint16_t kQ = 12, kH = 4, kDigit1 = 18;
  auto& keys = mac.keyboard();
  keys.press(kQ, 0, nullptr, "@");
  keys.repeat(kQ, 0, nullptr, "@");
  keys.release(kQ);
  keys.tap(kH);
  keys.tap(keycode::capsLock);
  keys.tap(kH);
  keys.tap(kDigit1);
  keys.press(keycode::shift);
  keys.tap(kH);
  keys.release(keycode::shift);
  keys.tap(keycode::capsLock);
  keys.tap(kH);
  mac.clock().runUntilIdle();
  std::vector<std::string> typed;
  for (const auto& event : keys.frontAppEvents())
    if (event.type == eventtype::keyDown || event.type == eventtype::keyUp)
      typed.push_back((event.type == eventtype::keyDown ? "down:" : "up:") + event.characters);
  EXPECT_EQ(typed, (std::vector<std::string>{"down:@", "down:@", "up:@", "down:h", "up:h", "down:H", "up:H",
                                             "down:1", "up:1", "down:H", "up:H", "down:h", "up:h"}));
}

}  // namespace
}  // namespace tavik
