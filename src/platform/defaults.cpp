#include "platform/defaults.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>

#include "base/base64.h"
#include "base/json.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/log_sink.h"

namespace tavik::platform {
namespace {

// Raw bytes are kept as {"$data": "<base64>"} so that they never read back as a string (and a string never
// reads back as data), as the platform's typed getters behave.
constexpr const char* kDataTag = "$data";

// Identifies one version of the file: every atomic replace makes a new inode, so (inode, mtime, size) changes
// with each write by any instance or process.
struct FileSignature {
  bool exists = false;
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  bool operator==(const FileSignature&) const = default;
};

// Of the path itself: a link planted there is not followed (the read refuses it). A look that failed for
// another reason than "not there" (no permission on a folder above, an I/O error) counts as a file: it may
// hold every setting, and the read says why it could not be read.
FileSignature signatureOf(const Path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {errno != ENOENT && errno != ENOTDIR};
  return {true, info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, info.st_size};
}

// Serialises read-modify-write cycles of preference files between instances of the same domain in this
// process, so that two instances writing different keys at the same time do not drop each other's key.
std::mutex& fileWriteMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex failingDomainsMutex;
std::set<std::string> failingDomains;

}  // namespace

struct UserDefaults::Impl {
  // What the last look at the file found.
  enum class FileState {
    missing,
    read,
    // Read, and not a JSON object: the next write moves it aside first.
    corrupt,
    // There, but it could not be read (descriptors used up, no permission, not a regular file of ours): it
    // may hold every setting, so it is never replaced or moved aside for it. Writes wait, their changes held
    // in memory, until it reads; every access tries again.
    unreadable,
  };

  std::string domain;
  mutable std::mutex mutex;
  // The file the cache came from and its version; both change when the home directory does.
  mutable Path loadedPath;
  mutable FileSignature loadedSignature;
  mutable FileState state = FileState::missing;
  mutable nlohmann::json values = nlohmann::json::object();
  // The changes not yet in the file (null: removed): made while it could not be read, or their write failed.
  // Every (re)load puts them on top of what the file holds, so another writer's version read meanwhile does
  // not undo them; they go once a write of them succeeds.
  mutable nlohmann::json held = nlohmann::json::object();
  mutable bool writeDue = false;
  // Whether the values are the file's: it was read (or found missing) since the path was set. Not while a
  // file that is there has never been read: every value then reads as absent although the file may hold it.
  mutable bool known = false;
  // The last failure logged, so a file that stays unreadable or unwritable is logged once.
  mutable std::string loggedFailure;
  // Moves on with every (re)load and every write, so it differs whenever `values` may have.
  mutable uint64_t changeCount = 0;

  Path currentPath() const { return homeDirectory() / "Library" / "Preferences" / (domain + ".json"); }

  void logFailure(const std::string& line) const {
    if (line == loggedFailure) return;
    loggedFailure = line;
    logLine(line);
  }

  // Puts the held changes on top of `values`; they are written at the next chance.
  void applyHeld() const {
    if (held.empty()) return;
    for (const auto& [key, value] : held.items()) {
      if (value.is_null()) {
        values.erase(key);
      } else {
        values[key] = value;
      }
    }
    writeDue = true;
  }

  // Reads the file into the cache. False when it exists but could not be read or is not a JSON object; the
  // cache is then left as it was (or emptied when the file belongs to another home).
  bool load(const Path& path) const {
    const bool samePath = path == loadedPath;
    if (!samePath) {
      held = nlohmann::json::object();
      writeDue = false;
      known = false;
      loggedFailure.clear();
    }
    loadedPath = path;
    ++changeCount;
    const FileSignature signature = signatureOf(path);
    Expected<std::optional<std::string>> text =
        signature.exists ? files::readKept(path) : Expected<std::optional<std::string>>(std::nullopt);
    if (!text) {
      state = FileState::unreadable;
      // Not remembered: the next access reads again.
      loadedSignature = {};
      if (!samePath) values = nlohmann::json::object();
      logFailure("settings file could not be read, kept and not written path=" + path.string() + " " +
                 text.error().message);
      return false;
    }
    // Remember the broken version too, so reads do not parse it again until it changes.
    loadedSignature = signature;
    known = true;
    if (!*text) {
      state = FileState::missing;
      values = nlohmann::json::object();
      applyHeld();
      return true;
    }
    std::optional<nlohmann::json> parsed = json::parseObject(**text);
    if (!parsed) {
      state = FileState::corrupt;
      if (!samePath) values = nlohmann::json::object();
      applyHeld();
      return false;
    }
    state = FileState::read;
    values = std::move(*parsed);
    applyHeld();
    return true;
  }

  // Picks up a home switch or another writer's change; a file that could not be read is tried again. Called
  // with `mutex` held.
  void refresh() const {
    const Path path = currentPath();
    if (path != loadedPath || state == FileState::unreadable || signatureOf(path) != loadedSignature)
      (void)load(path);
  }

  // Writes the changes held while the file could not be read or a write failed. Called with `mutex` held.
  void writeIfDue() const {
    if (!writeDue) return;
    std::lock_guard fileLock(fileWriteMutex());
    write();
  }

  std::optional<nlohmann::json> value(const std::string& key) const {
    std::lock_guard lock(mutex);
    refresh();
    writeIfDue();
    auto it = values.find(key);
    if (it == values.end() || it->is_null()) return std::nullopt;
    return *it;
  }

