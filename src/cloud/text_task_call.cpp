// The header-timing step of the text task's answer (`TavikCloudClient::injectHeaderTiming`).
#include <limits>

#include "base/json.h"
#include "cloud/cloud_client.h"

namespace tavik {
namespace {

std::string asciiLowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// An optional sign and one or more decimal digits, nothing else, within 64 bits.
std::optional<int64_t> parseDecimalInteger(std::string_view text) {
  size_t index = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    index = 1;
  }
  if (index == text.size()) return std::nullopt;
  // Accumulate toward the negative side, which holds one more value than the positive side.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; index < text.size(); ++index) {
    char c = text[index];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

struct TimingHeader {
  const char* header;
  const char* key;
};
constexpr TimingHeader kIntegerTimingHeaders[] = {
    {"x-tavik-text-server-total-ms", "serverTotalMs"},   {"x-tavik-text-server-prep-ms", "serverPrepMs"},
    {"x-tavik-text-upstream-wait-ms", "upstreamWaitMs"}, {"x-tavik-text-upstream-read-ms", "upstreamReadMs"},
    {"x-tavik-text-postprocess-ms", "postprocessMs"},
};

}  // namespace

std::optional<std::string> TavikCloudClient::headerValue(std::string_view name,
                                                         const platform::URLResponse& response) {
  std::string wanted = asciiLowercase(name);
  for (const auto& [field, value] : response.headers.fields()) {
    if (asciiLowercase(field) == wanted) return value;
  }
  return std::nullopt;
}

std::optional<int64_t> TavikCloudClient::integerHeaderValue(std::string_view name,
                                                            const platform::URLResponse& response) {
  auto value = headerValue(name, response);
  if (!value || value->empty()) return std::nullopt;
  return parseDecimalInteger(*value);
}

std::string TavikCloudClient::injectHeaderTiming(const std::string& body,
                                                 const platform::URLResponse& response,
                                                 const platform::URL& requestURL) {
  if (requestURL.path() != cloud_path::textProcess) return body;
  auto object = json::parseObject(body);
  // Timing in the body always wins over the headers, even a null one.
  if (!object || object->contains("timing")) return body;
  json::Json timing = json::Json::object();
  for (const TimingHeader& row : kIntegerTimingHeaders) {
    if (auto value = integerHeaderValue(row.header, response)) timing[row.key] = *value;
  }
  if (auto tier = headerValue("x-tavik-text-route-tier", response); tier && !tier->empty()) {
    timing["routeTier"] = *tier;
  }
  if (timing.empty()) return body;
  (*object)["timing"] = std::move(timing);
  return json::encode(*object);
}

}  // namespace tavik
