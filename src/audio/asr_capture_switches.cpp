#include "audio/asr_capture_switches.h"

#include <algorithm>

#include "audio/tavik_asr_pipeline_mode.h"
#include "base/text.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"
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

bool configureVoiceProcessing(platform::AudioInputNode& inputNode, const TurnValueSetter& onValue) {
  auto report = [&](const std::string& key, const AnyValue& value) {
    if (onValue) onValue(key, value);
  };
  if (!isVoiceProcessingIOEnabled()) {
    report(turn_value::voiceProcessingIO, false);
    report(turn_value::voiceProcessingIODisabledReason, kLiveStreamSafetyReason);
    return false;
  }
  if (auto enabled = inputNode.setVoiceProcessingEnabled(true); !enabled) {
    report(turn_value::voiceProcessingIO, false);
    debugLog("voice processing io unavailable " + enabled.error().message);
    return false;
  }
  report(turn_value::voiceProcessingIO, true);
  debugLog("voice processing io enabled");
  return true;
}

std::string captureFrontEndName(bool voiceProcessing, bool ffmpegSpeechNorm) {
  std::string name =
      voiceProcessing ? "apple-vpio-plus-raw-avconverter-16k-pcm16" : "raw-avconverter-16k-pcm16";
  if (ffmpegSpeechNorm) name += "-plus-ffmpeg-speechnorm";
  return name;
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

std::string asrHotwordKey(const std::vector<std::string>& terms) {
  // Cleaning is idempotent, so a caller that already holds the cleaned list gets the same key.
  std::vector<std::string> lowered = cleanedTermList(terms, kASRHotwordLimit);
  for (std::string& term : lowered) term = text::lowercase(term);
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
