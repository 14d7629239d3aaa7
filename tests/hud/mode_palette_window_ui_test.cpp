// The mode palette: its frame, the grid of styles, the highlight and the subtitle per selection and shortcut.
#include "hud/mode_palette_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hud/hud_fixture.h"
#include "platform/defaults.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {
namespace {

using platform::Rect;

class ModePaletteTest : public HudTest {
 protected:
  std::unique_ptr<ModePaletteWindow> palette_ = std::make_unique<ModePaletteWindow>();

  int highlighted() const {
    int count = 0;
    for (const auto& [preset, cell] : palette_->modeCells) {
      bool selected = cell->backgroundColor.alphaF() > 0.2;
      if (selected) {
        ++count;
        EXPECT_NEAR(cell->borderColor.alphaF(), 0.48, 0.005);
      } else {
        EXPECT_NEAR(cell->backgroundColor.alphaF(), 0.1, 0.005);
        EXPECT_NEAR(cell->borderColor.alphaF(), 0.16, 0.005);
      }
    }
    return count;
  }
};

TEST_F(ModePaletteTest, FrameSitsBelowTheTopOfTheVisibleFrame) {
  mac.screens().attach({0, 0, 1200, 800});
  palette_->show(platform::mainScreen());
  EXPECT_EQ(palette_->frame(), (Rect{366, 576, 468, 156}));
  auto laptop = mac.screens().attachWithMenuBar({1200, -100, 1512, 982});
  palette_->show(platform::screens()[1]);
  ASSERT_EQ(platform::screens()[1].id, laptop);
  EXPECT_EQ(palette_->frame(), (Rect{1200 + 756 - 234, -100 + 957 - 224, 468, 156}));
  EXPECT_EQ(palette_->level(), floatingWindowLevel());
}

TEST_F(ModePaletteTest, StylesInTwoRowsOfFourInDigitOrder) {
  EXPECT_EQ(palette_->titleLabel.text, "选本次语气");
  EXPECT_EQ(palette_->subtitleLabel.text, "按住选 1-8，松手开始");
  ASSERT_EQ(palette_->modeCells.size(), 8u);
  const char* titles[] = {"极简总结", "温和催办", "温和反驳", "犀利反驳",
                          "已读乱回", "嘴替模式", "啊对对对", "听我狡辩"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i + 1);
    const ModePaletteWindow::ModeCell& cell = *palette_->modeCells.at(*voiceStylePresetFromRawValue(i + 1));
    const ModePaletteWindow::ModeCell& first =
        *palette_->modeCells.at(*voiceStylePresetFromRawValue(i < 4 ? 1 : 5));
    EXPECT_EQ(cell.digitLabel.text, std::to_string(i + 1));
    EXPECT_EQ(cell.titleLabel.text, titles[i]);
    EXPECT_EQ(cell.frame.top(), first.frame.top());
    EXPECT_DOUBLE_EQ(cell.frame.left(), 18 + (i % 4) * (100.5 + 10));
    EXPECT_DOUBLE_EQ(cell.frame.width(), 100.5);
    EXPECT_EQ(cell.frame.height(), 34);
    EXPECT_EQ(cell.badge.frame, QRectF(6, 7.5, 19, 19));
    EXPECT_EQ(cell.titleLabel.frame.left(), 32);
  }
  const auto& row1 = *palette_->modeCells.at(VoiceStylePreset::conciseSummary);
  const auto& row2 = *palette_->modeCells.at(VoiceStylePreset::readAndRiff);
  EXPECT_GT(row2.frame.top(), row1.frame.bottom());
  EXPECT_LE(row2.frame.bottom(), 156 - 17);
  EXPECT_GE(row1.frame.top(), palette_->titleLabel.frame.bottom() + 15);
  EXPECT_EQ(palette_->subtitleLabel.frame.right(), 468 - 18);
  EXPECT_DOUBLE_EQ(palette_->subtitleLabel.frame.center().y(), palette_->titleLabel.frame.center().y());
}

TEST_F(ModePaletteTest, SelectionHighlightsOneCellAndNamesTheModifier) {
  const TavikShortcutAction style = TavikShortcutAction::style;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  TavikDictationShortcut controlOption;
  controlOption.modifiersRaw = TavikDictationShortcut::kControl | TavikDictationShortcut::kOption;
  controlOption.tapCount = 1;
  struct Case {
    std::string name;
    std::function<void()> settings;
    int digit;
    std::string subtitle;
  };
  const Case cases[] = {
      {"default Option", [] {}, 8, "已选 8 · 松开 ⌥ 开始"},
      {"disabled", [&] { defaults.setBool(style.disabledKey(), true); }, 3, "已选 3 · 松开 已禁用 开始"},
      {"two modifiers",
       [&] {
         defaults.remove(style.disabledKey());
         defaults.setData(style.storageKey(), controlOption.toJSON());
       },
       1, "已选 1 · 松开 ⌃ + ⌥ 开始"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.settings();
    VoiceStylePreset preset = *voiceStylePresetFromRawValue(c.digit);
    palette_->update(preset);
    EXPECT_EQ(palette_->subtitleLabel.text, c.subtitle);
    EXPECT_EQ(highlighted(), 1);
    EXPECT_NEAR(palette_->modeCells.at(preset)->backgroundColor.alphaF(), 0.23, 0.005);
  }
  // Digits that name no style (0, 9) and no digit clear the highlight.
  for (int digit : {0, 9}) {
    palette_->update(VoiceStylePreset::yesYes);
    palette_->update(voiceStylePresetFromRawValue(digit));
    EXPECT_EQ(palette_->subtitleLabel.text, "按住选 1-8，松手开始");
    EXPECT_EQ(highlighted(), 0);
  }
}

TEST_F(ModePaletteTest, ShowResetsTheSelectionAndFadesIn) {
  palette_->update(VoiceStylePreset::defense);
  palette_->show(std::nullopt);
  EXPECT_EQ(highlighted(), 0);
  EXPECT_EQ(palette_->subtitleLabel.text, "按住选 1-8，松手开始");
  EXPECT_EQ(palette_->frame(), (Rect{366, 576, 468, 156}));
  EXPECT_EQ(palette_->alphaValue(), 0);
  sim::runFor(0.12);
  EXPECT_EQ(palette_->alphaValue(), 1);
  // Previews keep updating the palette, shown or not.
  palette_->hide();
  sim::runFor(0.1);
  EXPECT_FALSE(palette_->isVisible());
  palette_->update(VoiceStylePreset::gentleFollowUp);
  EXPECT_EQ(highlighted(), 1);
}

TEST_F(ModePaletteTest, HideOnAHiddenPaletteLeavesItOrderedOutAtFullAlpha) {
  palette_->hide();
  sim::runFor(0.1);
  EXPECT_FALSE(palette_->isVisible());
  EXPECT_EQ(palette_->alphaValue(), 1);
}

TEST_F(ModePaletteTest, ShowDuringTheHideFadeStaysUp) {
  palette_->show(std::nullopt);
  sim::runFor(0.3);
  palette_->hide();
  sim::runFor(0.05);
  palette_->show(std::nullopt);
  sim::runFor(0.5);
  EXPECT_TRUE(palette_->isVisible());
  EXPECT_EQ(palette_->alphaValue(), 1);
}

TEST_F(ModePaletteTest, RendersToPng) {
  palette_->show(std::nullopt);
  palette_->update(VoiceStylePreset::sharpRebuttal);
  sim::runFor(0.2);
  EXPECT_FALSE(testing::saveOffscreenPng(*palette_, "mode_palette").empty());
}

}  // namespace
}  // namespace tavik
