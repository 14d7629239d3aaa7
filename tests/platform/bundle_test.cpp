#include "platform/bundle.h"

#include <gtest/gtest.h>

namespace tavik::platform {
namespace {

TEST(BundleTest, IdentifierAndVersion) {
  EXPECT_EQ(bundleIdentifier(), "com.dorvanthel.app");
  EXPECT_FALSE(bundleVersion().empty());
}

TEST(BundleTest, BundleIsTheRunningExecutablesFolderUnlessOverridden) {
  // This test program is the running executable.
  EXPECT_TRUE(files::exists(bundlePath() / "test_platform_bundle_test"));
  EXPECT_EQ(resourceDirectory(), bundlePath() / "resources");

  setBundlePathForTesting("/opt/Tavik.app");
  EXPECT_EQ(bundlePath(), Path("/opt/Tavik.app"));
  EXPECT_EQ(resourceDirectory(), Path("/opt/Tavik.app/resources"));
  setBundlePathForTesting({});
  EXPECT_TRUE(files::exists(bundlePath() / "test_platform_bundle_test"));
}

}  // namespace
}  // namespace tavik::platform
