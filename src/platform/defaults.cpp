#include "platform/defaults.h"

#include <sys/stat.h>

#include <array>
#include <functional>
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

FileSignature signatureOf(const Path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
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
  std::string domain;
  mutable std::mutex mutex;
  // The file the cache came from and its version; both change when the home directory does.
  mutable Path loadedPath;
  mutable FileSignature loadedSignature;
  mutable nlohmann::json values = nlohmann::json::object();
  // Moves on with every (re)load and every write, so it differs whenever `values` may have.
  mutable uint64_t changeCount = 0;
  // The version loaded exists but did not read (not JSON, not an object, unreadable): a write must not
  // replace it before it is moved aside.
  mutable bool loadedUnreadable = false;
  // The values hold a change that no write has put into the file yet (the last write failed).
  mutable bool unpersisted = false;

  Path currentPath() const { return homeDirectory() / "Library" / "Preferences" / (domain + ".json"); }

  // Reads the file into the cache. False when it exists but cannot be read or is not a JSON object; the cache
  // is then left as it was (or emptied when the file belongs to another home).
  bool load(const Path& path) const {
    const bool samePath = path == loadedPath;
    loadedPath = path;
    ++changeCount;
    const FileSignature signature = signatureOf(path);
    loadedUnreadable = false;
    if (!signature.exists) {
      unpersisted = false;
      values = nlohmann::json::object();
      loadedSignature = signature;
      return true;
    }
    auto text = files::readAll(path);
    std::optional<nlohmann::json> parsed;
    if (text) {
      parsed = json::parseObject(*text);
    }
    // Remember the broken version too, so reads do not parse it again until it changes.
    loadedSignature = signature;
    if (!parsed) {
      loadedUnreadable = true;
      if (!samePath) values = nlohmann::json::object();
      return false;
    }
    values = std::move(*parsed);
    unpersisted = false;
    return true;
  }

  // Picks up a home switch or another writer's change. Called with `mutex` held.
  void refresh() const {
    const Path path = currentPath();
    if (path != loadedPath || signatureOf(path) != loadedSignature) (void)load(path);
  }

  std::optional<nlohmann::json> value(const std::string& key) const {
    std::lock_guard lock(mutex);
    refresh();
    auto it = values.find(key);
    if (it == values.end() || it->is_null()) return std::nullopt;
    return *it;
  }

  // A file that exists but did not read would lose every setting it still holds to the next write (the
  // guide's "seen" flag among them): it is moved aside first, beside it as "<name>.corrupt-<ms>", and
  // logged. False when even that failed; the file must then not be written over.
  bool moveAsideUnreadable(const Path& path) const {
    Path aside = path;
    aside += ".corrupt-" + std::to_string(Clock::nowMs());
    if (auto moved = files::move(path, aside); !moved) {
      logLine("settings file unreadable, kept and not written over path=" + path.string() + " " +
              moved.error().message);
      return false;
    }
    logLine("settings file unreadable moved aside path=" + aside.string());
    loadedUnreadable = false;
    return true;
  }

  // Applies one change on top of the file's current content and replaces the file. A failed write keeps the
  // change in memory (like the platform, setters report nothing); the next successful write persists it. A
  // change that changes nothing (a key removed that is not there, a value stored again) writes nothing: every
  // write replaces and syncs the whole file, and a launch removes a dozen keys that a new home never had.
  void mutate(const std::function<bool(nlohmann::json&)>& change) {
    std::lock_guard lock(mutex);
    std::lock_guard fileLock(fileWriteMutex());
    refresh();
    if (!change(values) && !unpersisted) return;
    ++changeCount;
    unpersisted = true;
    const Path path = loadedPath;
    if (loadedUnreadable && !moveAsideUnreadable(path)) return;
    if (!files::createDirectories(path.parent_path())) return;
    const std::string text = values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (files::atomicReplace(path, text, 0600)) {
      loadedSignature = signatureOf(path);
      unpersisted = false;
    }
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
  impl_->mutate([&](nlohmann::json& values) {
    if (auto it = values.find(key); it != values.end() && *it == value) return false;
    values[key] = value;
    return true;
  });
}

void UserDefaults::remove(const std::string& key) {
  impl_->mutate([&](nlohmann::json& values) { return values.erase(key) > 0; });
}

uint64_t UserDefaults::changeCount() const {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh();
  return impl_->changeCount;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(impl_->mutex);
  return impl_->load(impl_->currentPath());
}

PreferenceDomain::PreferenceDomain(std::string domain) : store_(std::move(domain)) {}

std::optional<nlohmann::json> PreferenceDomain::copyValue(const std::string& key) const {
  return store_.object(key);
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
