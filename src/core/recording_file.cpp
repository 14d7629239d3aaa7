#include "core/recording_file.h"

#include <cerrno>
#include <string>

namespace tavik {
namespace {

// A recording's own name: "<name>.wav", not hidden (the atomic save's temporaries start with "."), and a
// name at all (".wav" alone is hidden too).
bool isRecordingName(const std::string& name) {
  return name.size() > 4 && name.front() != '.' && name.ends_with(".wav");
}

// `path` as written is absolute and in its plain form: no ".", "..", doubled or trailing "/" to read past.
bool isPlainAbsolute(const platform::Path& path) {
  return path.is_absolute() && path == path.lexically_normal() && path.has_filename();
}

}  // namespace

platform::Path recordingsFolder() {
  return (platform::homeDirectory() / kRecordingsFolder).lexically_normal();
}

bool isRecordingPath(const platform::Path& folder, std::string_view text) {
  if (text.empty()) return false;
  const platform::Path path{std::string(text)};
  return isPlainAbsolute(path) && path.parent_path() == folder.lexically_normal() &&
         isRecordingName(path.filename().string());
}

platform::Expected<platform::Path> recordingFileWithin(const platform::Path& folder, std::string_view text) {
  const platform::Path path{std::string(text)};
  if (!isRecordingPath(folder, text))
    return platform::files::notARegularFileRefusal(path, "not a recording of " + folder.string());
  // By real path: a link anywhere on the way (the folder spelt through one is fine) must end in the folder
  // itself. The home is the user's own, so nothing swaps the folder between this and the open; the file's
  // own name is opened without following a link.
  platform::Expected<platform::Path> realFolder = platform::files::realPath(folder);
  if (!realFolder) return realFolder.error();
  platform::Expected<platform::Path> realParent = platform::files::realPath(path.parent_path());
  if (!realParent) return realParent.error();
  if (*realParent != *realFolder)
    return platform::files::notARegularFileRefusal(path, "its folder is " + realParent->string());
  const platform::Path file = *realFolder / path.filename();
  // A link, a FIFO, a folder, a device or another user's file is refused; nothing there passes that check
  // (it asks whether a file may be kept there) and is no recording.
  if (platform::Expected<void> kept = platform::files::checkKept(file); !kept) return kept.error();
  if (!platform::files::exists(file)) return platform::posixError(platform::kFilesErrorDomain, ENOENT);
  return file;
}

}  // namespace tavik
