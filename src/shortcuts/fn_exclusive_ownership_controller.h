// `FnExclusiveOwnershipController`: while a shortcut uses the Fn/Globe key, the system's own use of the key
// is switched off through "AppleFnUsageType" in the "com.apple.HIToolbox" domain: the user's value is saved,
// 0 is written and kept by a 2.0 s enforcement timer, and the saved value is given back when no shortcut
// needs Fn any more or the application terminates, unless the user changed the setting meanwhile.
//
// Two guards beyond that: an acquisition that fails puts back the value it may already have written; and the
// saved value is also kept in our own defaults while ownership is held, so that a launch after a crash (which
// released nothing) restores it before acquiring again, instead of saving our own 0 as the user's value. For
// that, nothing is acquired while our settings or the system's could not be read yet (both would read as
// absent): the acquisition is tried again every 2.0 s until they read.
//
// Main thread only (launch, the shortcut-change observer, termination and the timer). Failures are reported
// as diagnostics events; nothing is returned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

inline constexpr const char* kAppleFnUsageTypeKey = "AppleFnUsageType";
inline constexpr const char* kHIToolboxDomain = "com.apple.HIToolbox";
// Our own default holding the value saved before the current acquisition (absent while nothing is owned).
inline constexpr const char* kFnOwnershipSavedUsageKey = "tavik.fnOwnership.savedUsage.v1";

struct StoredUsage {
  bool exists = false;
  std::optional<int64_t> value;
  bool operator==(const StoredUsage&) const = default;
};

StoredUsage readAppleFnUsageType();
void postAppleFnUsageTypeChanged();

class FnExclusiveOwnershipController : public std::enable_shared_from_this<FnExclusiveOwnershipController> {
 public:
  static constexpr double kEnforceIntervalSeconds = 2.0;
  // The re-check need not wake the app on its own: it rides on other work within this time.
  static constexpr double kEnforceToleranceSeconds = 0.2;

  static std::shared_ptr<FnExclusiveOwnershipController> make();
  ~FnExclusiveOwnershipController();

  void acquire(const std::map<TavikShortcutAction, TavikDictationShortcut>& shortcuts,
               const std::string& reason);
  void reenforce(const std::string& reason);
  void release(const std::string& reason);

  bool acquired() const { return acquired_; }
  const std::optional<StoredUsage>& originalUsage() const { return originalUsage_; }

 private:
  FnExclusiveOwnershipController() = default;
  // Gives back a value saved by an earlier process that ended while holding ownership.
  void recoverAbandonedOwnership(const std::string& reason);
  // Whether our settings and the system's were both read; if not, the acquisition is tried again later.
  bool settingsRead(const std::string& reason);

  bool acquired_ = false;
  std::optional<StoredUsage> originalUsage_;
  std::unique_ptr<platform::Timer> enforceTimer_;
  std::unique_ptr<platform::Timer> retryTimer_;
};

}  // namespace tavik
