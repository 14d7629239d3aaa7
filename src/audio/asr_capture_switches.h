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

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/turn_metrics.h"
#include "platform/audio.h"
#include "platform/files.h"

namespace tavik {

inline constexpr const char* kCaptureMarkerFolder = ".brix-voice-input";
inline constexpr const char* kASRServerVADMarker = ".brix-voice-input/enable-asr-server-vad";
inline constexpr const char* kVoiceProcessingIOMarker = ".brix-voice-input/enable-voice-processing-io";
inline constexpr const char* kFFmpegSpeechNormMarker = ".brix-voice-input/enable-ffmpeg-speechnorm";

bool isASRServerVADEnabled();
bool isVoiceProcessingIOEnabled();
bool isFFmpegSpeechNormEnabled();

// Why the input runs without voice processing (and without the normaliser) when its marker is absent.
inline constexpr const char* kLiveStreamSafetyReason = "live-stream-safety";

// The speech engine's voice-processing step at capture start (and again on a retry's rebuilt engine): without
// the marker, reports "voiceProcessingIO" = false and "voiceProcessingIODisabledReason" =
// "live-stream-safety"; with it, asks the input node for voice processing and reports whether that worked
// ("voice processing io enabled", or "voice processing io unavailable " and the error, in the plain log).
// True when voice processing is on for this capture. Runs where the engine is set up (its speech queue).
bool configureVoiceProcessing(platform::AudioInputNode& inputNode, const TurnValueSetter& onValue);

// The capture front end the engine reports: "raw-avconverter-16k-pcm16", with "apple-vpio-plus-" before it
// when voice processing is on and "-plus-ffmpeg-speechnorm" after it when the normaliser runs.
std::string captureFrontEndName(bool voiceProcessing, bool ffmpegSpeechNorm);

// "pipeline:<mode>|doubaoNonstreamFinal:<0 or unavailable>|llmCleanupModel:<model or unavailable>"; for any
// account but the primary one always the relay, "unavailable" and "unavailable". The second form takes what
// the first reads: whether the primary account is signed in and the raw value of the cleanup model in force.
std::string asrRelayExperimentKey();
std::string asrRelayExperimentKey(bool isPrimaryAccount, std::string_view cleanupModelRawValue);

// The hot words a relay was opened with, as a key: the terms cleaned as the relay gets them (cleanedTermList
// with the limit 300), lower-cased, sorted by code point and joined with "\n". Letter case, order, blanks
// around a term and a second spelling of a kept term do not change the key.
inline constexpr size_t kASRHotwordLimit = 300;
std::string asrHotwordKey(const std::vector<std::string>& terms);

}  // namespace tavik
