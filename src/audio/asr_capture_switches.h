// The capture switches and the keys that decide whether a prewarmed relay connection still fits a turn.
//
// Switches are marker files in a hidden folder of the home directory; each is tested by its existence at the
// moment of use (never cached, never read), so creating or removing one takes effect at the next capture:
//   ".brix-voice-input/enable-asr-server-vad"      the relay is opened with server-side turn detection
//   ".brix-voice-input/enable-voice-processing-io" the input's voice processing is switched on at capture
//   start
//   ".brix-voice-input/enable-ffmpeg-speechnorm"   relay audio passes through the ffmpeg speech normaliser
//
// The experiment key and the hot-word key together identify the relay configuration a turn needs (the warm
// relay's match key is the hot-word key, a line feed and the experiment key). They take what they depend on
// of the account as arguments: whether the signed-in account is the primary one, and the raw value of the
// cleanup model in force for it.
//
// Thread: any. Nothing here fails: a marker that cannot be tested counts as absent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tavik {

inline constexpr const char* kCaptureMarkerFolder = ".brix-voice-input";
inline constexpr const char* kASRServerVADMarker = ".brix-voice-input/enable-asr-server-vad";
inline constexpr const char* kVoiceProcessingIOMarker = ".brix-voice-input/enable-voice-processing-io";
inline constexpr const char* kFFmpegSpeechNormMarker = ".brix-voice-input/enable-ffmpeg-speechnorm";

bool isASRServerVADEnabled();
bool isVoiceProcessingIOEnabled();
bool isFFmpegSpeechNormEnabled();

// "pipeline:<mode>|doubaoNonstreamFinal:<0 or unavailable>|llmCleanupModel:<model or unavailable>"; for any
// account but the primary one always the relay, "unavailable" and "unavailable". The second form takes what
// the first reads: whether the primary account is signed in and the raw value of the cleanup model in force.
std::string asrRelayExperimentKey();
std::string asrRelayExperimentKey(bool isPrimaryAccount, std::string_view cleanupModelRawValue);

// The terms lower-cased, sorted by code point and joined with "\n". `cleanedTerms` is the list as the term
// hygiene (cleanedTermList with the limit 300) returns it; every caller holds such a list, and cleaning is
// idempotent, so the key of a list is the key of its cleaned form. Letter case and order do not change the
// key.
std::string asrHotwordKey(const std::vector<std::string>& cleanedTerms);

}  // namespace tavik
