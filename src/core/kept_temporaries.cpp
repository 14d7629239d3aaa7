#include "core/kept_temporaries.h"

#include <string>

#include "core/log.h"
#include "core/recording_file.h"

namespace tavik {
namespace {

bool isUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "<UUID>.wav" in the recordings' folder: a recording's name as the app gives it (upper-case hexadecimal in
// groups of 8-4-4-4-12).
bool isRecordingFile(const platform::Path& file) {
  if (file.parent_path().lexically_normal() != recordingsFolder()) return false;
  const std::string name = file.filename().string();
  if (name.size() != 36 + 4 || !name.ends_with(".wav")) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !isUpperHex(name[i])) return false;
  }
  return true;
}

}  // namespace

const std::vector<KeptFileFolder>& keptFileFolders() {
  static const std::vector<KeptFileFolder> folders = {
      // The session, the signed-out profile's files, users/<name>/ (dictionary, owner mark), audio/.
      // Older builds named a save's temporary ".<name>.tmp-XXXXXX": such a recording's is taken too (the other
      // files are saved again, and their save removes it).
      {"Library/Application Support/Tavik", true, isRecordingFile},
      // The settings of every domain the app writes.
      {"Library/Preferences", false},
      // The install script of the self-update.
      {"Library/Caches/Tavik/Updates", false},
  };
  return folders;
}

size_t removeStaleKeptTemporaries() {
  const platform::Path home = platform::homeDirectory();
  size_t removed = 0;
  for (const KeptFileFolder& folder : keptFileFolders())
    removed += platform::files::removeStaleTemporaries(home / folder.relative, folder.recursive,
                                                       folder.olderTemporaryOwner);
  if (removed > 0)
    debugLog("removed " + std::to_string(removed) + " temporary files that interrupted saves left");
  return removed;
}

}  // namespace tavik
