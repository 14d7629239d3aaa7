// The line files written by several processes: writers killed in the middle of a line, and a journal moved
// away under a writer that keeps its descriptor open. Real child processes (fork) write; the test process
// kills them, moves files and reads what is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "context/context_collector.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/turn_metrics.h"
#include "platform/files.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

namespace files = platform::files;
using platform::Path;

// A child process appending numbered lines (numbers from `first` on) as many at a time as it is asked for,
// and confirming each append that returned success through a pipe. Killed (SIGKILL) by `kill` or its
// destructor.
class ChildWriter {
 public:
  ChildWriter(uint64_t first, const std::function<bool(uint64_t number)>& append) {
    int confirmations[2];
    int requests[2];
    if (::pipe2(confirmations, O_CLOEXEC) != 0) return;
    if (::pipe2(requests, O_CLOEXEC) != 0) {
      ::close(confirmations[0]);
      ::close(confirmations[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(confirmations[0]);
      ::close(requests[1]);
      uint64_t number = first;
      for (uint8_t count = 0; ::read(requests[0], &count, 1) == 1;) {
        for (; count > 0; --count, ++number) {
          if (!append(number)) ::_exit(2);
          if (::write(confirmations[1], &number, sizeof number) != sizeof number) ::_exit(3);
        }
      }
      ::_exit(0);
    }
    ::close(confirmations[1]);
    ::close(requests[0]);
    confirmations_ = confirmations[0];
    requests_ = requests[1];
  }
  ~ChildWriter() { kill(); }
  ChildWriter(const ChildWriter&) = delete;
  ChildWriter& operator=(const ChildWriter&) = delete;

  bool started() const { return pid_ > 0 && confirmations_ >= 0; }

  // Asks for `count` more lines (written while the caller goes on).
  bool request(uint8_t count) { return ::write(requests_, &count, 1) == 1; }

  // Waits for the next confirmed append and returns its number; nullopt when the child is gone.
  std::optional<uint64_t> nextConfirmed() {
    uint64_t number = 0;
    size_t got = 0;
    while (got < sizeof number) {
      const ssize_t count =
          ::read(confirmations_, reinterpret_cast<char*>(&number) + got, sizeof number - got);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return std::nullopt;
      got += static_cast<size_t>(count);
    }
    confirmed_.push_back(number);
    return number;
  }

  // Kills the child wherever it is (in the middle of a write, most likely) and collects what it confirmed.
  void kill() {
    if (pid_ <= 0) return;
    (void)::kill(pid_, SIGKILL);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (nextConfirmed()) {
    }
    ::close(confirmations_);
    ::close(requests_);
    confirmations_ = -1;
    requests_ = -1;
  }

  const std::vector<uint64_t>& confirmed() const { return confirmed_; }

 private:
  pid_t pid_ = -1;
  int confirmations_ = -1;
  int requests_ = -1;
  std::vector<uint64_t> confirmed_;
};

// The text of line `number` (the same number at both ends, so a line glued to the rest of a cut one, or cut
// itself, never reads), padded to `padding` bytes.
std::string lineText(uint64_t number, size_t padding) {
  const std::string text = std::to_string(number);
  return "{\"n\":" + text + ",\"pad\":\"" + std::string(padding, 'x') + "\",\"end\":" + text + "}";
}

// The number of a whole line text (`lineText`), or nullopt.
std::optional<uint64_t> lineNumber(std::string_view line) {
  auto object = json::parseObject(line);
  if (!object || !(*object)["n"].is_number_unsigned() || (*object)["n"] != (*object)["end"])
    return std::nullopt;
  return (*object)["n"].get<uint64_t>();
}

// The number of a whole record line whose `field` holds a line text.
std::optional<uint64_t> fieldNumber(std::string_view line, const char* field) {
  auto object = json::parseObject(line);
  if (!object || !(*object)[field].is_string()) return std::nullopt;
  return lineNumber((*object)[field].get<std::string>());
}

struct FileLines {
  std::vector<uint64_t> numbers;  // of the whole lines, in file order
  size_t damaged = 0;             // non-empty lines that do not read
};

FileLines readLines(const Path& file, std::optional<uint64_t> (*number)(std::string_view line)) {
  FileLines lines;
  const std::string text = files::readAll(file).valueOr("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (auto numbered = number(line)) {
      lines.numbers.push_back(*numbered);
    } else if (!line.empty()) {
      ++lines.damaged;
    }
    start = end + 1;
  }
  return lines;
}

// One kind of line file, the call of the app that appends to it, and how a line of it is read back.
struct LineFileCase {
  const char* name;
  std::function<Path(const Path& home)> file;
  std::function<bool(const Path& home, const std::string& text)> append;
  std::optional<uint64_t> (*number)(std::string_view line) = lineNumber;
};

void PrintTo(const LineFileCase& file, std::ostream* out) {
  *out << file.name;
}

std::vector<LineFileCase> lineFileCases() {
  return {
      {"diagnosticsJournal", [](const Path&) { return logsDirectory() / kDiagnosticsJournalName; },
       [](const Path&, const std::string& text) {
         return appendJournalText(kDiagnosticsJournalName, 0, text).hasValue();
       }},
      {"turnsJournal", [](const Path&) { return logsDirectory() / kTurnMetricsJournalName; },
       [](const Path&, const std::string& text) {
         return appendJournalText(kTurnMetricsJournalName, 0, text).hasValue();
       }},
      {"plainLog", [](const Path& home) { return home / "plain.log"; },
       [](const Path&, const std::string& text) {
         debugLog(text);
         return true;
       },
       // After "2026-03-01 08:15:30 +0000 ".
       [](std::string_view line) { return line.size() < 26 ? std::nullopt : lineNumber(line.substr(26)); }},
      {"history", [](const Path& home) { return home / kHistoryFileName; },
       [](const Path& home, const std::string& text) {
         TavikHistoryEntry entry;
         entry.id = "h";
         entry.finalText = text;
         TavikDataStore::appendHistoryLine(entry, home / kHistoryFileName);
         return true;
       },
       [](std::string_view line) { return fieldNumber(line, "finalText"); }},
      {"feedback", [](const Path& home) { return home / kFeedbackFileName; },
       [](const Path& home, const std::string& text) {
         TavikFeedbackEntry entry;
         entry.finalText = text;
         return TavikDataStore::appendFeedbackLine(entry, home / kFeedbackFileName).hasValue();
       },
       [](std::string_view line) { return fieldNumber(line, "finalText"); }},
      // Switched on by its marker, which the test's home holds.
      {"contextJournal", [](const Path&) { return logsDirectory() / "context-debug.jsonl"; },
       [](const Path&, const std::string& text) {
         InputContext context;
         context.textBeforeCursor = text;
         ContextCollector::writeContextDebugLog(context);
         return true;
       },
       [](std::string_view line) { return fieldNumber(line, "textBeforeCursor"); }},
  };
}

class LineFileTest : public ::testing::TestWithParam<LineFileCase> {
 protected:
  LineFileTest() {
    setPlainLogPathForTesting(home_.path() / "plain.log");
    const Path marker = home_.path() / "Library" / "Application Support" / "Tavik" / "context-debug.enabled";
    EXPECT_TRUE(files::createDirectories(marker.parent_path()));
    EXPECT_TRUE(files::append(marker, ""));
  }
  ~LineFileTest() override { setPlainLogPathForTesting({}); }

