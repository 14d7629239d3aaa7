// Test support for the self-update and the move offer: application bundles to install, the journal's update
// events, and a process launcher that records what the component started and keeps the child so the test
// can wait for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/bundle.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/journal_lines.h"

namespace tavik::testing {

// An Info.plist as the build writes it, with the three keys the scripts check.
inline std::string testAppInfoPlist(const std::string& identifier, const std::string& version,
                                    const std::string& executable = "tavik") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" +
         executable + "</string>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier +
         "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" + version +
         "</string>\n</dict>\n</plist>\n";
}

// A bundle of this application whose executable says which version it is ("binary <version>"), with
// optional resources so a copy can fail halfway through it.
inline void makeTestApp(const platform::Path& bundle, const std::string& version,
                        const std::vector<std::string>& resources = {}) {
  namespace files = platform::files;
  ASSERT_TRUE(files::createDirectories(bundle / "Contents" / "MacOS").hasValue());
  ASSERT_TRUE(files::atomicReplace(bundle / "Contents" / "Info.plist",
                                   testAppInfoPlist(platform::kBundleIdentifier, version))
                  .hasValue());
  ASSERT_TRUE(
      files::atomicReplace(bundle / "Contents" / "MacOS" / "tavik", "binary " + version, 0755).hasValue());
  for (const std::string& resource : resources) {
    ASSERT_TRUE(files::createDirectories(bundle / "Contents" / "Resources").hasValue());
    ASSERT_TRUE(
        files::atomicReplace(bundle / "Contents" / "Resources" / resource, version + resource).hasValue());
  }
}

inline std::string testAppVersion(const platform::Path& bundle) {
  return platform::files::readAll(bundle / "Contents" / "MacOS" / "tavik").valueOr("");
}

// The values of the journal's last line of `event` (null when there is none).
inline json::Json lastEventValues(const std::string& event) {
  json::Json values;
  for (const auto& line : journalLines()) {
    if (line.value("event", "") == event) values = line.value("values", json::Json::object());
  }
  return values;
}

// Starts what it is asked to (or fails with `failure`), remembering the options and the child.
class LaunchRecorder {
 public:
  ~LaunchRecorder() { waitAll(); }
  platform::Expected<void> launch(platform::Process::Options options) {
    launches.push_back(options);
    if (failure) return *failure;
    auto process = platform::Process::spawn(std::move(options));
    if (!process) return process.error();
    children.push_back(std::move(*process));
    return {};
  }
  // Waits for the only child started so far.
  platform::ProcessResult waitForOnlyChild() {
    EXPECT_EQ(children.size(), 1u);
    if (children.size() != 1) return {};
    auto result = children[0]->wait();
    EXPECT_TRUE(result.has_value());
    return result.value_or(platform::ProcessResult{});
  }
  void waitAll() {
    for (auto& child : children) child->wait();
  }

  std::vector<platform::Process::Options> launches;
  std::vector<std::unique_ptr<platform::Process>> children;
  std::optional<platform::Error> failure;
};

}  // namespace tavik::testing
