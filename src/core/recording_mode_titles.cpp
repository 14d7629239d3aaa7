// The Chinese titles of the voice styles and of the recording modes, as the overlay and the mode palette show
// them. Declared with the modes in recording_mode.h.
#include "core/recording_mode.h"

namespace tavik {

std::string title(VoiceStylePreset preset) {
  switch (preset) {
    case VoiceStylePreset::conciseSummary:
      return "极简总结";
    case VoiceStylePreset::gentleFollowUp:
      return "温和催办";
    case VoiceStylePreset::gentleRebuttal:
      return "温和反驳";
    case VoiceStylePreset::sharpRebuttal:
      return "犀利反驳";
    case VoiceStylePreset::readAndRiff:
      return "已读乱回";
    case VoiceStylePreset::mouthpiece:
      return "嘴替模式";
    case VoiceStylePreset::yesYes:
      return "啊对对对";
    case VoiceStylePreset::defense:
      return "听我狡辩";
  }
  return {};  // not reached: every preset has its title
}

std::string RecordingMode::hudTitle() const {
  switch (modeCase()) {
    case Case::styled:
      return stylePreset() ? title(*stylePreset()) : std::string();
    case Case::dictation:
      return {};  // the overlay shows no mode label while dictating
    case Case::editExisting:
      return "编辑模式";
    case Case::englishTranslation:
      return "翻译模式";
    case Case::morseCipher:
      return "加密模式";
    case Case::quickAsk:
      return "AI 问答";
  }
  return {};
}

std::string RecordingMode::statusWord() const {
  switch (modeCase()) {
    case Case::styled:
      return stylePreset() ? title(*stylePreset()) : std::string();
    case Case::dictation:
      return "Recording";
    case Case::editExisting:
      return "Editing";
    case Case::englishTranslation:
      return "Translating";
    case Case::morseCipher:
      return "Encoding";
    case Case::quickAsk:
      return "Searching";
  }
  return {};
}

}  // namespace tavik