  // A child appending lines numbered from `first` on. It opens the file itself: a descriptor of this process
  // would be shared with it, and with it the file lock.
  std::unique_ptr<ChildWriter> startWriter(uint64_t first, size_t padding) {
    const LineFileCase& file = GetParam();
    const Path home = home_.path();
    auto writer = std::make_unique<ChildWriter>(first, [&file, home, padding](uint64_t number) {
      return file.append(home, lineText(number, padding));
    });
    EXPECT_TRUE(writer->started());
    return writer;
  }

  testing::TemporaryHome home_;
};

// The file ends in the middle of a line, whatever cut it (a writer killed mid-line, a full disk, a truncation):
// the next line starts on a line of its own and reads, and is there once; the cut one stays cut. (Each line's
// padding is as long as only its own, so a copy of it glued to the cut line would be seen.)
TEST_P(LineFileTest, TheLineAfterACutOneStartsOnALineOfItsOwn) {
  const Path file = GetParam().file(home_.path());
  auto padding = [](uint64_t number) { return 10 + 2 * number; };
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(1, padding(1))));
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(2, padding(2))));
  auto size = files::size(file);
  ASSERT_TRUE(size);
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(*size - 8)), 0);
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(3, padding(3))));
  ASSERT_TRUE(files::append(file, "{\"n\":4,\"pad\":\"xx"));  // a writer killed in the middle of its line
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(5, padding(5))));

  const FileLines lines = readLines(file, GetParam().number);
  EXPECT_EQ(lines.numbers, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(lines.damaged, 2u);
  const std::string text = files::readAll(file).valueOr("");
  for (uint64_t number : {1, 3, 5}) {
    size_t copies = 0;
    for (size_t at = 0; (at = text.find(std::string(padding(number), 'x'), at)) != std::string::npos;) {
      const size_t end = at + padding(number);
      if ((at == 0 || text[at - 1] != 'x') && (end == text.size() || text[end] != 'x')) ++copies;
      at = text.find_first_not_of('x', at);
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(copies, 1u) << "line " << number;
  }
}

// Every line file holds what the user dictated, typed or had on screen: it is made for the user only whatever
// the umask, and one left readable by others (by an older version, or by hand) is made so again by the next
// line. The context journal used to be made 0644 beside the 0600 journals, and history and feedback too.
TEST_P(LineFileTest, IsTheUsersOnly) {
  const Path file = GetParam().file(home_.path());
  const mode_t umask = ::umask(022);
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(1, 10)));
  ::umask(umask);
  EXPECT_EQ(files::permissions(file).valueOr(0), 0600u);
  ASSERT_TRUE(files::setPermissions(file, 0644));
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(2, 10)));
  EXPECT_EQ(files::permissions(file).valueOr(0), 0600u);
}

