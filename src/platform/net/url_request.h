// HTTP requests and responses of the URL loading layer, and the URL error domain.
//
// `URLRequest` is what a task sends: method, URL, header fields in order, an optional body, a time-out that
// measures inactivity (no byte sent or received for that long), as the platform's request time-out does, and
// what the client takes of the answer: at most `maxAnswerBytes` of body, within an overall deadline. Every
// request has both bounds (service_limits.h, `AnswerLimits`): an answer without end, or one that trickles a byte
// at a time, ends the task instead of holding it, and its memory, for as long as the other side likes.
// `URLResponse` is what came back: the status (0 when the answer was not HTTP), the header fields in the
// order they arrived and the URL. Transport failures are `platform::Error`s of the URL error domain, with the
// platform's codes and Chinese descriptions (the messages reach the user, e.g. "下载更新失败：" +
// description).
//
// Thread: plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/net/url.h"

namespace tavik::platform {

// Header fields in order. Names compare without regard to case; values are kept as sent.
class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces the value of the first field of that name and removes the other fields of the name; appends a
  // field when there is none.
  void set(std::string_view name, std::string value);
  // Appends a field even when the name is already present.
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // The value of the first field of that name.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  bool operator==(const HTTPHeaders&) const = default;

 private:
  std::vector<Field> fields_;
};

// The defaults of what a request takes of its answer (service_limits.h holds the checks).
struct AnswerLimits {
  // A JSON answer of the service: a text task's answer, a sign-in, a record stored, a recognised chunk.
  static constexpr uint64_t jsonBytes = 4 * 1024 * 1024;
  // The deadline of a request that names none: this many times its inactivity time-out, so that a service
  // that uses the whole of the idle limit to think still has as long again to send its answer, and an answer
  // that trickles a byte at a time ends there.
  static constexpr double deadlineFactor = 2;
  // A download's bytes read from the network and not yet in its file: past this the connection stops reading
  // until the file's writer is down to half of it, so a slow disk holds the answer back at the sender instead
  // of queueing up to the whole bound (512 MB for the update's image) in memory.
  static constexpr uint64_t downloadUnwrittenBytes = 4 * 1024 * 1024;
};

struct URLRequest {
  URL url;
  std::string httpMethod = "GET";
  HTTPHeaders headers;
  // nullopt: no body (and no Content-Length). An empty string sends "Content-Length: 0".
  std::optional<std::string> httpBody;
  // Inactivity time-out in seconds: the task fails with `URLError::timedOut` when nothing is sent or received
  // for this long (connecting counts as one wait). The platform's default is 60 s.
  double timeoutInterval = 60;
  // The largest answer body taken, in bytes (for a WebSocket task: the largest incoming message, and the most
  // the messages not yet received may hold together). An answer whose head announces more, or that sends
  // more, ends the task with `URLError::dataLengthExceedsMaximum`; nothing beyond it is kept. The default suits a JSON answer; a route that answers more says so.
  uint64_t maxAnswerBytes = AnswerLimits::jsonBytes;
  // The bound on the whole exchange, from resume to completion, beside the inactivity time-out; nullopt:
  // `AnswerLimits::deadlineFactor` times `timeoutInterval`. Past it the task fails with `URLError::timedOut`.
  // A WebSocket task has none (an open relay may idle between turns).
  std::optional<double> deadlineInterval;

  URLRequest() = default;
  explicit URLRequest(URL url, double timeout = 60) : url(std::move(url)), timeoutInterval(timeout) {}
};

struct URLResponse {
  URL url;
  // The HTTP status; 0 when the answer was not an HTTP response.
  int statusCode = 0;
  HTTPHeaders headers;

  bool isHTTP() const { return statusCode != 0; }
};

// The platform's URL error domain: transport errors keep the platform's domain and codes so that callers can
// build and recognise them (a hard deadline reports `timedOut` of this domain).
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

namespace URLError {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int badServerResponse = -1011;
// Plain http (or ws) to a host that is not a loopback host.
inline constexpr int appTransportSecurityRequiresSecureConnection = -1022;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateHasBadDate = -1201;
inline constexpr int serverCertificateUntrusted = -1202;
inline constexpr int serverCertificateHasUnknownRoot = -1203;
inline constexpr int cannotCreateFile = -3000;
inline constexpr int cannotWriteToFile = -3003;
}  // namespace URLError

// An error of the URL domain with the platform's description for the code (Chinese).
Error urlError(int code);
// An error of the URL domain with a description of the caller's.
Error urlError(int code, std::string message);
bool isURLError(const Error& error, int code);

}  // namespace tavik::platform
