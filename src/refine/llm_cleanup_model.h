// The language model that cleans dictated text on the service, a developer setting of the primary account.
//
// Only the primary account may choose: its choice is stored in the standard user defaults under
// "tavik.llm.cleanup.model" (the dashboard writes it) and only its text-task requests name the model. For
// every other account, or nobody signed in, the default model is in force and nothing is said about it. The
// setting is read afresh for every request, so a change applies from the next recording on; signing in or out
// changes the model in force at once without touching the stored value.
//
// Any thread, but never from the account session store's own queue (the primary-account test reads the
// session synchronously there). Nothing fails: a missing or unknown stored value means the default model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/any_value.h"

namespace tavik {

class TavikLLMCleanupModel {
 public:
  enum Value : uint8_t { deepseekV4Flash, gemini25FlashLite };

  // The user-defaults key of the stored raw value.
  static constexpr const char* kDefaultsKey = "tavik.llm.cleanup.model";

  constexpr TavikLLMCleanupModel(Value value) : value_(value) {}  // NOLINT: implicit, as an enumeration case

  // Exactly "deepseek_v4_flash" or "gemini_2_5_flash_lite" (case-sensitive); none for anything else.
  static std::optional<TavikLLMCleanupModel> fromRawValue(std::string_view rawValue);
  // [deepseekV4Flash, gemini25FlashLite].
  static const std::array<TavikLLMCleanupModel, 2>& allCases();

  constexpr Value value() const { return value_; }
  // Compares (and switches) as its case: `model == TavikLLMCleanupModel::gemini25FlashLite`.
  constexpr operator Value() const { return value_; }  // NOLINT

  std::string rawValue() const;  // "deepseek_v4_flash", "gemini_2_5_flash_lite"
  std::string label() const;     // "DeepSeek v4 Flash", "Gemini 2.5 Flash-Lite"

  // The model in force: the stored choice for the primary account when it is exactly the Gemini raw value,
  // the default model in every other case (the stored value is not even read for other accounts).
  static TavikLLMCleanupModel current();

  // Adds "llmCleanupModel" (raw value), "llmCleanupModelLabel" and "llmCleanupModelSource"
  // ("client-primary-account-setting") to a text task's client metadata for the primary account, replacing
  // existing keys of those names; changes nothing for any other account.
  static void requestMetadata(AnyValue::Map& clientMetadata);

  // The turn-metric value "llmCleanupModelClientSetting" of a text task: "unavailable" for other accounts,
  // the raw value of the model in force for the primary account.
  static std::string clientSettingMetricValue();

 private:
  Value value_;
};

}  // namespace tavik

template <>
struct std::hash<tavik::TavikLLMCleanupModel> {
  size_t operator()(const tavik::TavikLLMCleanupModel& model) const noexcept {
    return std::hash<std::string>()(model.rawValue());
  }
};
