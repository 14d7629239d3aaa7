// Where the turns' recordings lie, and the one check a recording's path passes before the app opens, plays,
// uploads or removes the file it names.
//
// A recording's path comes from a record, and records also come from the account's answers (the history the
// service hands back, merged into history.jsonl) and from files an older build or another program wrote. Such a
// path may name any file the user can read (a key, a document), a link placed in the recordings' folder that
// leads out of it, a FIFO that would hold the reader for ever, another turn's recording or another user's. Only
// the turn's own recording is one: "<turn id>.wav" directly in this home's recordings folder, by real path a
// regular file of this user with no other name.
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

// Whether `name` is a recording's name as the archive gives one: a turn id (an upper-case UUID, as
// `makeUUIDString` makes them) followed by ".wav".
bool isRecordingName(std::string_view name);

// Whether `path`, read as text only, is the recording of the turn `turnID` in `folder`: exactly
// `folder`/"<turnID>.wav", that name a recording's name. Nothing else is spelt so: no ".", "..", link-free
// detour, other turn, hidden save temporary, NUL or over-long name. The drop where an answer's paths are read:
// no file system, so it holds for a history of any length.
bool isRecordingPath(const platform::Path& folder, std::string_view turnID, std::string_view path);

// The check before a recording is opened, played, uploaded or removed: `path` is the turn's recording in
// `folder` (`isRecordingPath`), and the file there, reached by `folder`'s real path with no link followed on
// the way, is a regular file of this user with no other name. Answers the file opened: what is read is the
// file checked, whatever is renamed or linked there since. Errors: the platform's not-a-regular-file refusal
// (`files::isNotARegularFile`) for anything that is not such a recording, a file error (not found among them)
// when the folder or the file cannot be looked at.
platform::Expected<platform::files::FileReader> recordingFileWithin(const platform::Path& folder,
                                                                    std::string_view turnID,
                                                                    std::string_view path);

// Removes the recording `path` names, only when it passes the same check (`recordingFileWithin`): the file
// removed is the turn's own recording in `folder`, never a file outside it, a link or another turn's. The
// caller decides that no record of the turn is left anywhere (history.jsonl, lines set aside, the account's
// copy); the recordings are removed here and nowhere else. Errors: the check's, or the removal's.
platform::Expected<void> removeRecordingWithin(const platform::Path& folder, std::string_view turnID,
                                               std::string_view path);

}  // namespace tavik
