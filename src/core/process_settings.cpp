#include "core/process_settings.h"

#include <mutex>
#include <utility>

#include "core/uuid.h"

namespace tavik {
namespace {

std::mutex settingsMutex;
ProcessSettings& storedSettings() {
  static ProcessSettings settings;
  return settings;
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
