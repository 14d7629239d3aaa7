#include <gtest/gtest.h>

#include "core/recording_mode.h"

namespace tavik {
namespace {

TEST(RecordingModeTitlesTest, EveryModeHasItsOverlayTitle) {
  const std::vector<std::pair<RecordingMode, std::string>> rows = {
      {RecordingMode::styled(VoiceStylePreset::conciseSummary), "极简总结"},
      {RecordingMode::styled(VoiceStylePreset::gentleFollowUp), "温和催办"},
      {RecordingMode::styled(VoiceStylePreset::gentleRebuttal), "温和反驳"},
      {RecordingMode::styled(VoiceStylePreset::sharpRebuttal), "犀利反驳"},
      {RecordingMode::styled(VoiceStylePreset::readAndRiff), "已读乱回"},
      {RecordingMode::styled(VoiceStylePreset::mouthpiece), "嘴替模式"},
      {RecordingMode::styled(VoiceStylePreset::yesYes), "啊对对对"},
      {RecordingMode::styled(VoiceStylePreset::defense), "听我狡辩"},
      {RecordingMode::dictation(), ""},  // no mode label while dictating
      {RecordingMode::editExisting(), "编辑模式"},
      {RecordingMode::englishTranslation(), "翻译模式"},
      {RecordingMode::morseCipher(), "加密模式"},
      {RecordingMode::quickAsk(), "AI 问答"},
  };
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRecordingModeCount));
  for (const auto& [mode, expected] : rows) {
    SCOPED_TRACE(mode.taskName());
    EXPECT_EQ(mode.hudTitle(), expected);
    if (mode.isStyled()) {
      EXPECT_EQ(title(*mode.stylePreset()), expected);
    }
  }
}

TEST(RecordingModeTitlesTest, PresetsComeFromTheirDigitsWithTheirTitles) {
  EXPECT_EQ(voiceStylePresetFromRawValue(8), VoiceStylePreset::defense);
  for (const int64_t digit : {0, 9, -1}) EXPECT_FALSE(voiceStylePresetFromRawValue(digit)) << digit;
  EXPECT_EQ(RecordingMode::styled(*voiceStylePresetFromRawValue(7)).hudTitle(), "啊对对对");
}

}  // namespace
}  // namespace tavik

namespace tavik {
namespace {

TEST(RecordingModeTitlesTest, StatusWordsNameTheModeOrTheStyle) {
  const std::vector<std::pair<RecordingMode, std::string>> rows = {
      {RecordingMode::dictation(), "Recording"},
      {RecordingMode::editExisting(), "Editing"},
      {RecordingMode::englishTranslation(), "Translating"},
      {RecordingMode::morseCipher(), "Encoding"},
      {RecordingMode::quickAsk(), "Searching"},
      {RecordingMode::styled(VoiceStylePreset::mouthpiece), "嘴替模式"},
  };
  for (const auto& [mode, expected] : rows) EXPECT_EQ(mode.statusWord(), expected) << mode.taskName();
}

}  // namespace
}  // namespace tavik
