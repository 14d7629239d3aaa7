#include "core/recording_mode.h"

#include <gtest/gtest.h>

#include <set>

namespace tavik {
namespace {

TEST(RecordingModeTest, ThirteenModesInOrdinalOrderWithTheirTaskNames) {
  const char* expected[] = {
      "style_concise_summary",
      "style_gentle_follow_up",
      "style_gentle_rebuttal",
      "style_sharp_rebuttal",
      "style_read_and_riff",
      "style_mouthpiece",
      "style_yes_yes",
      "style_defense",
      "dictation",
      "edit_existing",
      "english_translation",
      "morse_cipher",
      "quick_ask",
  };
  std::set<std::string> names;
  for (int ordinal = 0; ordinal < kRecordingModeCount; ++ordinal) {
    auto mode = RecordingMode::fromOrdinal(ordinal);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->ordinal(), ordinal);
    EXPECT_EQ(mode->taskName(), expected[ordinal]);
    names.insert(mode->taskName());
  }
  EXPECT_EQ(names.size(), 13u);
  EXPECT_FALSE(RecordingMode::fromOrdinal(-1));
  EXPECT_FALSE(RecordingMode::fromOrdinal(13));
  for (VoiceStylePreset preset : kAllVoiceStylePresets) {
    EXPECT_EQ(RecordingMode::styled(preset).taskName(), identifier(preset));
    EXPECT_EQ(RecordingMode::styled(preset).ordinal(), rawValue(preset) - 1);
  }
}

TEST(RecordingModeTest, EqualityIsByCaseAndPreset) {
  EXPECT_EQ(RecordingMode(), RecordingMode::dictation());
  EXPECT_EQ(RecordingMode::styled(VoiceStylePreset::yesYes), RecordingMode::styled(VoiceStylePreset::yesYes));
  EXPECT_NE(RecordingMode::styled(VoiceStylePreset::yesYes),
            RecordingMode::styled(VoiceStylePreset::defense));
  EXPECT_NE(RecordingMode::styled(VoiceStylePreset::conciseSummary), RecordingMode::dictation());
  EXPECT_NE(RecordingMode::quickAsk(), RecordingMode::morseCipher());
  EXPECT_EQ(RecordingMode::styled(VoiceStylePreset::defense).stylePreset(), VoiceStylePreset::defense);
  EXPECT_EQ(RecordingMode::englishTranslation().stylePreset(), std::nullopt);
}

TEST(VoiceStylePresetTest, RawValuesOneToEight) {
  for (int64_t raw : {0, 9, -1, -8, 256}) EXPECT_EQ(voiceStylePresetFromRawValue(raw), std::nullopt) << raw;
  EXPECT_EQ(voiceStylePresetFromRawValue(1), VoiceStylePreset::conciseSummary);
  EXPECT_EQ(voiceStylePresetFromRawValue(8), VoiceStylePreset::defense);
  for (size_t i = 0; i < kAllVoiceStylePresets.size(); ++i)
    EXPECT_EQ(rawValue(kAllVoiceStylePresets[i]), i + 1);
}

TEST(ContainsControlCharacterTest, ControlAndFormatScalars) {
  struct Row {
    const char* text;
    bool expected;
  } rows[] = {
      {"\t", true},     {"a\nb", true},    {"\x1b", true},      {"a\u200Db", true},
      {"\u00AD", true}, {"\x7f", true},    {"abc 123", false},  {"中文输入", false},
      {"", false},      {"\u3000", false}, {"👍🏽", false},
  };
  for (const Row& row : rows) EXPECT_EQ(containsControlCharacter(row.text), row.expected) << row.text;
}

}  // namespace
}  // namespace tavik
