// The program entry's command line and the context probe mode.
//
// "--probe-context" (looked for first) or "--probe-recording-context" anywhere in the arguments runs the
// probe instead of the application: it collects the input context of the application named by the argument
// after the flag (else of the frontmost one) once, waiting at most 3.5 s, and answers one pretty-printed JSON
// summary with sorted keys and the exit status (0 when a conversation context was found, else 2). The
// collection runs on a queue of its own; after a time-out it is abandoned and the empty context is used.
//
// Thread: the probe waits on the calling (main) thread. Nothing fails: a missing application, a time-out or
// an empty collection gives the empty context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "context/input_context.h"

namespace tavik {

inline constexpr const char* kProbeContextFlag = "--probe-context";
inline constexpr const char* kProbeRecordingContextFlag = "--probe-recording-context";
inline constexpr double kContextProbeTimeout = 3.5;

// The position of the flag that starts the probe: the first "--probe-context", else the first
// "--probe-recording-context"; none when the application should start. Exact, case-sensitive matches.
std::optional<size_t> probeFlagPosition(const std::vector<std::string>& arguments);

// The FNV-1a hash of the normalised conversation text (line ends, blank runs, at most two line feeds in a
// row, trimmed, the last 3600 characters) as 16 hex digits; "" for the empty text.
std::string probeConversationHash(const std::string& conversation);

// The 15 keys of the summary.
json::Json contextProbeSummary(const InputContext& context, bool recordingMode, bool timedOut);

// Collects the context of the application with the bundle identifier (the frontmost one when it is empty)
// with the recording-time flag; none when nothing runs under it.
using ContextProbeCollector =
    std::function<std::optional<InputContext>(const std::string& bundleIdentifier, bool duringRecording)>;

struct ContextProbeResult {
  std::string output;  // the JSON text and a line feed
  int exitStatus = 2;
  bool timedOut = false;  // the collection is still running, abandoned
};

ContextProbeResult runContextProbe(const std::vector<std::string>& arguments, size_t flagPosition,
                                   ContextProbeCollector collector);

}  // namespace tavik
