#include "audio/asr_capture_switches.h"

#include <algorithm>

#include "audio/tavik_asr_pipeline_mode.h"
#include "base/text.h"
#include "core/diagnostics.h"
#include "refine/llm_cleanup_model.h"

namespace tavik {

namespace {

bool markerExists(const char* relative) {
  return platform::files::exists(platform::homeDirectory() / relative);
}

}  // namespace

bool isASRServerVADEnabled() {
  return markerExists(kASRServerVADMarker);
}
bool isVoiceProcessingIOEnabled() {
  return markerExists(kVoiceProcessingIOMarker);
}
bool isFFmpegSpeechNormEnabled() {
  return markerExists(kFFmpegSpeechNormMarker);
}

std::string asrRelayExperimentKey() {
  const bool primary = isPrimaryAccount();
  return asrRelayExperimentKey(primary, primary ? TavikLLMCleanupModel::current().rawValue() : "");
}

std::string asrRelayExperimentKey(bool isPrimaryAccount, std::string_view cleanupModelRawValue) {
  std::string key = "pipeline:";
  key += TavikASRPipelineMode::current(isPrimaryAccount).rawValue();
  key += "|doubaoNonstreamFinal:";
  key += isPrimaryAccount ? "0" : "unavailable";
  key += "|llmCleanupModel:";
  key += isPrimaryAccount ? cleanupModelRawValue : std::string_view("unavailable");
  return key;
}

std::string asrHotwordKey(const std::vector<std::string>& cleanedTerms) {
  std::vector<std::string> lowered;
  lowered.reserve(cleanedTerms.size());
  for (const std::string& term : cleanedTerms) lowered.push_back(text::lowercase(term));
  // UTF-8 byte order is code-point order.
  std::sort(lowered.begin(), lowered.end());
  std::string key;
  for (size_t i = 0; i < lowered.size(); ++i) {
    if (i > 0) key += '\n';
    key += lowered[i];
  }
  return key;
}

}  // namespace tavik