// Two writers at a time, killed one after the other (mostly in the middle of a line, which stays cut), each
// replaced by a new one, then a last writer: every append that returned is a whole line afterwards. A cut
// line used to swallow the next line whoever wrote it.
TEST_P(LineFileTest, EveryConfirmedLineSurvivesWritersKilledMidLine) {
  constexpr int kKills = 40;
  // Lines of many pages: the kernel stops a killed writer between pages, and a write takes long enough for
  // the kill to land inside it. Each writer is asked for a few lines only, which bounds the file.
  constexpr size_t kPadding = 128 * 1024;
  constexpr uint8_t kLinesPerWriter = 8;
  // How often the end of the file is looked at for a line being written before the kill goes out anyway.
  constexpr int kLooksForAWrite = 20000;
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> slot(0, 1);
  const Path file = GetParam().file(home_.path());

  std::vector<uint64_t> confirmed;
  uint64_t nextFirst = 0;
  auto start = [&] {
    auto writer = startWriter(nextFirst += 1'000'000, kPadding);
    EXPECT_TRUE(writer->request(kLinesPerWriter));
    return writer;
  };
  auto stop = [&](ChildWriter& writer) {
    writer.kill();
    confirmed.insert(confirmed.end(), writer.confirmed().begin(), writer.confirmed().end());
  };
  // The moment to kill: while a line is being written (the file does not end with a line feed), which the
  // kernel makes visible page by page. Not an assertion: it only chooses where the kill lands, and the
  // sanitizers' slower writers would rarely be caught inside a write at a random moment.
  auto awaitAWriteInProgress = [&] {
    auto reader = files::FileReader::open(file);
    if (!reader) return;
    for (int look = 0; look < kLooksForAWrite; ++look) {
      auto size = reader->size();
      if (!size || *size == 0) continue;
      if (reader->read(*size - 1, 1).valueOr("\n") != "\n") return;
    }
  };
  std::unique_ptr<ChildWriter> writers[2] = {start(), start()};
  for (int kill = 0; kill < kKills; ++kill) {
    auto& victim = writers[slot(random)];
    ASSERT_TRUE(victim->nextConfirmed()) << "the writer died on its own";
    awaitAWriteInProgress();
    stop(*victim);
    victim = start();
  }
  for (auto& writer : writers) stop(*writer);
  const size_t cut = readLines(file, GetParam().number).damaged;
  ASSERT_TRUE(GetParam().append(home_.path(), lineText(1, kPadding)));
  confirmed.push_back(1);

  const FileLines lines = readLines(file, GetParam().number);
  EXPECT_GT(cut, 0u) << "the kills cut no line: nothing was tested";
  const std::set<uint64_t> read(lines.numbers.begin(), lines.numbers.end());
  std::vector<uint64_t> lost;
  for (uint64_t number : confirmed) {
    if (read.count(number) == 0) lost.push_back(number);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << confirmed.size()
                            << " confirmed lines do not read, the first " << lost.front() << " (" << cut
                            << " lines cut by the kills)";
  EXPECT_EQ(lines.numbers.back(), 1u) << "the last writer's line is whole";
}

INSTANTIATE_TEST_SUITE_P(LineFiles, LineFileTest, ::testing::ValuesIn(lineFileCases()),
                         [](const ::testing::TestParamInfo<LineFileCase>& info) { return info.param.name; });

// A journal moved away (a person renamed it, another program moved it aside) while a writer of another
// process is appending through its open descriptor: the lines after the move go to a new journal at the
// path, never to the moved file. Moved three times; nothing confirmed is lost, and each file's lines all
// come before the next one's.
TEST(JournalMoveTest, LinesFollowThePathWhenTheJournalIsMovedUnderAWriter) {
  testing::TemporaryHome home;
  constexpr int kMoves = 3;
  constexpr uint8_t kLines = 20;
  ChildWriter writer(1, [](uint64_t number) {
    return appendJournalText(kDiagnosticsJournalName, 0, lineText(number, 40)).hasValue();
  });
  ASSERT_TRUE(writer.started());
  const Path journal = logsDirectory() / kDiagnosticsJournalName;
  std::vector<Path> moved;
  auto linesWritten = [&] {
    for (int line = 0; line < kLines; ++line) ASSERT_TRUE(writer.nextConfirmed());
  };
  for (int move = 0; move < kMoves; ++move) {
    // Lines before the move, so the journal is there; then the move while the next lines are being written.
    ASSERT_TRUE(writer.request(kLines));
    linesWritten();
    ASSERT_TRUE(writer.request(kLines));
    moved.push_back(journal.parent_path() / ("moved-" + std::to_string(move) + ".jsonl"));
    auto movedAway = files::move(journal, moved.back());
    ASSERT_TRUE(movedAway) << "move " << move << ": " << (movedAway ? "" : movedAway.error().message);
    linesWritten();
  }
  ASSERT_TRUE(writer.request(kLines));
  linesWritten();
  writer.kill();

  std::vector<Path> oldestFirst = moved;
  oldestFirst.push_back(journal);
  std::set<uint64_t> read;
  uint64_t lastOfPrevious = 0;
  for (const Path& file : oldestFirst) {
    SCOPED_TRACE(file.filename().string());
    const FileLines lines = readLines(file, lineNumber);
    ASSERT_FALSE(lines.numbers.empty());
    EXPECT_EQ(lines.damaged, 0u);
    EXPECT_GT(lines.numbers.front(), lastOfPrevious);
    EXPECT_TRUE(std::is_sorted(lines.numbers.begin(), lines.numbers.end()));
    lastOfPrevious = lines.numbers.back();
    read.insert(lines.numbers.begin(), lines.numbers.end());
  }
  EXPECT_EQ(read.size(), writer.confirmed().size());
  for (uint64_t number : writer.confirmed()) EXPECT_EQ(read.count(number), 1u) << number;
}

}  // namespace
}  // namespace tavik
