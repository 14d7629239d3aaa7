// User defaults: the application's preference domain as a typed key-value store, plus other applications'
// preference domains.
//
// Stored as JSON under the home directory at "Library/Preferences/<domain>.json" (mode 0600) and replaced
// atomically on every write, so two instances (or a restart) see each other's values after `synchronize`.
// Missing keys and values of another type read as absent; raw bytes are stored as {"$data": "<base64>"} so
// they never read as a string. A write applies its one key on top of the file's current content, so instances
// writing different keys do not undo each other; a read also notices (by the file's inode, time and size)
// that another instance replaced the file. A file that was read and is not a JSON object is moved aside to
// "<name>.corrupt-<ms>" (the newest five such copies kept) before the next write replaces it, and logged
// (`platform::logLine`). A file that is there but could not be read (descriptors used up, no permission, not
// a regular file of this user: a FIFO, a folder, a link) is kept as it is: never moved or replaced, never
// waited on; the values known stay, writes hold their changes in memory and every access tries the file
// again; once it reads, the held changes go on top of what it holds and are written. A failed write is not
// reported (the platform's setters return nothing): the change is held the same way, so another writer's
// version read meanwhile does not undo it. `valuesKnown` says whether the file was read at all. Any thread may call; a mutex
// guards each instance and one more the read-modify-write of the files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::platform {

class UserDefaults {
 public:
  // The application's own domain, "com.dorvanthel.app". Re-reads its file when the home directory changes.
  static UserDefaults& standard();
  explicit UserDefaults(std::string domain);
  ~UserDefaults();

  const std::string& domain() const;

  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;
  std::optional<std::string> data(const std::string& key) const;  // raw bytes
  std::optional<std::map<std::string, double>> numberDictionary(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
  std::optional<nlohmann::json> object(const std::string& key) const;  // any stored value
  bool contains(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setBool(const std::string& key, bool value);
  void setNumber(const std::string& key, double value);
  void setData(const std::string& key, const std::string& bytes);
  void setNumberDictionary(const std::string& key, const std::map<std::string, double>& value);
  void setStringArray(const std::string& key, const std::vector<std::string>& value);
  void setObject(const std::string& key, const nlohmann::json& value);
  void remove(const std::string& key);

  // Re-reads the file (picking up other instances' writes). False when the file exists but cannot be read.
  bool synchronize();

  // Whether the values are the file's: false while a file that is there has not been read once since the
  // home was set (descriptors used up, not a regular file of ours). Every value then reads as absent although
  // the file may hold it, so a caller that would act on an absent value in a way the user sees or cannot undo
  // (the first-run guide, a one-time migration, a record kept for crash recovery) waits until this is true.
  bool valuesKnown() const;

  // A number that is different after any change of the values (a write here, another instance's or process's
  // replacement of the file, a new home directory), so a caller may keep what it derived from the values
  // until it moves. It may also move without a change.
  uint64_t changeCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Another application's preferences (for example "com.apple.HIToolbox"), read and written the way the
// platform's preference API does: copy a value, set a value, synchronise (which may fail).
class PreferenceDomain {
 public:
  explicit PreferenceDomain(std::string domain);
  std::optional<nlohmann::json> copyValue(const std::string& key) const;
  void setValue(const std::string& key, const std::optional<nlohmann::json>& value);
  // Writes are persisted at once; synchronize re-reads the file and says whether that worked.
  bool synchronize();
  // As UserDefaults::valuesKnown.
  bool valuesKnown() const;

  // Test hook (the sim's "synchronise fails"): every PreferenceDomain of `domain` returns false from
  // synchronize.
  static void setSynchronizeFailsForTesting(const std::string& domain, bool fails);

 private:
  UserDefaults store_;
};

}  // namespace tavik::platform
