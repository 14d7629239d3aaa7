// The limits the service holds every request to, and the measure of a request head against them.
//
// Defined once here and applied by both carriers of a `ServiceHandler`: the loopback server (real sockets,
// loopback_server.h) and the simulated Mac's network (sim/network.h), so that every simulated test meets the
// same refusals a real server gives (431 for a head over its limit, 413 for a body over its route's limit, 503
// beyond the connections). The client keeps within them: URL loading refuses to send a request whose head is
// over `maxHeadBytes` (`checkRequestHead`), and a request that grows with what the user keeps (the relay's
// hot words) is fitted to them where it is made.
//
// A head is measured as the transports write it (`requestHeadBytes`): the request line, every header field
// (those the transport adds itself included) and the empty line that ends the head. That is what an HTTP
// server counts against its limit, and what the loopback server's parser counts.
//
// Thread: constants and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/net/service_handler.h"
#include "platform/net/url_request.h"

namespace tavik::platform {

struct ServiceLimits {
  // A request's head, request line and the empty line after the fields included; a longer one is answered
  // 431. Most HTTP servers hold heads to 8 KB, so nothing the client sends may count on more.
  static constexpr size_t maxHeadBytes = 8 * 1024;
  // Connections open at once (WebSockets included); one more is answered 503.
  static constexpr size_t maxConnections = 1024;
  // Request bodies by route (for the relay: one WebSocket message); a larger one is answered 413 on its head.
  static constexpr uint64_t maxBodyBytes = 1024 * 1024;
  static constexpr uint64_t maxRelayMessageBytes = 1024 * 1024;
  static constexpr uint64_t maxChunkBodyBytes = 8 * 1024 * 1024;
  static constexpr uint64_t maxBackCaseBodyBytes = 32 * 1024 * 1024;
  // Request bodies in memory at once, all connections together (503 beyond it).
  static constexpr uint64_t bodyBudget = 256ull * 1024 * 1024;
};

namespace URLError {
// A request the service would refuse for its size (its head over `ServiceLimits::maxHeadBytes`), never sent;
// or an answer larger than the request takes (`URLRequest::maxAnswerBytes`), no longer read.
inline constexpr int dataLengthExceedsMaximum = -1103;
}  // namespace URLError

// What the client takes of an answer, the other way round: every request carries a largest answer and an
// overall deadline (`URLRequest::maxAnswerBytes`, `deadlineInterval`, with `AnswerLimits` for defaults), and the
// URL session holds every task to them in one place, whichever carries it (real sockets or the simulated Mac's
// network): `TaskCore` counts the body as the backend reports it and ends the task past the bound, and arms
// the deadline on resume.

// The request's overall deadline in seconds (`deadlineInterval`, or the factor times the time-out).
double answerDeadline(const URLRequest& request);
// nullopt while `bytes` of answer are within the request's `maxAnswerBytes`; else the error that ends the
// task, saying how much the request takes ("服务的回答超过了 4 MB，已停止接收。").
std::optional<Error> checkAnswerBytes(const URLRequest& request, uint64_t bytes);
// The error of a task past its overall deadline ("服务在 120 秒内没有答完，已停止等待。").
Error answerDeadlineError(const URLRequest& request);

// The "Host" field's value for `url`: the host (an IPv6 literal in brackets) and the port unless it is the
// scheme's default.
std::string hostField(const URL& url);

// The bytes of the head the client's transport writes for `request`: for HTTP the request line, "Host" (unless
// the request sets one), the request's fields, "Connection: close" (unless set) and "Content-Length" with a
// body; for a WebSocket opening the request line, "Host", "Upgrade", "Connection", "Sec-WebSocket-Key" and
// "Sec-WebSocket-Version", then the request's fields; and the empty line that ends the head.
size_t requestHeadBytes(const URLRequest& request, bool webSocket);

// The one check every request passes before it is sent: nullopt when its head is within
// `ServiceLimits::maxHeadBytes`, else `URLError::dataLengthExceedsMaximum` saying how large it is. A head the
// service would refuse with 431 is never sent: the caller learns why, instead of from a refusal it would have
// to tell apart from every other.
std::optional<Error> checkRequestHead(const URLRequest& request, bool webSocket);

// --- The carriers' side ---

// A carrier's own refusal of a request it holds to a limit: `{"error": message}`, with "Retry-After: 1" on a
// 503.
ServiceReply limitRefusal(int status, const std::string& message);
// 431: the head is over `ServiceLimits::maxHeadBytes`.
ServiceReply headTooLargeRefusal();
// 413: the body is over its route's limit.
ServiceReply bodyTooLargeRefusal(uint64_t limit);

}  // namespace tavik::platform
