// The onboarding guide's pure parts: the keyboard templates and their placement, the two crop rules, the
// canvas placement, key identifiers and the keys of a shortcut, the keyboard profile read from the simulated
// Mac, and the guide pages with the user's shortcut labels.
#include <gtest/gtest.h>

#include <cmath>

#include "app/onboarding/guide_pages.h"
#include "app/onboarding/key_identifiers.h"
#include "app/onboarding/keyboard_layout.h"
#include "app/onboarding/keyboard_profile.h"
#include "platform/defaults.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using Kind = TavikKeyboardLayoutKind;

void expectRect(const std::optional<platform::Rect>& rect, double x, double y, double w, double h) {
  ASSERT_TRUE(rect.has_value());
  EXPECT_NEAR(rect->x, x, 1e-9);
  EXPECT_NEAR(rect->y, y, 1e-9);
  EXPECT_NEAR(rect->width, w, 1e-9);
  EXPECT_NEAR(rect->height, h, 1e-9);
}

TEST(KeyboardLayoutTest, TemplatesHaveTheirKeyCountsAndSizes) {
  struct Case {
    Kind kind;
    size_t keys;
    double width, height;
  };
  for (const Case& c : {Case{Kind::iso, 65, 15.34, 5.56}, Case{Kind::jis, 69, 15.64, 5.56},
                        Case{Kind::ansi, 78, 16.6, 6.6}, Case{Kind::unknown, 78, 16.6, 6.6}}) {
    const TavikKeyboardLayoutSpec& spec = TavikKeyboardLayoutSpec::forKind(c.kind);
    SCOPED_TRACE(std::string(keyboardLayoutKindRawValue(c.kind)));
    EXPECT_EQ(spec.keys.size(), c.keys);
    EXPECT_NEAR(spec.width, c.width, 1e-9);
    EXPECT_NEAR(spec.height, c.height, 1e-9);
  }
  // The ANSI template only feeds the ISO rows, but it is a keyboard of its own: 64 keys, 15.30 wide.
  const auto ansi = TavikKeyboardLayoutSpec::fromRows(TavikKeyboardTemplate::ansi());
  EXPECT_EQ(ansi.keys.size(), 64u);
  EXPECT_NEAR(ansi.width, 15.30, 1e-9);
  EXPECT_EQ(TavikKeyboardLayoutSpec::fromRows({}).height, 0);
  // The intrinsic size is 42 points per unit.
  const auto& jis = TavikKeyboardLayoutSpec::forKind(Kind::jis);
  EXPECT_NEAR(jis.width * kKeyboardPointsPerUnit, 656.88, 1e-9);
  EXPECT_NEAR(jis.height * kKeyboardPointsPerUnit, 233.52, 1e-9);
}

TEST(KeyboardLayoutTest, BuiltInArrowsAndJisReturnKeys) {
  const auto& builtIn = TavikKeyboardLayoutSpec::builtInLayout();
  expectRect(builtIn.keyFrame("up"), 15.0, 5.6, 0.78, 0.46);
  expectRect(builtIn.keyFrame("down"), 15.0, 6.14, 0.78, 0.46);
  expectRect(builtIn.keyFrame("right"), 15.92, 5.6, 0.78, 1.0);
  expectRect(builtIn.keyFrame("space"), 5.04, 5.6, 6.22, 1.0);
  const auto& jis = TavikKeyboardLayoutSpec::forKind(Kind::jis);
  EXPECT_EQ(jis.focusKeyFrames({"return"}).size(), 2u);
  EXPECT_EQ(keyboardLayoutKindFromRawValue("iso"), Kind::iso);
  EXPECT_EQ(keyboardLayoutKindFromRawValue("ISO"), std::nullopt);
}

