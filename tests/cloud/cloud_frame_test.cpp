// The request frame's pure parts: error messages, headers, the header-timing step.
#include <gtest/gtest.h>

#include "base/json.h"
#include "cloud/cloud_client.h"
#include "platform/defaults.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using platform::URL;
using platform::URLResponse;

URLResponse responseWithHeaders(std::vector<std::pair<std::string, std::string>> headers, int status = 200) {
  URLResponse response;
  response.statusCode = status;
  for (auto& [name, value] : headers) response.headers.add(name, value);
  return response;
}

const URL kProcessURL = *URL::parse("https://api.tavik.invalid/api/v1/text/process");

TEST(CloudFrameTest, StatusAndBodyMapToTheClientError) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {500, R"({"error":"upstream"})", "upstream"},
      {401, R"({"error":"令牌已过期"})", "令牌已过期"},
      {500, "", "账号服务返回异常：HTTP 500。"},
      {502, "<html>bad gateway</html>", "账号服务返回异常：HTTP 502。"},
      {400, R"({"error":42})", "账号服务返回异常：HTTP 400。"},
      {409, R"(["error"])", "账号服务返回异常：HTTP 409。"},
      {403, R"({"error":""})", ""},
      {403, R"({"error":"  spaced  "})", "  spaced  "},
      {0, "", "账号服务返回异常：HTTP 0。"},
      {300, "{}", "账号服务返回异常：HTTP 300。"},
  };
  for (const Case& c : cases) {
    platform::Error error = TavikCloudClient::httpError(c.status, c.body);
    EXPECT_EQ(error.domain, "TavikCloudClient");
    EXPECT_EQ(error.code, c.status) << c.body;
    EXPECT_EQ(error.message, c.message) << c.body;
  }
}

TEST(CloudFrameTest, RequestCarriesTheFrameHeadersInOrder) {
  auto request = TavikCloudClient::makeRequest(kProcessURL, "GET", 20, std::string("tok"));
  EXPECT_EQ(request.httpMethod, "GET");
  EXPECT_EQ(request.timeoutInterval, 20);
  ASSERT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(request.headers.fields()[0],
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(request.headers.fields()[1].second, "application/json");
  EXPECT_EQ(request.headers.fields()[2].second, "Tavik-macOS/dev");
  EXPECT_EQ(request.headers.fields()[3].second, "Bearer tok");
  EXPECT_FALSE(
      TavikCloudClient::makeRequest(kProcessURL, "POST", 20, std::nullopt).headers.contains("Authorization"));
}

TEST(CloudFrameTest, IntegerHeaderValuesParseOnlyPlainDecimalIntegers) {
  struct Case {
    std::string value;
    std::optional<int64_t> parsed;
  };
  const Case cases[] = {
      {"120", 120},
      {"+120", 120},
      {"-5", -5},
      {" 120", std::nullopt},
      {"120ms", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    auto response = responseWithHeaders({{"X-Tavik-Text-Server-Total-Ms", c.value}});
    EXPECT_EQ(TavikCloudClient::integerHeaderValue("x-tavik-text-server-total-ms", response), c.parsed)
        << c.value;
  }
}

TEST(CloudFrameTest, HeaderTimingFoldsIntoABodyWithoutTiming) {
  const std::vector<std::pair<std::string, std::string>> allHeaders = {
      {"X-TAVIK-TEXT-SERVER-TOTAL-MS", "120"}, {"x-tavik-text-server-prep-ms", "+3"},
      {"x-tavik-text-upstream-wait-ms", "-5"}, {"x-tavik-text-upstream-read-ms", "7 ms"},
      {"x-tavik-text-postprocess-ms", ""},     {"x-tavik-text-route-tier", "fast"}};
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    URL url;
    std::optional<std::string> timing;  // the "timing" member after the step; nullopt: body unchanged
  };
  const Case cases[] = {
      {"all headers", R"({"text":"a"})", allHeaders, kProcessURL,
       R"({"routeTier":"fast","serverPrepMs":3,"serverTotalMs":120,"upstreamWaitMs":-5})"},
      {"body timing wins", R"({"text":"a","timing":{}})", allHeaders, kProcessURL, std::nullopt},
      {"null timing wins", R"({"text":"a","timing":null})", allHeaders, kProcessURL, std::nullopt},
      {"empty route tier alone",
       R"({"text":"a"})",
       {{"x-tavik-text-route-tier", ""}},
       kProcessURL,
       std::nullopt},
      {"route tier alone",
       R"({"text":"a"})",
       {{"x-tavik-text-route-tier", "slow"}},
       kProcessURL,
       R"({"routeTier":"slow"})"},
      {"other endpoint", R"({"text":"a"})", allHeaders, *URL::parse("https://h/api/v1/account/terms"),
       std::nullopt},
      {"array body", R"([1])", allHeaders, kProcessURL, std::nullopt},
      {"not json", "oops", allHeaders, kProcessURL, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string out = TavikCloudClient::injectHeaderTiming(c.body, responseWithHeaders(c.headers), c.url);
    if (!c.timing) {
      EXPECT_EQ(out, c.body) << c.name;
      continue;
    }
    auto object = json::parseObject(out);
    ASSERT_TRUE(object) << c.name;
    EXPECT_EQ(json::encode((*object)["timing"]), *c.timing) << c.name;
    EXPECT_EQ((*object)["text"], "a") << c.name;
  }
}

TEST(CloudFrameTest, TheServiceHostSettingChoosesTheBaseURL) {
  struct Case {
    std::optional<std::string> setting;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.tavik.invalid"},
      {"service.example.com", "https://service.example.com"},
      {"127.0.0.1:8787", "https://127.0.0.1:8787"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://service.example.com", "https://api.tavik.invalid"},
      {"https://service.example.com/api", "https://api.tavik.invalid"},
      {"ftp://service.example.com", "https://api.tavik.invalid"},
      {"not a host", "https://api.tavik.invalid"},
  };
  testing::TemporaryHome home;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  for (const Case& c : cases) {
    if (c.setting) {
      defaults.setString(kServiceHostDefaultsKey, *c.setting);
    } else {
      defaults.remove(kServiceHostDefaultsKey);
    }
    EXPECT_EQ(serviceBaseURL().string(), c.base) << c.setting.value_or("(none)");
  }
}

}  // namespace
}  // namespace tavik
