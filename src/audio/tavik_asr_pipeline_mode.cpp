#include "audio/tavik_asr_pipeline_mode.h"

#include "core/diagnostics.h"
#include "platform/defaults.h"

namespace tavik {

std::optional<TavikASRPipelineMode> TavikASRPipelineMode::fromRawValue(std::string_view raw) {
  for (const TavikASRPipelineMode& mode : allCases()) {
    if (mode.rawValue() == raw) return mode;
  }
  return std::nullopt;
}

const std::array<TavikASRPipelineMode, 2>& TavikASRPipelineMode::allCases() {
  static const std::array<TavikASRPipelineMode, 2> cases = {streamingRelay, chunkedNonstream};
  return cases;
}

TavikASRPipelineMode TavikASRPipelineMode::current() {
  return current(isPrimaryAccount());
}

TavikASRPipelineMode TavikASRPipelineMode::current(bool isPrimaryAccount) {
  if (!isPrimaryAccount) return streamingRelay;
  const auto stored = platform::UserDefaults::standard().string(kASRPipelineModeDefaultsKey);
  return stored && *stored == "chunked_nonstream" ? chunkedNonstream : streamingRelay;
}

std::string_view TavikASRPipelineMode::rawValue() const {
  return value_ == chunkedNonstream ? "chunked_nonstream" : "streaming_relay";
}

}  // namespace tavik
