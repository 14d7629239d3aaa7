// Test support: the answers without bounds a task of the URL session must end, and one run of such a task.
// The same table runs in virtual time on the simulated Mac's network (platform/url_session_sim_test.cpp) and
// over real sockets against the loopback server (platform/net_transport_net_test.cpp), both served by
// `EchoService`'s "/endless" route: a body without end, one whose head announces more than the request takes,
// and one that trickles a piece at a time, always within the inactivity limit, past the overall deadline.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/net/service_limits.h"
#include "platform/net/url_session.h"

namespace tavik::testing {

enum class BoundedTask { data, stream, download };
enum class UnboundedAnswer { endless, announcedTooLarge, trickle };

struct AnswerBoundCase {
  BoundedTask task;
  UnboundedAnswer answer;
  friend void PrintTo(const AnswerBoundCase& c, std::ostream* out) {
    static const char* tasks[] = {"data", "stream", "download"};
    static const char* answers[] = {"endless", "announcedTooLarge", "trickle"};
    *out << tasks[static_cast<int>(c.task)] << "_" << answers[static_cast<int>(c.answer)];
  }
};

inline std::vector<AnswerBoundCase> answerBoundCases() {
  std::vector<AnswerBoundCase> cases;
  for (BoundedTask task : {BoundedTask::data, BoundedTask::stream, BoundedTask::download})
    for (UnboundedAnswer answer :
         {UnboundedAnswer::endless, UnboundedAnswer::announcedTooLarge, UnboundedAnswer::trickle})
      cases.push_back({task, answer});
  return cases;
}

// The bound the cases' requests take: 256 KB of answer.
inline constexpr uint64_t kCaseAnswerBytes = 256 * 1024;

// The request of a case to `base`: the answer bound above; an endless body of 16 KB pieces `endlessSeconds`
// apart (also behind the announcing head: in virtual time, pieces at one instant would never let a client
// without the bound end); a trickle of a 100-byte piece every `trickleSeconds`, within the `timeout` (so only the deadline can
// end it).
inline platform::URLRequest answerBoundRequest(const platform::URL& base, const AnswerBoundCase& c,
                                               double timeout, double endlessSeconds, double trickleSeconds) {
  std::string reference = "/endless";
  switch (c.answer) {
    case UnboundedAnswer::endless:
      reference += "?delay=" + std::to_string(endlessSeconds);
      break;
    case UnboundedAnswer::announcedTooLarge:
      reference +=
          "?announce=" + std::to_string(kCaseAnswerBytes + 1) + "&delay=" + std::to_string(endlessSeconds);
      break;
    case UnboundedAnswer::trickle:
      reference += "?piece=100&delay=" + std::to_string(trickleSeconds);
      break;
  }
  platform::URLRequest request(base.resolving(reference).value(), timeout);
  request.maxAnswerBytes = kCaseAnswerBytes;
  return request;
}

// How a case's task ended: its one completion's error, how many completions ran, and the bytes its consumer
// was handed (the body, the streamed pieces, the downloaded file).
struct AnswerBoundOutcome {
  std::optional<platform::Error> error;
  int completions = 0;
  uint64_t delivered = 0;
  bool sawResponse = false;
};

// The outcome of a task with one completion: its error, or the bytes `delivered` counts.
template <typename Result, typename Count>
AnswerBoundOutcome completedOutcome(const platform::Expected<Result>& result, const Count& delivered) {
  AnswerBoundOutcome outcome;
  outcome.completions = 1;
  outcome.sawResponse = result.hasValue();
  if (result) {
    outcome.delivered = delivered();
  } else {
    outcome.error = result.error();
  }
  return outcome;
}

// Starts the case's task on `session`; `finished` runs with the outcome from its completion (on the session's
// delegate queue).
inline void startAnswerBoundTask(const std::shared_ptr<platform::URLSession>& session, BoundedTask task,
                                 platform::URLRequest request,
                                 std::function<void(AnswerBoundOutcome)> finished) {
  switch (task) {
    case BoundedTask::data:
      session
          ->dataTask(std::move(request),
                     [finished](platform::Expected<platform::DataTaskResult> result) {
                       finished(completedOutcome(result, [&] { return result->body.size(); }));
                     })
          ->resume();
      return;
    case BoundedTask::stream: {
      struct Delegate : platform::URLSessionDataDelegate {
        AnswerBoundOutcome outcome;
        std::function<void(AnswerBoundOutcome)> finished;
        void didReceiveResponse(platform::URLSessionDataTask&, const platform::URLResponse&) override {
          outcome.sawResponse = true;
        }
        void didReceiveData(platform::URLSessionDataTask&, std::string_view data) override {
          outcome.delivered += data.size();
        }
        void didComplete(platform::URLSessionDataTask&,
                         const std::optional<platform::Error>& error) override {
          outcome.error = error;
          ++outcome.completions;
          finished(outcome);
        }
      };
      auto delegate = std::make_shared<Delegate>();
      delegate->finished = std::move(finished);
      session->dataTask(std::move(request), delegate)->resume();
      return;
    }
    case BoundedTask::download:
      session
          ->downloadTask(std::move(request),
                         [finished](platform::Expected<platform::DownloadTaskResult> result) {
                           finished(completedOutcome(result, [&] {
                             struct stat info {};
                             return ::stat(result->location.c_str(), &info) == 0
                                        ? static_cast<uint64_t>(info.st_size)
                                        : uint64_t{0};
                           }));
                         })
          ->resume();
      return;
  }
}

}  // namespace tavik::testing
