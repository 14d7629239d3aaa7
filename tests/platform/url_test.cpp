// URLs: parsing, query items, resolution against the service's base URL, encoding and the loopback test;
// header fields.
#include <gtest/gtest.h>

#include "platform/net/url.h"
#include "platform/net/url_request.h"

namespace tavik {
namespace {

using platform::URL;
using platform::URLQueryItem;

TEST(URLTest, ParsesComponentsAndRejectsWhatIsNotAnAbsoluteURL) {
  URL url = URL::parse("HTTPS://User@API.Tavik.invalid:8443/api/v1/a%20b?limit=500&x#frag").value();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "api.tavik.invalid");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/api/v1/a b");
  EXPECT_EQ(url.percentEncodedPath(), "/api/v1/a%20b");
  EXPECT_EQ(url.percentEncodedQuery(), "limit=500&x");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_EQ(url.requestTarget(), "/api/v1/a%20b?limit=500&x");

  URL ipv6 = URL::parse("ws://[::1]:8787").value();
  EXPECT_EQ(ipv6.host(), "::1");
  EXPECT_EQ(ipv6.string(), "ws://[::1]:8787");
  EXPECT_EQ(ipv6.requestTarget(), "/");
  EXPECT_EQ(URL::parse("wss://h/x")->effectivePort(), 443);

  for (const char* bad :
       {"", "api.tavik.invalid/x", "/api/v1", "https://h/a b", "https://h/%zz", "https://h:99999/",
        "https://h/\xe4\xb8\xad", "1http://h/", "https://[::1/", "https://h/#a#b"}) {
    EXPECT_FALSE(URL::parse(bad)) << bad;
  }
}

TEST(URLTest, QueryItemsAsTheSignInCallbackCarriesThem) {
  URL callback =
      URL::parse("TAVIK://AUTH?token=a%2Bb+c&id=42&email=x%40y.z&provider=&flag&&dup=1&dup=2").value();
  EXPECT_EQ(callback.scheme(), "tavik");
  EXPECT_EQ(callback.host(), "auth");
  std::vector<URLQueryItem> expected = {{"token", "a+b+c"}, {"id", "42"},           {"email", "x@y.z"},
                                        {"provider", ""},   {"flag", std::nullopt}, {"dup", "1"},
                                        {"dup", "2"}};
  EXPECT_EQ(callback.queryItems(), expected);
  EXPECT_TRUE(URL::parse("tavik://auth")->queryItems().empty());
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  URL base = URL::parse("https://api.tavik.invalid").value();
  struct Case {
    const char* reference;
    const char* expected;
  };
  for (Case c :
       {Case{"/api/v1/account/terms", "https://api.tavik.invalid/api/v1/account/terms"},
        Case{"/version.json?t=1767225600", "https://api.tavik.invalid/version.json?t=1767225600"},
        Case{"api/v1/x", "https://api.tavik.invalid/api/v1/x"},
        Case{"//www.tavik.invalid/a", "https://www.tavik.invalid/a"},
        Case{"wss://api.tavik.invalid/api/v1/voice/live", "wss://api.tavik.invalid/api/v1/voice/live"}}) {
    EXPECT_EQ(base.resolving(c.reference)->string(), c.expected) << c.reference;
  }
  URL nested = URL::parse("https://h/a/b/c?q=1").value();
  EXPECT_EQ(nested.resolving("../d")->string(), "https://h/a/d");
  EXPECT_EQ(nested.resolving("?r=2")->string(), "https://h/a/b/c?r=2");
  EXPECT_FALSE(base.resolving("/a b"));

  EXPECT_EQ(base.appendingPath("/api/v1/account/history/items").string(),
            "https://api.tavik.invalid/api/v1/account/history/items");
  EXPECT_EQ(URL::parse("https://h/x/")->appendingPath("/y").string(), "https://h/x/y");
}

TEST(URLTest, QueryComponentsAreEncodedSoThatEveryServerReadsThemBack) {
  URL url = URL::parse("wss://h/api/v1/voice/live")
                ->withQueryItems(
                    {{"hotwords", "C++\n中文 词"}, {"asr_context", "active_app: a&b=c#d"}, {"bare", {}}});
  EXPECT_EQ(url.percentEncodedQuery(),
            "hotwords=C%2B%2B%0A%E4%B8%AD%E6%96%87%20%E8%AF%8D&asr_context=active_app:%20a%26b%3Dc%23d&bare");
  std::vector<URLQueryItem> back = url.queryItems();
  EXPECT_EQ(back[0].value, "C++\n中文 词");
  EXPECT_EQ(back[1].value, "active_app: a&b=c#d");
  EXPECT_EQ(URL::make("https", "API.tavik.invalid", 8443, "/a b", {{"limit", "500"}})->string(),
            "https://api.tavik.invalid:8443/a%20b?limit=500");
}

TEST(URLTest, LoopbackHosts) {
  for (const char* url :
       {"http://localhost/", "http://127.0.0.1:8787/", "http://127.1.2.3/", "http://[::1]/"}) {
    EXPECT_TRUE(URL::parse(url)->isLoopback()) << url;
  }
  for (const char* url :
       {"http://localhost.evil.invalid/", "http://127.0.0.1.evil.invalid/", "http://128.0.0.1/",
        "http://127.0.0/", "http://10.0.0.1/", "https://api.tavik.invalid/"}) {
    EXPECT_FALSE(URL::parse(url)->isLoopback()) << url;
  }
}

TEST(HTTPHeadersTest, NamesCompareWithoutCaseAndOrderIsKept) {
  platform::HTTPHeaders headers;
  headers.set("Content-Type", "application/json");
  headers.add("X-Tavik-Text-Server-Total-Ms", "120");
  headers.add("x-tavik-text-server-total-ms", "999");
  headers.set("Accept", "application/json");
  EXPECT_EQ(headers.value("x-tavik-text-server-total-ms"), "120");
  headers.set("X-TAVIK-TEXT-SERVER-TOTAL-MS", "5");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers.fields()[1], (platform::HTTPHeaders::Field{"X-Tavik-Text-Server-Total-Ms", "5"}));
  headers.remove("content-type");
  EXPECT_FALSE(headers.contains("Content-Type"));
  EXPECT_EQ(platform::urlError(platform::URLError::timedOut).domain, "NSURLErrorDomain");
}

}  // namespace
}  // namespace tavik
