#include "core/recording_file.h"

#include <string>

namespace tavik {
namespace {

constexpr std::string_view kRecordingExtension = ".wav";
constexpr size_t kUUIDLength = 36;

bool isUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

platform::Path recordingsFolder() {
  return (platform::homeDirectory() / kRecordingsFolder).lexically_normal();
}

bool isRecordingName(std::string_view name) {
  if (name.size() != kUUIDLength + kRecordingExtension.size() || !name.ends_with(kRecordingExtension))
    return false;
  for (size_t i = 0; i < kUUIDLength; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !isUpperHex(name[i])) return false;
  }
  return true;
}

bool isRecordingPath(const platform::Path& folder, std::string_view turnID, std::string_view path) {
  const std::string name = std::string(turnID) + std::string(kRecordingExtension);
  return isRecordingName(name) && path == (folder.lexically_normal() / name).native();
}

platform::Expected<platform::files::FileReader> recordingFileWithin(const platform::Path& folder,
                                                                    std::string_view turnID,
                                                                    std::string_view path) {
  if (!isRecordingPath(folder, turnID, path))
    return platform::files::notARegularFileRefusal(
        platform::Path(std::string(path)),
        "not the recording of turn " + std::string(turnID) + " in " + folder.string());
  // The folder spelt through a link of the user's own (a home reached through one) is the folder: its real
  // path is taken once, and from there nothing is followed, so a link swapped in on the way since is refused.
  // A file with a second name (a hard link) lies outside the folder as well.
  platform::Expected<platform::Path> realFolder = platform::files::realPath(folder);
  if (!realFolder) return realFolder.error();
  return platform::files::FileReader::openWithoutLinks(
      *realFolder / platform::Path(std::string(path)).filename(),
      /*soleName=*/true);
}

platform::Expected<void> removeRecordingWithin(const platform::Path& folder, std::string_view turnID,
                                               std::string_view path) {
  platform::Expected<platform::files::FileReader> checked = recordingFileWithin(folder, turnID, path);
  if (!checked) return checked.error();
  // By the folder's real path, as checked: a link swapped in for the folder since leads nowhere else.
  platform::Expected<platform::Path> realFolder = platform::files::realPath(folder);
  if (!realFolder) return realFolder.error();
  return platform::files::removeKept(*realFolder / platform::Path(std::string(path)).filename());
}

}  // namespace tavik
