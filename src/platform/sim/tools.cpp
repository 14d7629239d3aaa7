#include "platform/sim/tools.h"

#include <cstdlib>

#include "platform/process.h"

namespace tavik::sim {
namespace {

constexpr const char* kToolLogVariable = "TAVIK_SIM_TOOL_LOG";
constexpr const char* kRejectVariable = "TAVIK_SIM_SPCTL_REJECT";
constexpr const char* kCopyFaultVariable = "TAVIK_SIM_DITTO_FAIL_AFTER";
constexpr const char* kFailingCallVariable = "TAVIK_SIM_FAIL_CALL";

void clearFaults() {
  ::unsetenv(kRejectVariable);
  ::unsetenv(kCopyFaultVariable);
  ::unsetenv(kFailingCallVariable);
}

}  // namespace

platform::Path Tools::toolsDirectory() {
  return TAVIK_SIM_TOOLS_DIR;
}

Tools::Tools() = default;

void Tools::putOnPath() {
  if (onPath_) return;
  onPath_ = true;
  if (const char* path = std::getenv("PATH")) previousPath_ = path;
  std::string path = toolsDirectory().string();
  if (previousPath_) path += ":" + *previousPath_;
  ::setenv("PATH", path.c_str(), 1);
  auto folder = platform::files::makeTemporaryDirectory("tavik-sim-tools");
  if (folder) recordFolder_ = *folder;
  ::setenv(kToolLogVariable, (recordFolder_ / "calls.log").c_str(), 1);
  clearFaults();
}

Tools::~Tools() {
  clearFaults();
  if (!onPath_) return;
  if (previousPath_) {
    ::setenv("PATH", previousPath_->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  ::unsetenv(kToolLogVariable);
  if (!recordFolder_.empty()) (void)platform::files::remove(recordFolder_);
}

void Tools::setAssessmentRejects(bool rejects) {
  if (rejects) {
    ::setenv(kRejectVariable, "1", 1);
  } else {
    ::unsetenv(kRejectVariable);
  }
}

void Tools::setCopyFailsAfterFiles(std::optional<int> files) {
  if (files) {
    ::setenv(kCopyFaultVariable, std::to_string(*files).c_str(), 1);
  } else {
    ::unsetenv(kCopyFaultVariable);
  }
}

void Tools::setFailingCall(std::optional<std::pair<std::string, int>> toolAndNth,
                           const std::string& signalToCaller) {
  if (toolAndNth) {
    std::string value = toolAndNth->first + ":" + std::to_string(toolAndNth->second);
    if (!signalToCaller.empty()) value += ":" + signalToCaller;
    ::setenv(kFailingCallVariable, value.c_str(), 1);
  } else {
    ::unsetenv(kFailingCallVariable);
  }
}

void Tools::clearCalls() {
  (void)platform::files::atomicReplace(recordFolder_ / "calls.log", "");
}

std::vector<std::string> Tools::calls() const {
  std::vector<std::string> lines;
  auto text = platform::files::readAll(recordFolder_ / "calls.log");
  if (!text) return lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Tools::calls(const std::string& tool) const {
  std::vector<std::string> matching;
  for (std::string& line : calls()) {
    if (line == tool || line.starts_with(tool + " ")) matching.push_back(std::move(line));
  }
  return matching;
}

platform::Expected<void> Tools::makeDiskImage(const platform::Path& folder, const platform::Path& image) {
  platform::Process::Options options;
  options.executable = "tar";
  options.arguments = {"-cf", image.string(), "-C", folder.string(), "."};
  auto result = platform::Process::run(std::move(options));
  if (!result) return result.error();
  if (result->exitStatus != 0)
    return platform::Error{"TavikSimTools", result->exitStatus, result->standardError};
  return {};
}

platform::Expected<std::string> Tools::diskImageBytes(const platform::Path& folder) {
  auto scratch = platform::files::makeTemporaryDirectory("tavik-sim-image");
  if (!scratch) return scratch.error();
  platform::Expected<std::string> bytes = std::string();
  if (auto made = makeDiskImage(folder, *scratch / "image.dmg"); made) {
    bytes = platform::files::readAll(*scratch / "image.dmg");
  } else {
    bytes = made.error();
  }
  (void)platform::files::remove(*scratch);
  return bytes;
}

}  // namespace tavik::sim
