// The version manifest: decoding, the comparison of dotted versions, and what a manifest must satisfy before
// its version names a file and its URL is fetched.
#include "app/version_manifest.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(VersionCompareTest, Table) {
  struct Case {
    const char* offered;
    const char* current;
    int expected;  // sign of compareVersions(offered, current)
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},      {"1.10.0", "1.9.3", 1},
      {"1.2", "1.2.0", 0},     {"1.2.0", "1.2", 0},
      {"2", "1.9.9", 1},       {"1.9.9", "2", -1},
      {"1.3-beta", "1.2", -1},  // "3-beta" is no integer: 1.0 against 1.2
      {"2.0-beta", "1.9", 1},   // the first position decides
      {"v2.0", "1.0", -1},      // a leading letter makes the first position 0
      {"1..2", "1.2", 0},       // empty pieces are dropped
      {"+2", "1", 1},          {"-1", "0", -1},
      {"1.0.1", "1", 1},       {"99999999999999999999", "1", -1},  // beyond 64 bits counts as 0
      {"", "0.0.0", 0},        {"dev", "0.0.0", 0},
      {"1.2.3", "1.2.4", -1},
  };
  for (const Case& c : cases) {
    int result = compareVersions(c.offered, c.current);
    EXPECT_EQ((result > 0) - (result < 0), c.expected) << c.offered << " vs " << c.current;
    EXPECT_EQ(isNewerVersion(c.offered, c.current), c.expected > 0) << c.offered << " vs " << c.current;
  }
}

TEST(VersionManifestTest, DecodesRequiredAndOptionalMembers) {
  auto full = TavikVersionManifest::decode(
      R"({"latestVersion":"1.4.2","downloadUrl":"https://x/a.dmg","title":"T","notes":["a","b"],"extra":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->latestVersion, "1.4.2");
  EXPECT_EQ(full->downloadUrl, "https://x/a.dmg");
  EXPECT_EQ(full->title, "T");
  EXPECT_EQ(full->notes, (std::vector<std::string>{"a", "b"}));

  auto nulls =
      TavikVersionManifest::decode(R"({"latestVersion":"1","downloadUrl":"u","title":null,"notes":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->title);
  EXPECT_FALSE(nulls->notes);

  for (const char* body : {
           "",
           "not json",
           "[]",
           R"({"latestVersion":"1.0"})",
           R"({"downloadUrl":"u"})",
           R"({"latestVersion":1,"downloadUrl":"u"})",
           R"({"latestVersion":"1","downloadUrl":null})",
           R"({"latestVersion":"1","downloadUrl":"u","title":5})",
           R"({"latestVersion":"1","downloadUrl":"u","notes":"one"})",
           R"({"latestVersion":"1","downloadUrl":"u","notes":[1]})",
       }) {
    EXPECT_FALSE(TavikVersionManifest::decode(body)) << body;
  }
}

TEST(VersionManifestTest, OnlyDottedNumericVersionsAreAccepted) {
  for (const char* good : {"1", "1.4.2", "10.0.0.1", "0.0.0", "123456789.1"}) {
    EXPECT_TRUE(isDottedNumericVersion(good)) << good;
  }
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2-beta", "v1.2", "../../../Library/x", "1/2",
                          "1.2 ", "+1", "-1", "1.2.3.4.5.6.7", "1234567890", "１.２"}) {
    EXPECT_FALSE(isDottedNumericVersion(bad)) << bad;
  }
}

TEST(VersionManifestTest, DownloadsComeOnlyFromTheServiceHosts) {
  const UpdateHosts production{*platform::URL::parse("https://api.tavik.invalid"),
                               *platform::URL::parse("https://www.api.tavik.invalid")};
  const UpdateHosts standin{*platform::URL::parse("http://127.0.0.1:8787"),
                            *platform::URL::parse("http://127.0.0.1:8787")};
  struct Case {
    const UpdateHosts* hosts;
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {&production, "https://www.api.tavik.invalid/downloads/Tavik-1.2.0.dmg", true},
      {&production, "https://api.tavik.invalid/downloads/Tavik-1.2.0.dmg", true},
      {&production, "https://www.api.tavik.invalid:8443/Tavik.dmg", true},
      {&production, "http://www.api.tavik.invalid/Tavik.dmg", false},  // not https
      {&production, "https://downloads.example.com/Tavik.dmg", false},
      {&production, "https://www.api.tavik.invalid.example.com/Tavik.dmg", false},
      {&production, "https://www.api.tavik.invalid@evil.example/Tavik.dmg", false},
      {&production, "http://127.0.0.1:8787/Tavik.dmg", false},  // loopback only for a loopback service
      {&production, "file:///tmp/Tavik.dmg", false},
      {&production, "not a url", false},
      {&standin, "http://127.0.0.1:8787/downloads/Tavik-1.2.0.dmg", true},
      {&standin, "http://127.0.0.1:9999/downloads/Tavik-1.2.0.dmg", false},  // another local server
      {&standin, "http://localhost:8787/downloads/Tavik-1.2.0.dmg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptedDownloadURL(c.url, *c.hosts).has_value(), c.accepted) << c.url;
  }

  TavikVersionManifest manifest{"1.2.0", "https://www.api.tavik.invalid/Tavik.dmg", {}, {}};
  EXPECT_EQ(manifestRefusal(manifest, production), std::nullopt);
  manifest.latestVersion = "../../Preferences/com.dorvanthel.app";
  EXPECT_EQ(manifestRefusal(manifest, production), "version");
  manifest.latestVersion = "1.2.0";
  manifest.downloadUrl = "https://evil.example/Tavik.dmg";
  EXPECT_EQ(manifestRefusal(manifest, production), "download_url");
}

}  // namespace
}  // namespace tavik
