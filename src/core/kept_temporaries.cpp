#include "core/kept_temporaries.h"

#include <string>

#include "core/log.h"

namespace tavik {

const std::vector<KeptFileFolder>& keptFileFolders() {
  static const std::vector<KeptFileFolder> folders = {
      // The session, the signed-out profile's files, users/<name>/ (dictionary, owner mark), audio/.
      {"Library/Application Support/Tavik", true},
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
    removed += platform::files::removeStaleTemporaries(home / folder.relative, folder.recursive);
  if (removed > 0)
    debugLog("removed " + std::to_string(removed) + " temporary files that interrupted saves left");
  return removed;
}

}  // namespace tavik
