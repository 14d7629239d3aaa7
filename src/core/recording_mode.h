// The mode a dictation turn runs in, and the eight voice styles a styled turn carries.
//
// `RecordingMode` is a plain value, copied freely and compared by value: two modes are equal when they are
// the same case and, for `styled`, carry the same preset (that is, when their ordinals are equal). Its task
// name is the only text form of a mode in log lines, diagnostics fields, turn metrics and history entries.
//
// The display texts (`title(VoiceStylePreset)`, `RecordingMode::hudTitle`) are in recording_mode_titles.cpp.
//
// Everything here is pure and may be used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// The eight voice styles, numbered 1 to 8 in this order; the number is the digit that picks the style on the
// mode palette.
enum class VoiceStylePreset : uint8_t {
  conciseSummary = 1,
  gentleFollowUp = 2,
  gentleRebuttal = 3,
  sharpRebuttal = 4,
  readAndRiff = 5,
  mouthpiece = 6,
  yesYes = 7,
  defense = 8,
};

// Every preset in raw-value order.
inline constexpr std::array<VoiceStylePreset, 8> kAllVoiceStylePresets = {
    VoiceStylePreset::conciseSummary, VoiceStylePreset::gentleFollowUp, VoiceStylePreset::gentleRebuttal,
    VoiceStylePreset::sharpRebuttal,  VoiceStylePreset::readAndRiff,    VoiceStylePreset::mouthpiece,
    VoiceStylePreset::yesYes,         VoiceStylePreset::defense,
};

// The preset numbered 1-8; none for any other number.
std::optional<VoiceStylePreset> voiceStylePresetFromRawValue(int64_t rawValue);
inline int rawValue(VoiceStylePreset preset) {
  return static_cast<int>(preset);
}
// "style_concise_summary" … "style_defense": the style's request mode and the task name of its styled turn.
std::string_view identifier(VoiceStylePreset preset);
// The style's Chinese title ("极简总结" …).
std::string title(VoiceStylePreset preset);

class RecordingMode {
 public:
  enum class Case : uint8_t { styled, dictation, editExisting, englishTranslation, morseCipher, quickAsk };

  // Dictation: the mode of a turn nobody asked to run in another mode.
  constexpr RecordingMode() = default;

  static constexpr RecordingMode styled(VoiceStylePreset preset) {
    return RecordingMode(Case::styled, preset);
  }
  static constexpr RecordingMode dictation() { return RecordingMode(Case::dictation, std::nullopt); }
  static constexpr RecordingMode editExisting() { return RecordingMode(Case::editExisting, std::nullopt); }
  static constexpr RecordingMode englishTranslation() {
    return RecordingMode(Case::englishTranslation, std::nullopt);
  }
  static constexpr RecordingMode morseCipher() { return RecordingMode(Case::morseCipher, std::nullopt); }
  static constexpr RecordingMode quickAsk() { return RecordingMode(Case::quickAsk, std::nullopt); }
  // The mode of ordinal 0-12; none for any other number.
  static std::optional<RecordingMode> fromOrdinal(int ordinal);

  constexpr Case modeCase() const { return case_; }
  // The preset of a styled mode; none for the other cases.
  constexpr std::optional<VoiceStylePreset> stylePreset() const { return preset_; }
  constexpr bool isStyled() const { return case_ == Case::styled; }

  // 0-7: styled with the preset at that position of the preset order; 8 dictation, 9 editExisting,
  // 10 englishTranslation, 11 morseCipher, 12 quickAsk. Tables with one entry per mode are indexed by it.
  uint8_t ordinal() const;

  // "dictation", "edit_existing", "english_translation", "morse_cipher", "quick_ask", or the style's
  // identifier.
  std::string taskName() const;
  // The overlay's title of the mode; empty for dictation (the overlay shows no mode label then).
  std::string hudTitle() const;
  // The word the status item's tool tip shows while a turn of this mode starts or records: "Recording",
  // "Editing", "Translating", "Encoding", "Searching", or the style's Chinese title.
  std::string statusWord() const;

  friend bool operator==(const RecordingMode& a, const RecordingMode& b) {
    return a.ordinal() == b.ordinal();
  }

 private:
  constexpr RecordingMode(Case modeCase, std::optional<VoiceStylePreset> preset)
      : case_(modeCase), preset_(preset) {}

  Case case_ = Case::dictation;
  std::optional<VoiceStylePreset> preset_;
};

inline constexpr int kRecordingModeCount = 13;

// True when at least one Unicode scalar of the text is a control or format character (general category Cc or
// Cf); false for the empty text. The typing nudge ignores keys whose typed characters hold one.
bool containsControlCharacter(std::string_view text);

}  // namespace tavik
