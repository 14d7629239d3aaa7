// `RecognitionFailure`: why the speech service gave a turn no transcript because it could not be reached or
// refused to listen, as opposed to a service that listened and heard nothing.
//
// The live-voice relay fails in its opening in a few ways, each told apart here: the service answered the
// upgrade with an HTTP status (503, 429, 431, …) or sent its own "error" before "ready"; the connection could
// not be made at all (no network, nobody listening); the connection closed before "ready", or "ready" never
// came in time; the connection closed after "ready" before the first transcript. A relay that said "ready"
// and then answered with an empty text is no failure: nothing was heard.
//
// A value type; no thread of its own.
#pragma once

#include <string>

namespace tavik {

struct RecognitionFailure {
  enum class Kind {
    refused,                 // an HTTP status at the upgrade, or the service's "error" before "ready"
    unreachable,             // no connection was made (offline, connection refused)
    closedBeforeReady,       // the connection was made and closed before "ready"
    readyTimedOut,           // "ready" did not come within the wait after the stop
    closedBeforeTranscript,  // "ready" came, the connection closed before any transcript
    serviceError,            // "ready" came, the service sent its own "error" before any transcript
  };
  Kind kind = Kind::refused;
  int status = 0;      // the HTTP status of a refused upgrade; 0 otherwise
  std::string detail;  // the transport's message or the service's reason, for the logs

  // A short word for the journals: "refused-503", "refused", "unreachable", "closed-before-ready",
  // "ready-timed-out", "closed-before-transcript", "service-error".
  std::string label() const;
  // What the user is told, in a sentence without its ending: "识别服务拒绝了这次识别（HTTP 503）",
  // "连不上识别服务（网络不可用）", …
  std::string userReason() const;

  bool operator==(const RecognitionFailure&) const = default;
};

}  // namespace tavik
