// The tavik-standin executable run by a test, and the client calls its tests make: a request's answer, a
// JSON body. Waits end when the awaited thing has happened; the limits are generous so that a broken build
// fails, not hangs.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/net/url_session.h"
#include "platform/process.h"
#include "standin/service.h"
#include "support/test_data.h"

namespace tavik::testing {

using platform::DataTaskResult;
using platform::Error;
using platform::Expected;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;

inline constexpr auto kGenerous = std::chrono::seconds(60);

inline platform::Expected<platform::DataTaskResult> load(URLRequest request) {
  auto promise = std::make_shared<std::promise<Expected<DataTaskResult>>>();
  auto future = promise->get_future();
  URLSession::shared()
      ->dataTask(std::move(request),
                 [promise](Expected<DataTaskResult> result) { promise->set_value(result); })
      ->resume();
  if (future.wait_for(kGenerous) != std::future_status::ready) std::abort();
  return future.get();
}

inline URLRequest post(const URL& base, const std::string& path, const json::Json& body,
                       const std::string& token = "") {
  URLRequest request(base.resolving(path).value(), 30);
  request.httpMethod = "POST";
  request.headers.set("Content-Type", "application/json");
  if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
  request.httpBody = json::encode(body);
  return request;
}

inline json::Json bodyJSON(const platform::Expected<platform::DataTaskResult>& result) {
  return result ? json::parse(result->body).value_or(json::Json()) : json::Json();
}

// A running tavik-standin executable and what it printed at start.
struct RunningStandin {
  std::unique_ptr<platform::Process> process;
  std::vector<std::string> lines;  // the first lines of its standard output
  URL base;
  std::string controlToken;

  // `executable`: another program that ends up running the stand-in (a shell that lowers a limit first).
  static RunningStandin start(std::vector<std::string> arguments, size_t lineCount,
                              platform::Path executable = testing::buildPath("tavik-standin")) {
    RunningStandin standin;
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto future = promise->get_future();
    auto pending = std::make_shared<std::string>();
    auto announced = std::make_shared<bool>(false);
    platform::Process::Options options;
    options.executable = std::move(executable);
    options.arguments = std::move(arguments);
    auto process = platform::Process::spawn(options, [=](std::string_view out) {
      *pending += out;
      std::vector<std::string> lines;
      size_t start = 0;
      for (size_t end; (end = pending->find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(pending->substr(start, end - start));
      if (!*announced && lines.size() >= lineCount) {
        *announced = true;
        lines.resize(lineCount);
        promise->set_value(lines);
      }
    });
    if (!process || future.wait_for(kGenerous) != std::future_status::ready) return standin;
    standin.process = std::move(*process);
    standin.lines = future.get();
    std::string first = standin.lines[0];
    if (first.rfind("tavik-standin listening on http://127.0.0.1:", 0) == 0)
      standin.base = URL::parse(first.substr(first.rfind(' ') + 1)).value_or(URL());
    constexpr std::string_view kControl = "tavik-standin control token: ";
    if (lineCount > 1 && standin.lines[1].rfind(kControl, 0) == 0)
      standin.controlToken = standin.lines[1].substr(kControl.size());
    return standin;
  }

  URLRequest control(const std::string& path, const json::Json& body = nullptr) const {
    URLRequest request =
        body.is_null() ? URLRequest(base.resolving(path).value(), 30) : post(base, path, body);
    request.headers.set(standin::kControlTokenHeader, controlToken);
    return request;
  }
};

}  // namespace tavik::testing