TEST(KeyboardLayoutTest, CropRules) {
  const auto& builtIn = TavikKeyboardLayoutSpec::builtInLayout();
  expectRect(fitTargetsCropRect(builtIn, {"fn"}), 0, 2.24, 7.3248, 4.36);
  expectRect(focusedCueCropRect(builtIn, {"option-left", "space"}, 1.0), 2.01, 0, 6.6, 6.6);
  expectRect(focusedCueCropRect(builtIn, {"option-left", "space"}, 3.0), 0, 0, 16.6, 6.6);
  // No aspect reads as 1.
  expectRect(focusedCueCropRect(builtIn, {"option-left", "space"}, std::nullopt), 2.01, 0, 6.6, 6.6);
  // The style cue centres on the digits 1 to 8 (x = midX of 1.14 ... 10.12 − 3.3).
  KeyIdentifierSet style = {"option-left"};
  for (int d = 1; d <= 8; ++d) style.insert("digit-" + std::to_string(d));
  expectRect(focusedCueCropRect(builtIn, style, 1.0), 5.63 - 3.3, 0, 6.6, 6.6);
  // Focus keys absent from the layout: no crop.
  EXPECT_FALSE(fitTargetsCropRect(builtIn, {}).has_value());
  EXPECT_FALSE(focusedCueCropRect(builtIn, {"nothing"}, 1.0).has_value());
  // A key in the middle of the upper rows keeps the 0.38 margin and stays inside the keyboard.
  const auto crop = fitTargetsCropRect(builtIn, {"t"});
  ASSERT_TRUE(crop);
  const auto t = *builtIn.keyFrame("t");
  EXPECT_LE(crop->minX(), t.minX() - 0.38 + 1e-9);
  EXPECT_GE(crop->maxX(), t.maxX() + 0.38 - 1e-9);
  EXPECT_GE(crop->minY(), 0);
  EXPECT_LE(crop->maxY(), builtIn.height + 1e-9);
}

TEST(KeyboardLayoutTest, CanvasCentresTheWholeKeyboardOrSitsTheCropOnTheBottom) {
  const auto& builtIn = TavikKeyboardLayoutSpec::builtInLayout();
  // No crop: 697.2 × 277.2 of keys in a 725.2 × 305.2 view with padding 14 → scale 1, centred.
  const auto whole = keyboardCanvasKeyFrames(builtIn, 725.2, 305.2, {.padding = 14, .cropKeyIDs = {}});
  ASSERT_EQ(whole.size(), builtIn.keys.size());
  EXPECT_NEAR(whole.front().x, 14, 1e-9);  // esc
  EXPECT_NEAR(whole.front().y, 14, 1e-9);  // the top row at the top
  EXPECT_NEAR(whole.front().height, 0.88 * 42, 1e-9);
  // An empty focus set with cropsToFocus draws the whole keyboard the same way.
  EXPECT_EQ(keyboardCanvasKeyFrames(builtIn, 725.2, 305.2,
                                    {.padding = 14,
                                     .cropKeyIDs = {},
                                     .cropsToFocus = true,
                                     .cropMode = TavikKeyboardCropMode::fitTargets})
                .front()
                .x,
            whole.front().x);
  // The fn crop: its lower edge on the content's lower edge, so the fn key's bottom is at height − padding.
  const auto cropped = keyboardCanvasKeyFrames(builtIn, 300, 112,
                                               {.padding = 2,
                                                .cropKeyIDs = {"fn"},
                                                .cropsToFocus = true,
                                                .cropMode = TavikKeyboardCropMode::fitTargets});
  size_t fnIndex = 0;
  while (builtIn.keys[fnIndex].id != "fn") ++fnIndex;
  EXPECT_NEAR(cropped[fnIndex].y + cropped[fnIndex].height, 110, 1e-9);
  EXPECT_TRUE(keyboardCanvasKeyFrames(builtIn, 0, 100, KeyboardCanvasParameters()).empty());
  // Corner radius within 6 ... 10.
  EXPECT_EQ(keyboardKeyCornerRadius(2), 6);
  EXPECT_EQ(keyboardKeyCornerRadius(100), 10);
  EXPECT_NEAR(keyboardKeyCornerRadius(40), 8.8, 1e-9);
  EXPECT_EQ(keyboardKeyFontSize("⌘\ncommand", false), 8.1);
  EXPECT_EQ(keyboardKeyFontSize("fn\nGlobe", true), 6.2);
  EXPECT_EQ(keyboardKeyFontSize("已禁用", false), 10.6);
}

