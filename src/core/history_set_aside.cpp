#include "core/history_set_aside.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/data_store.h"
#include "core/history_merge.h"
#include "core/log.h"
#include "core/record_json.h"
#include "core/recording_file.h"

namespace tavik {

bool KeptHistoryLine::write() const {
  if (const TavikHistoryEntry* entry = record())
    return TavikDataStore::appendHistoryLine(*entry, historyFile);
  return TavikDataStore::appendStatusCorrection(std::get<TavikStatusCorrection>(line), historyFile);
}

bool KeptHistoryLine::letGo() const {
  const TavikHistoryEntry* entry = record();
  // The account's copy would name the recording when the next launch merges it back.
  if (entry == nullptr || owedUpload || !entry->audioPath || mayBeInAccount) return false;
  return removeRecordingWithin(recordingsFolder(), entry->id, *entry->audioPath).hasValue();
}

namespace history_aside {
namespace {

using platform::Path;

// A line's history file as the set-aside file names it: relative to the support folder, and read back only
// when it is a profile's history file there (signed out, or an account's folder under "users"), or for an
// owed upload an account's owed file.
std::string relativeHistoryFile(const Path& file) {
  return file.lexically_normal().lexically_relative(TavikDataStore::supportDirectory().lexically_normal());
}
std::optional<Path> historyFileOf(const std::string& relative, bool owedUpload) {
  const Path path(relative);
  std::vector<std::string> parts;
  for (const Path& part : path) parts.push_back(part.string());
  const bool signedOut = parts.size() == 1 && !owedUpload;
  const bool account =
      parts.size() == 3 && parts[0] == "users" && !parts[1].empty() && parts[1] != "." && parts[1] != "..";
  if (!(signedOut || account) || parts.back() != (owedUpload ? kOwedUploadsFileName : kHistoryFileName))
    return std::nullopt;
  return TavikDataStore::supportDirectory() / path;
}

struct SetAsideFile {
  std::vector<KeptHistoryLine> lines;
  size_t lost = 0;
  bool present = false;
  // There, but it could not be read: the user's all the same, never replaced or removed for it.
  bool unread = false;
  // The lines that did not decode, each with its line feed: kept aside before the file is rewritten.
  std::string undecoded;
};

// One line of the file, decoded into `read`; false when it is none of the file's lines.
bool decodeLine(std::string_view text, SetAsideFile& read) {
  platform::Expected<json::Json> object = parseRecordObject(text);
  if (!object) return false;
  if (auto lost = object->find("lostLines"); lost != object->end() && lost->is_number_unsigned()) {
    read.lost += lost->get<size_t>();
    return true;
  }
  // An owed upload names its file "owedFile": a reader that knows only "historyFile" leaves it alone.
  const bool owedUpload = object->contains("owedFile");
  auto file = object->find(owedUpload ? "owedFile" : "historyFile");
  if (file == object->end() || !file->is_string()) return false;
  std::optional<Path> historyFile = historyFileOf(file->get<std::string>(), owedUpload);
  if (!historyFile) return false;
  if (auto record = object->find("record"); record != object->end()) {
    auto entry = TavikHistoryEntry::fromJSON(*record);
    if (!entry) return false;
    read.lines.push_back(
        {std::move(*entry), *historyFile, object->value("mayBeInAccount", false), owedUpload});
    return true;
  }
  if (owedUpload) return false;
  if (auto correction = object->find("correction"); correction != object->end()) {
    auto decoded = TavikStatusCorrection::fromJSON(*correction);
    if (!decoded) return false;
    read.lines.push_back({std::move(*decoded), *historyFile, false});
    return true;
  }
  return false;
}

SetAsideFile readSetAside() {
  SetAsideFile read;
  platform::Expected<std::optional<std::string>> contents = platform::files::readKept(setAsideFile());
  if (!contents) {
    debugLog("history lines set aside not read: " + contents.error().message);
    read.present = read.unread = true;
    return read;
  }
  if (!*contents) return read;
  read.present = true;
  std::string_view rest = **contents;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!decodeLine(text, read)) read.undecoded.append(text).append("\n");
  }
  return read;
}

// The lines of the file that did not decode, kept aside beside it before it is rewritten or removed: true
// when there were none or they are kept (then no longer carried).
bool keepUndecodedAside(SetAsideFile& file) {
  if (file.undecoded.empty()) return true;
  platform::Expected<Path> aside = platform::files::writeAside(setAsideFile(), "unreadable", file.undecoded);
  if (!aside) {
    debugLog("history lines set aside kept as they are: what did not read could not be kept aside: " +
             aside.error().message);
    return false;
  }
  debugLog("history lines set aside that did not read kept at " + aside->string());
  file.undecoded.clear();
  return true;
}

std::string encode(const SetAsideFile& file) {
  std::string text;
  for (const KeptHistoryLine& kept : file.lines) {
    json::Json object = json::Json::object();
    object[kept.owedUpload ? "owedFile" : "historyFile"] = relativeHistoryFile(kept.historyFile);
    if (const TavikHistoryEntry* entry = kept.record()) {
      object["record"] = entry->toJSON();
      object["mayBeInAccount"] = kept.mayBeInAccount;
    } else {
      object["correction"] = std::get<TavikStatusCorrection>(kept.line).toJSON();
    }
    if (auto line = encodeRecordJSON(object)) text += *line + "\n";
  }
  if (file.lost > 0) {
    json::Json object = json::Json::object();
    object["lostLines"] = file.lost;
    if (auto line = encodeRecordJSON(object)) text += *line + "\n";
  }
  return text;
}

bool writeWhole(SetAsideFile& file) {
  if (!keepUndecodedAside(file)) return false;
  platform::Expected<void> written = platform::files::atomicReplace(setAsideFile(), encode(file));
  if (!written) debugLog("history lines not set aside: " + written.error().message);
  return written.hasValue();
}

// The ids of `records` that their history files already hold (the account's merge, or a write whose
// outcome the last run never saw).
std::set<std::string> alreadyWritten(const std::vector<KeptHistoryLine>& lines) {
  std::map<Path, std::vector<TavikHistoryEntry>> byFile;
  for (const KeptHistoryLine& kept : lines) {
    const TavikHistoryEntry* entry = kept.record();
    if (entry && !kept.owedUpload) byFile[kept.historyFile].push_back(*entry);
  }
  std::set<std::string> written;
  for (auto& [file, records] : byFile) {
    std::set<std::string> absent;
    for (const TavikHistoryEntry& entry :
         HistoryMerge(file, records, TavikDataStore::kHistoryMergeLines).finish())
      absent.insert(entry.id);
    for (const TavikHistoryEntry& entry : records)
      if (!absent.contains(entry.id)) written.insert(entry.id);
  }
  return written;
}

}  // namespace

