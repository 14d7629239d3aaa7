// The capture's services as the platform and the stores answer them.
#include "app/dictation_turn.h"

#include "context/context_collector.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "devices/microphone_device.h"

namespace tavik {

TurnCaptureServices TurnCaptureServices::defaults() {
  TurnCaptureServices services;
  services.inputDevices = [] {
    std::vector<TurnMicrophone> devices;
    for (const auto& device : rankInputDevices(TavikMicrophoneManager::listInputDevices()))
      devices.push_back({device.uid, device.name});
    return devices;
  };
  services.isManualMicrophoneSelection = [] { return TavikMicrophoneStore::isManualSelection(); };
  services.manualMicrophoneUID = [] { return TavikMicrophoneStore::manualUID(); };
  services.hasRecommendedMicrophone = [] {
    auto ranked = rankInputDevices(TavikMicrophoneManager::listInputDevices());
    return TavikMicrophoneManager::recommendedDevice(ranked).has_value();
  };
  services.frontmostApplication = [] { return platform::apps::frontmostApplication(); };
  services.screenUnderMouse = [] { return platform::screenUnderMouse(); };
  services.collectRecordingContext = [](const std::string& bundle) {
    return ContextCollector::collect(bundle, true);
  };
  services.collectFrontmostContext = []() -> std::optional<InputContext> {
    auto front = platform::apps::frontmostApplication();
    if (!front) return std::nullopt;
    return ContextCollector::collect(*front, false);
  };
  services.focusedWindowScreen = [] { return ContextCollector::focusedWindowScreen(); };
  services.recognitionTerms = [](size_t limit) { return TavikDataStore::shared().recognitionTerms(limit); };
  services.dictionaryTermsJSON = [] {
    TavikDataStore& store = TavikDataStore::shared();
    return TavikDataStore::DictionaryTerms::textsJSON(store.currentDictionaryTerms());
  };
  services.isPrimaryAccount = [] { return tavik::isPrimaryAccount(); };
  return services;
}

}  // namespace tavik
