#include "context/web_url.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(WebURLTest, ParsesSchemeAndHost) {
  struct Case {
    std::string text;
    bool parses;
    std::string scheme;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://www.Example.com/a?b=c#d", true, "https", "www.Example.com"},
      {"HTTP://user:pw@host.example:8080/path", true, "http", "host.example"},
      {"https://[::1]:443/", true, "https", "::1"},
      {"https://例子.测试/路径", true, "https", "例子.测试"},
      {"https://example.com/a%20b", true, "https", "example.com"},
      {"mailto:someone@example.com", true, "mailto", ""},
      {"file:///etc/hosts", true, "file", ""},
      {"relative/path", true, "", ""},
      {"", false, "", ""},
      {"https://exa mple.com/", false, "", ""},
      {"https://example.com/<script>", false, "", ""},
      {"https://example.com/a%2", false, "", ""},
      {"https://example.com:80x/", false, "", ""},
      {"https://[::1/", false, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<WebURL> url = parseWebURL(c.text);
    ASSERT_EQ(url.has_value(), c.parses) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(urlHost(c.text), c.host) << c.text;
  }
}

TEST(WebURLTest, OnlyHttpAndHttpsWithAHostAreWebLinks) {
  EXPECT_TRUE(isWebLink("https://example.com"));
  EXPECT_TRUE(isWebLink("Http://example.com/x"));
  EXPECT_FALSE(isWebLink("https:///path-only"));
  EXPECT_FALSE(isWebLink("javascript:alert(1)"));
  EXPECT_FALSE(isWebLink("file:///Users/me/secret.txt"));
  EXPECT_FALSE(isWebLink("x-apple.systempreferences:com.apple.preference.security"));
  EXPECT_FALSE(isWebLink("example.com"));
}

}  // namespace
}  // namespace tavik
