// Where the turns' recordings lie, and the one check a recording's path passes before the app opens, plays,
// uploads or removes the file it names.
//
// A recording's path comes from a record, and records also come from the account's answers (the history the
// service hands back, merged into history.jsonl) and from files an older build or another program wrote. Such a
// path may name any file the user can read (a key, a document), a link placed in the recordings' folder that
// leads out of it, a FIFO that would hold the reader for ever, or another user's recordings. Only a regular
// file of this user, directly in this home's recordings folder by real path and named as a recording, is one.
//
// Pure path reading (`isRecordingPath`) or file-system reads (`recordingFileWithin`); any thread.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik {

// The recordings' folder, relative to the home: one "<turn id>.wav" per turn (audio/audio_archive.h).
inline constexpr const char* kRecordingsFolder = "Library/Application Support/Tavik/audio";

// The current home's recordings folder.
platform::Path recordingsFolder();

// Whether `path`, read as text only, is spelt as a recording in `folder`: absolute, with no ".", ".." or
// empty part, directly in `folder`, its name "<name>.wav" and not hidden (a save's temporary is
// ".<name>.tavik-tmp-XXXXXX"). The drop where an answer's paths are read: no file system, so it holds for a
// history of any length.
bool isRecordingPath(const platform::Path& folder, std::string_view path);

// The check before a recording is opened, played, uploaded or removed: `path` is spelt as a recording in
// `folder` (`isRecordingPath`), its folder is `folder` by real path (no link on the way out of it), and the
// file there is a regular file of this user, itself no link. Answers the file's path under the real folder,
// to be opened without following a link (files::readKept, files::removeKept). Errors: the platform's
// not-a-regular-file refusal (`files::isNotARegularFile`) for anything that is not such a recording, a file
// error (not found among them) when the folder or the file cannot be looked at.
platform::Expected<platform::Path> recordingFileWithin(const platform::Path& folder, std::string_view path);

}  // namespace tavik