TEST(KeyIdentifierTest, KeyCodesModifiersAndStyleDigits) {
  EXPECT_EQ(keyboardKeyIdentifier(0), "a");
  EXPECT_EQ(keyboardKeyIdentifier(22), "digit-6");
  EXPECT_EQ(keyboardKeyIdentifier(63), "fn");
  EXPECT_EQ(keyboardKeyIdentifier(126), "up");
  for (uint16_t code : {10, 50, 57, 64, 122, 127, 500})
    EXPECT_EQ(keyboardKeyIdentifier(code), std::nullopt) << code;
  EXPECT_TRUE(isModifierKeyDown("control-right", 0x40000));
  EXPECT_TRUE(isModifierKeyDown("fn", 0x800000));
  EXPECT_FALSE(isModifierKeyDown("option-left", 0x40000));
  EXPECT_FALSE(isModifierKeyDown("a", 0x9e0000));
  EXPECT_EQ(coachModifierKeyIdentifiers().size(), 9u);
  EXPECT_EQ(styleDigit(23), 5);
  EXPECT_EQ(styleDigit(28), 8);
  EXPECT_EQ(styleDigit(25), std::nullopt);
  EXPECT_EQ(styleDigit(29), std::nullopt);
}

class OnboardingSettingsTest : public testing::SimMacTest {
 protected:
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
};

TEST_F(OnboardingSettingsTest, KeysOfTheShortcutsInForce) {
  KeyIdentifierSet style = {"option-left"};
  for (int d = 1; d <= 8; ++d) style.insert("digit-" + std::to_string(d));
  EXPECT_EQ(keyIdentifiers(TavikShortcutAction::style), style);
  EXPECT_EQ(keyIdentifiers(TavikShortcutAction::quickAsk), (KeyIdentifierSet{"option-left", "space"}));
  EXPECT_EQ(keyIdentifiers(TavikShortcutAction::cipher), (KeyIdentifierSet{"fn", "shift-left"}));
  defaults().setBool(TavikShortcutAction(TavikShortcutAction::style).disabledKey(), true);
  EXPECT_TRUE(keyIdentifiers(TavikShortcutAction::style).empty());
  // A combination whose key has no identifier contributes its modifiers only.
  TavikDictationShortcut combo{TavikDictationShortcut::Kind::keyCombo, 50, 0x100000 | 0x80000, std::nullopt};
  defaults().setData(TavikShortcutAction(TavikShortcutAction::quickAsk).storageKey(), combo.toJSON());
  EXPECT_EQ(keyIdentifiers(TavikShortcutAction::quickAsk), (KeyIdentifierSet{"option-left", "command-left"}));
}

