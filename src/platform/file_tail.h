// Reading a file from its end: the chunks of a file handed over last first, so a reader that wants only the
// last few lines of a journal never reads (or holds) the rest of it.
//
// Any thread. The file is read as it is when opened; bytes appended meanwhile are not read. Failures: the
// open or read error (domain kFilesErrorDomain); a missing file is a not-found error.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::platform::files {

// Hands `body` the file's bytes in chunks of at most `chunkSize`, from the last chunk to the first, until
// `body` returns false or the start is reached. Only one chunk is held at a time.
Expected<void> readBackwards(const Path& path, size_t chunkSize,
                             const std::function<bool(std::string_view chunk)>& body);

}  // namespace tavik::platform::files