  // A file that was read and did not parse would lose every setting it still holds to the next write (the
  // guide's "seen" flag among them): it is moved aside first, beside it as "<name>.corrupt-<ms>" (the newest
  // few kept), and logged. False when even that failed; the file must then not be written over.
  bool moveAsideCorrupt(const Path& path) const {
    auto aside = files::moveAside(path, "corrupt");
    if (!aside) {
      logLine("settings file unreadable, kept and not written over path=" + path.string() + " " +
              aside.error().message);
      return false;
    }
    logLine("settings file unreadable moved aside path=" + aside->string());
    state = FileState::missing;
    return true;
  }

  // Replaces the file with the values. A failed write keeps them in memory (like the platform, setters
  // report nothing), the changes among them held, and is tried again at the next access. Called with both
  // locks held.
  void write() const {
    writeDue = false;
    const Path path = loadedPath;
    if (state == FileState::unreadable) return;
    if (state == FileState::corrupt && !moveAsideCorrupt(path)) return;
    const std::string text = values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto written = files::createDirectories(path.parent_path());
    if (written) written = files::atomicReplace(path, text);
    if (!written) {
      writeDue = true;
      logFailure("settings file not written, the values kept in memory path=" + path.string() + " " +
                 written.error().message);
      return;
    }
    loggedFailure.clear();
    held = nlohmann::json::object();
    loadedSignature = signatureOf(path);
    state = FileState::read;
  }

  // Applies one change (a null value removes the key) on top of the file's current content and replaces the
  // file; while the file cannot be read the change waits in memory.
  void mutate(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex);
    std::lock_guard fileLock(fileWriteMutex());
    refresh();
    // A change that changes nothing (a key removed that is not there, a value stored again) writes nothing:
    // every write replaces and syncs the whole file, and a launch removes a dozen keys a new home never had.
    // Unless the file does not hold what the values hold (a write still due, a file that broke and keeps the
    // values from before it did, one that could not be read): that write then puts them all in the file.
    const auto current = values.find(key);
    const bool unchanged =
        value.is_null() ? current == values.end() : current != values.end() && *current == value;
    if (unchanged && !writeDue && (state == FileState::read || state == FileState::missing)) return;
    if (value.is_null()) {
      values.erase(key);
    } else {
      values[key] = value;
    }
    ++changeCount;
    held[key] = value;
    if (state == FileState::unreadable) return;
    write();
  }
};

UserDefaults& UserDefaults::standard() {
  static UserDefaults instance("com.dorvanthel.app");
  return instance;
}

UserDefaults::UserDefaults(std::string domain) : impl_(std::make_unique<Impl>()) {
  impl_->domain = std::move(domain);
}

UserDefaults::~UserDefaults() = default;

const std::string& UserDefaults::domain() const {
  return impl_->domain;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = impl_->value(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  auto value = impl_->value(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
  auto value = impl_->value(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> UserDefaults::data(const std::string& key) const {
  auto value = impl_->value(key);
  if (!value || !value->is_object() || value->size() != 1) return std::nullopt;
  auto it = value->find(kDataTag);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return base64Decode(it->get_ref<const std::string&>());
}

std::optional<std::map<std::string, double>> UserDefaults::numberDictionary(const std::string& key) const {
  auto value = impl_->value(key);
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, double> result;
  for (const auto& [name, item] : value->items()) {
    if (!item.is_number()) return std::nullopt;
    result.emplace(name, item.get<double>());
  }
  return result;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
  auto value = impl_->value(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> result;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    result.push_back(item.get<std::string>());
  }
  return result;
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
  return impl_->value(key);
}

bool UserDefaults::contains(const std::string& key) const {
  return impl_->value(key).has_value();
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
  setObject(key, value);
}
void UserDefaults::setBool(const std::string& key, bool value) {
  setObject(key, value);
}
void UserDefaults::setNumber(const std::string& key, double value) {
  setObject(key, value);
}

void UserDefaults::setData(const std::string& key, const std::string& bytes) {
  setObject(key, nlohmann::json{{kDataTag, base64Encode(bytes)}});
}

void UserDefaults::setNumberDictionary(const std::string& key, const std::map<std::string, double>& value) {
  setObject(key, nlohmann::json(value));
}

void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
  setObject(key, nlohmann::json(value));
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  // Storing null is removing, as setting nil is on the platform.
  if (value.is_null()) return remove(key);
  impl_->mutate(key, value);
}

void UserDefaults::remove(const std::string& key) {
  impl_->mutate(key, nullptr);
}

uint64_t UserDefaults::changeCount() const {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh();
  impl_->writeIfDue();
  return impl_->changeCount;
}

bool UserDefaults::valuesKnown() const {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh();
  impl_->writeIfDue();
  return impl_->known;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(impl_->mutex);
  const bool read = impl_->load(impl_->currentPath());
  impl_->writeIfDue();
  return read;
}

PreferenceDomain::PreferenceDomain(std::string domain) : store_(std::move(domain)) {}

std::optional<nlohmann::json> PreferenceDomain::copyValue(const std::string& key) const {
  return store_.object(key);
}

bool PreferenceDomain::valuesKnown() const {
  return store_.valuesKnown();
}

void PreferenceDomain::setValue(const std::string& key, const std::optional<nlohmann::json>& value) {
  if (value) {
    store_.setObject(key, *value);
  } else {
    store_.remove(key);
  }
}

bool PreferenceDomain::synchronize() {
  {
    std::lock_guard lock(failingDomainsMutex);
    if (failingDomains.count(store_.domain()) != 0) return false;
  }
  return store_.synchronize();
}

void PreferenceDomain::setSynchronizeFailsForTesting(const std::string& domain, bool fails) {
  std::lock_guard lock(failingDomainsMutex);
  if (fails) {
    failingDomains.insert(domain);
  } else {
    failingDomains.erase(domain);
  }
}

}  // namespace tavik::platform
