// The folders under the home that hold files written whole by `files::atomicReplace` (settings, the session,
// each profile's dictionary and owner mark, the recordings, the update's install script, the aside copies
// beside them), and the one launch-time sweep that removes the temporaries a killed save left there. A save
// killed between its temporary's creation and its rename leaves ".<name>.tavik-tmp-XXXXXX" for good when the
// file is never saved again (every recording has a new name); the sweep takes only such names that are
// regular files of this user and that no live save holds (files::removeStaleTemporaries), and in the
// recordings' folder the older builds' ".<UUID>.wav.tmp-XXXXXX" too.
//
// Any thread; the sweep reads folders and may take a while on a large archive of recordings.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/files.h"

namespace tavik {

struct KeptFileFolder {
  platform::Path relative;  // to the home
  bool recursive = false;   // its sub-folders too (the profiles, the recordings)
  // The files whose temporaries under the older builds' name ".<name>.tmp-XXXXXX" go too.
  platform::files::OlderTemporaryOwner olderTemporaryOwner = nullptr;
};

const std::vector<KeptFileFolder>& keptFileFolders();

// Sweeps every folder of `keptFileFolders` under the current home; returns how many temporaries went (a
// plain-log line says so when any did).
size_t removeStaleKeptTemporaries();

}  // namespace tavik
