// `RecognitionFailure`: why the speech service gave a turn no transcript because it could not be reached or
// refused to listen, as opposed to a service that listened and heard nothing.
//
// The live-voice relay fails in its opening in a few ways, each told apart here: the service answered the
// upgrade with an HTTP status (503, 429, 431, …) or sent its own "error" before "ready"; the connection could
// not be made at all (no network, nobody listening); the connection closed before "ready", or "ready" never
// came in time; the connection closed after "ready" before the first transcript; "ready" came and the audio
// went out, and the finish was never answered before its hard time-out. A relay that said "ready" and then
// answered with an empty text is no failure: nothing was heard. An answer larger than the client takes (a
// relay message, a chunk's body) is refused at its bound on either route, and told so.
//
// The chunked recognition fails by its chunks: the first chunk that failed, in chunk order, says why a
// recording left without text failed (`ofChunkError`, or the service's own fallback answer); a session whose
// every chunk answered with an empty text heard nothing.
//
// A value type; no thread of its own.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace tavik {

struct RecognitionFailure {
  enum class Kind {
    refused,                 // an HTTP status at the upgrade, or the service's "error" before "ready"
    unreachable,             // no connection was made (offline, connection refused)
    closedBeforeReady,       // the connection was made and closed before "ready"
    readyTimedOut,           // "ready" did not come within the wait after the stop
    closedBeforeTranscript,  // "ready" came, the connection closed before any transcript
    serviceError,            // "ready" came, the service sent its own "error" before any transcript; a chunk
                             // answered with the service's fallback or an answer that does not decode
    answerTimedOut,          // the audio went out and no answer came in time (the finish's hard time-out, a
                             // chunk past its deadline)
    notSent,                 // the audio could not be made into a request (a chunk that could not be encoded)
    answerTooLarge,          // an answer (a relay message, a chunk's body) larger than the request takes: no
                             // longer read, its connection stopped
  };
  Kind kind = Kind::refused;
  int status = 0;      // the HTTP status of a refused upgrade; 0 otherwise
  std::string detail;  // the transport's message or the service's reason, for the logs

  // A short word for the journals: "refused-503", "refused", "unreachable", "closed-before-ready",
  // "ready-timed-out", "closed-before-transcript", "service-error", "answer-timed-out", "not-sent",
  // "answer-too-large".
  std::string label() const;
  // What the user is told, in a sentence without its ending: "识别服务拒绝了这次识别（HTTP 503）",
  // "连不上识别服务（网络不可用）", "识别服务的回答超过了 4 MB，已停止接收" (the bound as the transport named it), …
  std::string userReason() const;
  // What stopped words already heard from being confirmed, told beside them ("识别未完成"), in a sentence
  // without its ending: the network for a connection cut or lost ("网络中断"), else the failure itself, the
  // service's own error told as the service's ("识别服务出错了"), never as the network's. On both routes: the
  // relay's error or drop after its partials, the chunked recognition's failed chunk after answered ones.
  // `failure` none: the connection went without a word of why (a drop).
  static std::string reasonAfterWords(const std::optional<RecognitionFailure>& failure);

  // The service refused it for the session (401: expired, revoked or missing): a sign-in, not another try,
  // is what the person needs.
  bool refusedForSession() const { return kind == Kind::refused && status == 401; }

  bool operator==(const RecognitionFailure&) const = default;

  // Why a chunk upload failed: an HTTP status (the cloud client's error carries it as its code) refused it;
  // no connection is unreachable; the deadline passed without an answer; another transport failure closed
  // the connection before the answer; an answer that does not decode is the service's error.
  static RecognitionFailure ofChunkError(const platform::Error& error);
  // The one reading of an answer refused at its bound, on both routes (a chunk's error, the relay's receive
  // error): `answerTooLarge`, its detail the transport's words naming the bound; nothing for another error.
  static std::optional<RecognitionFailure> ofAnswerPastItsBound(const platform::Error& error);
};

// The transport errors of a connection that was never made (offline, nobody listening, no host, no TLS).
bool isUnreachableError(const platform::Error& error);

}  // namespace tavik