TEST_F(OnboardingSettingsTest, GuidePagesCarryTheLabelsInForce) {
  std::vector<GuidePage> pages = makeGuidePages();
  ASSERT_EQ(pages.size(), 9u);
  EXPECT_EQ(pages[0].kind, OnboardingPageKind::shortcuts);
  for (size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(pages[i].kind, OnboardingPageKind::practice);
  EXPECT_EQ(pages[1].instruction, "按 fn / Globe 说下面这句，再按一次结束。");
  EXPECT_EQ(pages[8].badge, "⌃ Control");
  EXPECT_EQ(pages[4].subtitle, "⌥ Option + Space 空格 唤起 AI 问答，适合临时查概念、要建议。");
  EXPECT_EQ(pages[6].instruction, "按 ⌥ Option + 1-8 选一个语气并开始说话，说完再按一次结束。");
  EXPECT_EQ(pages[5].instruction, "按 双击 fn / Globe 后说下面这句。");
  EXPECT_EQ(pages[7].instruction, "按 fn / Globe + ⇧ Shift 后说下面这句，再按一次结束。");
  EXPECT_EQ(pages[3].expected, "\n3. 上线前确认官网安装包版本同步。");
  EXPECT_EQ(pages[3].beforeText, "1. 先完成本地回归。\n2. 再验证线上部署。");
  // The cipher page's expected text is in the dot-dash format.
  ASSERT_TRUE(pages[7].expected);
  EXPECT_NE(pages[7].expected->find("·"), std::string::npos);
  for (const GuidePage& page : pages) EXPECT_FALSE(page.selectedText.has_value());
  EXPECT_TRUE(focusKeyIdentifiers(pages[0]).empty());
  EXPECT_EQ(focusKeyIdentifiers(pages[4]), (KeyIdentifierSet{"option-left", "space"}));

  // Switched off and recorded shortcuts show in the texts built afterwards.
  defaults().setBool(TavikShortcutAction(TavikShortcutAction::quickAsk).disabledKey(), true);
  TavikDictationShortcut combo{TavikDictationShortcut::Kind::keyCombo, 14, 0x100000 | 0x80000, std::nullopt};
  defaults().setData(TavikShortcutAction(TavikShortcutAction::editExisting).storageKey(), combo.toJSON());
  pages = makeGuidePages();
  EXPECT_EQ(pages[4].subtitle, "已禁用 唤起 AI 问答，适合临时查概念、要建议。");
  EXPECT_NE(pages[8].badge.find("⌘ Command"), std::string::npos) << pages[8].badge;
  EXPECT_EQ(shortcutDemoFromRawValue(6), std::nullopt);
  EXPECT_EQ(shortcutDemoFromRawValue(4), ShortcutDemo::tone);
  EXPECT_EQ(shortcutDemoAction(ShortcutDemo::tone), TavikShortcutAction::style);
}

TEST_F(OnboardingSettingsTest, KeyboardProfileFromTheMacsHardware) {
  struct Case {
    std::optional<std::string> model;
    std::string layout;
    std::optional<nlohmann::json> power;
    TavikKeyboardProfile expected;
  };
  const nlohmann::json battery = nlohmann::json::array({{{"Type", "UPS"}}, {{"Type", "InternalBattery"}}});
  const nlohmann::json mains = nlohmann::json::array({{{"Type", "UPS"}}, {{"Type", 7}}});
  const Case cases[] = {
      // A MacBook prefers the built-in keyboard without asking the power sources.
      {"MacBookPro18,3", "ANSI", std::nullopt, {"MacBookPro18,3", Kind::ansi, true}},
      // An empty identifier on a Mac with a battery prefers it too.
      {std::nullopt, "ISO ", battery, {"", Kind::iso, true}},
      {"Mac14,3", "JIS ", mains, {"Mac14,3", Kind::jis, false}},
      {"Mac14,3", "ABCD", nlohmann::json::object(), {"Mac14,3", Kind::unknown, false}},
  };
  for (const Case& c : cases) {
    mac.hardware().setModelIdentifier(c.model);
    mac.hardware().setKeyboardLayoutType(c.layout);
    mac.hardware().setPowerSourceDescriptions(c.power);
    EXPECT_EQ(TavikKeyboardProfile::detect(), c.expected) << c.layout;
  }
  // Bytes after the first zero are not part of the identifier; invalid UTF-8 is replaced.
  mac.hardware().setSystemControlBytes("hw.model", std::string("Mac\xff", 4) + std::string("\0junk", 5));
  EXPECT_EQ(TavikKeyboardProfile::detect().modelIdentifier, "Mac\xEF\xBF\xBD");
  mac.hardware().setSystemControlBytes("hw.model", std::string());
  EXPECT_EQ(TavikKeyboardProfile::detect().modelIdentifier, "");
}

TEST(KeyboardProfileWithoutMachineTest, NothingReadable) {
  const TavikKeyboardProfile profile = TavikKeyboardProfile::detect();
  EXPECT_EQ(profile, (TavikKeyboardProfile{"", Kind::unknown, false}));
}

}  // namespace
}  // namespace tavik
