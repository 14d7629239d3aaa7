// The translation targets of the translation mode and the stored choice among them.
//
// Seven targets, each with its code (sent as the translation request's target language and recorded in the
// turn metrics), the language name given to the service's model and the Chinese name the dashboard shows. The
// choice is the code stored in the standard user defaults under "tavik.translationTarget.v1"; the dashboard
// writes it, every reader takes it anew. Any thread (the user defaults guard themselves). Nothing fails: a
// missing or unknown stored code reads as American English.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

class TavikTranslationTargetStore {
 public:
  TavikTranslationTargetStore() = delete;

  // The user-defaults key of the stored code.
  static constexpr const char* kDefaultsKey = "tavik.translationTarget.v1";

  // One target; compares and hashes by its code. Usable like an enumeration: `Target::japanese`.
  class Target {
   public:
    enum Value : uint8_t { englishUS, chineseSimplified, japanese, korean, french, german, spanish };

    constexpr Target(Value value) : value_(value) {}  // NOLINT: implicit, as an enumeration case converts

    // Exact, case-sensitive match of one of the seven codes; none for anything else.
    static std::optional<Target> fromRawValue(std::string_view rawValue);
    // The seven targets in the order the dashboard lists them.
    static const std::array<Target, 7>& allCases();

    constexpr Value value() const { return value_; }
    // Compares (and switches) as its case: `target == Target::japanese`.
    constexpr operator Value() const { return value_; }  // NOLINT

    // "en-US", "zh-Hans", "ja", "ko", "fr", "de", "es".
    std::string rawValue() const;
    // The name sent to the service's model, such as "natural American English".
    std::string languageName() const;
    // The Chinese name the dashboard shows, such as "英语（美国）".
    std::string displayName() const;

   private:
    Value value_;
  };

  // The stored target, read anew on every call; American English when nothing usable is stored.
  static Target current();
};

}  // namespace tavik

template <>
struct std::hash<tavik::TavikTranslationTargetStore::Target> {
  size_t operator()(const tavik::TavikTranslationTargetStore::Target& target) const noexcept {
    return std::hash<std::string>()(target.rawValue());
  }
};
