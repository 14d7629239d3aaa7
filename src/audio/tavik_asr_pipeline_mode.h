// The recognition pipeline of a turn: the live-voice relay for everybody, the chunked non-streaming pipeline
// only for the primary account that chose it in the settings ("tavik.asr.pipeline.mode" =
// "chunked_nonstream").
//
// Thread: any but the account session store's own queue (the primary-account test reads the session
// synchronously there); the user defaults are locked. Nothing here fails: anything unknown means the relay.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tavik {

inline constexpr const char* kASRPipelineModeDefaultsKey = "tavik.asr.pipeline.mode";

class TavikASRPipelineMode {
 public:
  enum Case : uint8_t { streamingRelay, chunkedNonstream };

  constexpr TavikASRPipelineMode(Case value) : value_(value) {}  // NOLINT: the cases convert implicitly

  // Exactly "streaming_relay" or "chunked_nonstream" (case-sensitive); nullopt for any other text.
  static std::optional<TavikASRPipelineMode> fromRawValue(std::string_view raw);
  // [streamingRelay, chunkedNonstream].
  static const std::array<TavikASRPipelineMode, 2>& allCases();
  // The pipeline for the next turn: chunkedNonstream only for the primary account (`isPrimaryAccount`) with
  // exactly "chunked_nonstream" stored under the key; streamingRelay otherwise (the stored value is then not
  // read). The second form takes the primary-account answer the caller already has.
  static TavikASRPipelineMode current();
  static TavikASRPipelineMode current(bool isPrimaryAccount);

  std::string_view rawValue() const;
  Case value() const { return value_; }
  bool operator==(const TavikASRPipelineMode&) const = default;

 private:
  Case value_;
};

}  // namespace tavik

// Hashing follows the raw value.
template <>
struct std::hash<tavik::TavikASRPipelineMode> {
  size_t operator()(const tavik::TavikASRPipelineMode& mode) const noexcept {
    return std::hash<std::string_view>()(mode.rawValue());
  }
};
