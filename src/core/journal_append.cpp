// The append side of the journals: one `files::LineFile` per journal, its descriptor kept open between events.
//
// An event used to open the journal, look up its size by path, read its last byte and close it again, some
// thirteen system calls on the calling thread (often the main one) for every line. Now an append is: take
// the file lock, look up what the path names (and so the size of the file held), write the line, release
// the lock; the last byte is read only when the file does not end where this process's last line did. The
// descriptor is given up and the path opened again when
// - the home (and with it the journal's path) changed,
// - the path no longer names the file held: it was removed, replaced (a test rewrote the journal whole),
//   renamed (a person moved it aside while the app ran) or rotated by another process (ours is the backup
//   now),
// - the file has grown past the rotation limit: this process rotates it, under the same lock.
// What the line file does for every line (its own line, one write, cut back on failure, a path that is not a
// regular file of this user refused) is said in platform/files.h.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/journal.h"
#include "core/log.h"
#include "platform/line_file.h"

namespace tavik {
namespace {

struct OpenJournal {
  // The home generation the path was made for: the path is made again only when the home moved.
  std::optional<uint64_t> home;
  platform::Path path;
  // The journals hold what the user dictated (whole, for the primary account): readable by the user only.
  platform::files::LineFile file{{.rotate = &rotateLogFileIfNeeded}};
};

// The journals open in this process, with the lock that serialises their appends (the file lock keeps other
// processes apart; it is one per open file, so it cannot keep two threads of one process apart). Never
// destroyed: a thread may record an event while the process exits (a network completion), and the exit
// handlers must not free what it writes through.
struct OpenJournals {
  std::mutex mutex;
  std::map<std::string, OpenJournal, std::less<>> byName;
};
OpenJournals& openJournals() {
  static OpenJournals* const journals = new OpenJournals();  // NOLINT: never destroyed, see above
  return *journals;
}

}  // namespace

platform::Expected<platform::Path> appendJournalRecord(const char* journalName, uint64_t rotationLimit,
                                                       const AnyValue::Map& record) {
  return appendJournalText(journalName, rotationLimit, anyValueMapToJSONText(record));
}

platform::Expected<platform::Path> appendJournalText(const char* journalName, uint64_t rotationLimit,
                                                     std::string line) {
  line += '\n';
  OpenJournals& journals = openJournals();
  std::lock_guard guard(journals.mutex);
  auto found = journals.byName.find(std::string_view(journalName));
  if (found == journals.byName.end()) found = journals.byName.try_emplace(journalName).first;
  OpenJournal& open = found->second;
  if (const uint64_t home = platform::homeDirectoryGeneration(); open.home != home) {
    open.home = home;
    open.path = logsDirectoryIn(platform::homeDirectory()) / journalName;
  }
  if (auto written = open.file.append(open.path, line, rotationLimit); !written) return written.error();
  return open.path;
}

}  // namespace tavik
