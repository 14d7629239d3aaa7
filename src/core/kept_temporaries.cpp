#include "core/kept_temporaries.h"

#include <string>

#include "core/log.h"
#include "core/recording_file.h"

namespace tavik {
namespace {

// "<UUID>.wav" in the recordings' folder: a recording's name as the app gives it.
bool isRecordingFile(const platform::Path& file) {
  return file.parent_path().lexically_normal() == recordingsFolder() &&
         isRecordingName(file.filename().string());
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