Path setAsideFile() {
  return TavikDataStore::supportDirectory() / kSetAsideFileName;
}

Path reserveFile() {
  return TavikDataStore::supportDirectory() / kReserveFileName;
}

bool setAside(const std::vector<KeptHistoryLine>& lines, size_t lost, bool useReserve) {
  SetAsideFile file = readSetAside();
  if (file.unread) return false;
  file.lines.insert(file.lines.end(), lines.begin(), lines.end());
  file.lost += lost;
  if (writeWhole(file)) return true;
  if (!useReserve || !platform::files::removeKept(reserveFile())) return false;
  return writeWhole(file);
}

Written writeSetAside() {
  SetAsideFile file = readSetAside();
  Written outcome;
  // One that could not be read waits, untouched, for a launch that reads it.
  if (!file.present || file.unread) return outcome;
  const std::set<std::string> there = alreadyWritten(file.lines);
  // History lines in order, up to the first one refused; an owed upload on its own (a later one of its file
  // waits behind it), counted apart: it is no history line.
  std::vector<KeptHistoryLine> left;
  bool historyRefused = false;
  std::set<Path> owedRefused;
  size_t owedWritten = 0;
  for (KeptHistoryLine& kept : file.lines) {
    const TavikHistoryEntry* entry = kept.record();
    bool written = false;
    if (kept.owedUpload) {
      written = !owedRefused.contains(kept.historyFile) && kept.write();
      if (!written) owedRefused.insert(kept.historyFile);
      owedWritten += written ? 1 : 0;
    } else if (!historyRefused) {
      written = (entry && there.contains(entry->id)) || kept.write();
      historyRefused = !written;
      outcome.lines += written ? 1 : 0;
    }
    if (!written) {
      outcome.left += kept.owedUpload ? 0 : 1;
      left.push_back(std::move(kept));
    }
  }
  outcome.lost = file.lost;
  const bool changed = left.size() < file.lines.size() || file.lost > 0;
  file.lines = std::move(left);
  file.lost = 0;
  if (owedWritten > 0)
    debugLog("owed history uploads written from aside lines=" + std::to_string(owedWritten));
  // Not rewritten or removed (a full disk): the lines written are found in their files next time (an owed
  // upload is sent twice at most), and the lost count is told again.
  if (file.lines.empty() && keepUndecodedAside(file)) {
    (void)platform::files::removeKept(setAsideFile());
  } else if (!file.lines.empty() && changed) {
    (void)writeWhole(file);
  }
  return outcome;
}

void keepReserve() {
  const Path reserve = reserveFile();
  if (platform::files::exists(reserve)) return;
  (void)platform::files::atomicReplace(reserve, std::string(kReserveBytes, '\0'));
}

}  // namespace history_aside
}  // namespace tavik
