#include "core/process_settings.h"

#include <mutex>
#include <utility>

#include "core/uuid.h"

namespace tavik {
namespace {

std::mutex settingsMutex;
// Never destroyed: every diagnostics event reads them, also on a thread that logs while the process exits.
ProcessSettings& storedSettings() {
  static auto* const settings = new ProcessSettings();  // NOLINT: never destroyed, see above
  return *settings;
}

}  // namespace

ProcessSettings ProcessSettings::atStartup(int hudWindowLevel) {
  ProcessSettings settings;
  settings.hudWindowLevel = hudWindowLevel;
  settings.diagnosticsRunID = makeUUIDString();
  settings.diagnosticsPrivacyRedactionEnabled = true;
  settings.diagnosticsJournalRotationEnabled = true;
  settings.turnMetricsJournalRotationEnabled = true;
  settings.draftMergeEnabled = false;
  return settings;
}

ProcessSettings processSettings() {
  std::lock_guard lock(settingsMutex);
  return storedSettings();
}

void setProcessSettings(ProcessSettings settings) {
  std::lock_guard lock(settingsMutex);
  storedSettings() = std::move(settings);
}

}  // namespace tavik
