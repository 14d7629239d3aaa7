#include "core/recording_mode.h"

#include "base/text.h"

namespace tavik {

std::optional<VoiceStylePreset> voiceStylePresetFromRawValue(int64_t rawValue) {
  if (rawValue < 1 || rawValue > static_cast<int64_t>(kAllVoiceStylePresets.size())) return std::nullopt;
  return static_cast<VoiceStylePreset>(rawValue);
}

std::string_view identifier(VoiceStylePreset preset) {
  switch (preset) {
    case VoiceStylePreset::conciseSummary:
      return "style_concise_summary";
    case VoiceStylePreset::gentleFollowUp:
      return "style_gentle_follow_up";
    case VoiceStylePreset::gentleRebuttal:
      return "style_gentle_rebuttal";
    case VoiceStylePreset::sharpRebuttal:
      return "style_sharp_rebuttal";
    case VoiceStylePreset::readAndRiff:
      return "style_read_and_riff";
    case VoiceStylePreset::mouthpiece:
      return "style_mouthpiece";
    case VoiceStylePreset::yesYes:
      return "style_yes_yes";
    case VoiceStylePreset::defense:
      return "style_defense";
  }
  return "style_concise_summary";
}

std::optional<RecordingMode> RecordingMode::fromOrdinal(int ordinal) {
  if (ordinal < 0 || ordinal >= kRecordingModeCount) return std::nullopt;
  if (ordinal < 8) return styled(kAllVoiceStylePresets[static_cast<size_t>(ordinal)]);
  switch (ordinal) {
    case 8:
      return dictation();
    case 9:
      return editExisting();
    case 10:
      return englishTranslation();
    case 11:
      return morseCipher();
    default:
      return quickAsk();
  }
}

uint8_t RecordingMode::ordinal() const {
  switch (case_) {
    case Case::styled:
      return static_cast<uint8_t>(rawValue(preset_.value_or(VoiceStylePreset::conciseSummary)) - 1);
    case Case::dictation:
      return 8;
    case Case::editExisting:
      return 9;
    case Case::englishTranslation:
      return 10;
    case Case::morseCipher:
      return 11;
    case Case::quickAsk:
      return 12;
  }
  return 8;
}

std::string RecordingMode::taskName() const {
  switch (case_) {
    case Case::styled:
      return std::string(identifier(preset_.value_or(VoiceStylePreset::conciseSummary)));
    case Case::dictation:
      return "dictation";
    case Case::editExisting:
      return "edit_existing";
    case Case::englishTranslation:
      return "english_translation";
    case Case::morseCipher:
      return "morse_cipher";
    case Case::quickAsk:
      return "quick_ask";
  }
  return "dictation";
}

bool containsControlCharacter(std::string_view value) {
  for (char32_t scalar : text::toCodePoints(value)) {
    if (text::isControlOrFormat(scalar)) return true;
  }
  return false;
}

}  // namespace tavik
