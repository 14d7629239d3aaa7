#include "refine/llm_cleanup_model.h"

#include "core/diagnostics.h"
#include "platform/defaults.h"

namespace tavik {
namespace {

struct ModelFacts {
  const char* rawValue;
  const char* label;
};

// Indexed by TavikLLMCleanupModel::Value.
constexpr std::array<ModelFacts, 2> kFacts = {{
    {"deepseek_v4_flash", "DeepSeek v4 Flash"},
    {"gemini_2_5_flash_lite", "Gemini 2.5 Flash-Lite"},
}};

const ModelFacts& factsOf(TavikLLMCleanupModel model) {
  return kFacts[static_cast<size_t>(model.value())];
}

// The model in force for an account already known to be primary or not. Callers ask the account gate once and
// pass the answer, so that one request never mixes two answers when the account changes meanwhile.
TavikLLMCleanupModel modelInForce(bool primaryAccount) {
  if (!primaryAccount) return TavikLLMCleanupModel::deepseekV4Flash;
  const auto stored = platform::UserDefaults::standard().string(TavikLLMCleanupModel::kDefaultsKey);
  if (stored && *stored == factsOf(TavikLLMCleanupModel::gemini25FlashLite).rawValue) {
    return TavikLLMCleanupModel::gemini25FlashLite;
  }
  return TavikLLMCleanupModel::deepseekV4Flash;
}

}  // namespace

std::optional<TavikLLMCleanupModel> TavikLLMCleanupModel::fromRawValue(std::string_view rawValue) {
  for (const TavikLLMCleanupModel model : allCases()) {
    if (rawValue == factsOf(model).rawValue) return model;
  }
  return std::nullopt;
}

const std::array<TavikLLMCleanupModel, 2>& TavikLLMCleanupModel::allCases() {
  static const std::array<TavikLLMCleanupModel, 2> cases = {deepseekV4Flash, gemini25FlashLite};
  return cases;
}

std::string TavikLLMCleanupModel::rawValue() const {
  return factsOf(*this).rawValue;
}
std::string TavikLLMCleanupModel::label() const {
  return factsOf(*this).label;
}

TavikLLMCleanupModel TavikLLMCleanupModel::current() {
  return modelInForce(isPrimaryAccount());
}

void TavikLLMCleanupModel::requestMetadata(AnyValue::Map& clientMetadata) {
  if (!isPrimaryAccount()) return;
  const TavikLLMCleanupModel model = modelInForce(true);
  clientMetadata["llmCleanupModel"] = model.rawValue();
  clientMetadata["llmCleanupModelLabel"] = model.label();
  clientMetadata["llmCleanupModelSource"] = "client-primary-account-setting";
}

std::string TavikLLMCleanupModel::clientSettingMetricValue() {
  if (!isPrimaryAccount()) return "unavailable";
  return modelInForce(true).rawValue();
}

}  // namespace tavik
