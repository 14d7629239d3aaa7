// What files.cpp shares with line_file.cpp only: the file layer's errors, its writes (with the write-fault
// hook) and its opening of kept files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::platform::files::detail {

// Domain kFilesErrorDomain, the errno as code, strerror's text as message.
Error filesError(int code);
// Writes all of `data`, retrying short writes and interrupted calls. With `faultable`, honours the
// write-fault hook (setWriteFaultAfterBytesForTesting).
Expected<void> writeAll(int fd, std::string_view data, bool faultable = true);
// What `info` describes when it is not a regular file of this user (with `soleName`: of one name only), in
// words for a refusal; empty when it is one.
std::string notAKeptFile(const struct stat& info, bool soleName);
// The refusal of `path` (`isNotARegularFile`): it holds `what`.
Error notARegularFileError(const Path& path, const std::string& what);
// Opens `path` with `flags`, never following a symbolic link and never waiting (a FIFO opens at once, or
// fails), and checks it is a regular file of this user; `info` is what fstat says of it.
Expected<int> openKept(const Path& path, int flags, bool soleName, struct stat& info);
// The same for `name` in the folder open as `folder` (AT_FDCWD: the working folder); `path` names it in errors.
Expected<int> openKeptAt(int folder, const char* name, const Path& path, int flags, bool soleName,
                         struct stat& info);

}  // namespace tavik::platform::files::detail
