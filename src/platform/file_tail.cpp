#include "platform/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tavik::platform::files {

Expected<void> readBackwards(const Path& path, size_t chunkSize,
                             const std::function<bool(std::string_view chunk)>& body) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(kFilesErrorDomain, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return posixError(kFilesErrorDomain, errno);
  uint64_t end = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  std::string chunk(std::max<size_t>(chunkSize, 1), '\0');
  while (end > 0) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(end, chunk.size()));
    const uint64_t start = end - length;
    size_t used = 0;
    while (used < length) {
      const ssize_t count = ::pread(fd, chunk.data() + used, length - used, static_cast<off_t>(start + used));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return posixError(kFilesErrorDomain, errno);
      if (count == 0) break;  // the file shrank since it was opened: what is left of it is read
      used += static_cast<size_t>(count);
    }
    if (used < length) return {};
    if (!body(std::string_view(chunk.data(), length))) return {};
    end = start;
  }
  return {};
}

}  // namespace tavik::platform::files
