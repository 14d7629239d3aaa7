// Keys that reach the desktop edit the front application's focused field as a text field would: printable
// characters are typed, Delete and Return edit, and Escape, Tab or the arrows type nothing.
#include <gtest/gtest.h>

#include "platform/keyboard_event.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/desktop_scenario.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

class DesktopInputTest : public testing::SimMacTest {};

TEST_F(DesktopInputTest, OnlyPrintableKeysAreTyped) {
  auto desk = sim::loadDesktopScenario(mac, R"({
    "apps": [{"bundle": "com.apple.TextEdit", "windows": [{"children": [
      {"id": "doc", "role": "AXTextArea", "field": "plain", "value": "ab", "selectedRange": [2, 0]}]}],
      "focus": "doc"}],
    "frontmost": "com.apple.TextEdit"})");
  ASSERT_TRUE(desk) << desk.error().message;
  mac.connectKeyboardToDesktop();
  constexpr uint16_t kKeyC = 8;
  for (uint16_t key : {keycode::escape, keycode::tab, keycode::leftArrow, keycode::upArrow,
                       keycode::forwardDelete, kKeyC, keycode::deleteKey, keycode::returnKey})
    mac.keyboard().tap(key);
  mac.clock().runFor(0.1);
  EXPECT_EQ(mac.accessibility().fieldValue(desk->pid("com.apple.TextEdit"), desk->element("doc")), "ab\t\n");
}

}  // namespace
}  // namespace tavik
