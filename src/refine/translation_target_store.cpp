#include "refine/translation_target_store.h"

#include "platform/defaults.h"

namespace tavik {
namespace {

using Target = TavikTranslationTargetStore::Target;

struct TargetFacts {
  const char* code;
  const char* languageName;
  const char* displayName;
};

// Indexed by Target::Value, in declaration order.
constexpr std::array<TargetFacts, 7> kFacts = {{
    {"en-US", "natural American English", "英语（美国）"},
    {"zh-Hans", "natural Simplified Chinese", "中文（简体）"},
    {"ja", "natural Japanese", "日语"},
    {"ko", "natural Korean", "韩语"},
    {"fr", "natural French", "法语"},
    {"de", "natural German", "德语"},
    {"es", "natural Spanish", "西班牙语"},
}};

const TargetFacts& factsOf(Target target) {
  return kFacts[static_cast<size_t>(target.value())];
}

}  // namespace

std::optional<Target> Target::fromRawValue(std::string_view rawValue) {
  for (const Target target : allCases()) {
    if (rawValue == factsOf(target).code) return target;
  }
  return std::nullopt;
}

const std::array<Target, 7>& Target::allCases() {
  static const std::array<Target, 7> cases = {englishUS, chineseSimplified, japanese, korean, french, german,
                                              spanish};
  return cases;
}

std::string Target::rawValue() const {
  return factsOf(*this).code;
}
std::string Target::languageName() const {
  return factsOf(*this).languageName;
}
std::string Target::displayName() const {
  return factsOf(*this).displayName;
}

TavikTranslationTargetStore::Target TavikTranslationTargetStore::current() {
  const auto stored = platform::UserDefaults::standard().string(kDefaultsKey);
  if (!stored) return Target::englishUS;
  return Target::fromRawValue(*stored).value_or(Target::englishUS);
}

}  // namespace tavik
