#include "app/onboarding/keyboard_coach_sources.h"

#include "platform/keyboard.h"

namespace tavik {
namespace {

constexpr uint64_t kCoachEventMask = platform::eventMaskBit(platform::eventtype::keyDown) |
                                     platform::eventMaskBit(platform::eventtype::keyUp) |
                                     platform::eventMaskBit(platform::eventtype::flagsChanged);

struct MonitorToken {
  std::unique_ptr<platform::EventMonitor> monitor;
};

class PlatformTap : public KeyboardCoachEventTap {
 public:
  explicit PlatformTap(std::unique_ptr<platform::EventTap> tap) : tap(std::move(tap)) {}
  void setEnabled(bool enabled) override { tap->setEnabled(enabled); }
  std::unique_ptr<platform::EventTap> tap;
};

class PlatformSources : public KeyboardCoachEventSources {
 public:
  std::shared_ptr<void> addLocalMonitor(MonitorHandler handler) override {
    // The local monitor only watches: it hands every event on unchanged.
    auto token = std::make_shared<MonitorToken>();
    token->monitor = platform::EventMonitor::addLocal(
        kCoachEventMask, [handler = std::move(handler)](const platform::AppKitEvent& event) {
          handler(event);
          return std::optional<platform::AppKitEvent>(event);
        });
    return token;
  }
  std::shared_ptr<void> addGlobalMonitor(MonitorHandler handler) override {
    auto token = std::make_shared<MonitorToken>();
    token->monitor = platform::EventMonitor::addGlobal(kCoachEventMask, std::move(handler));
    return token;
  }
  void removeMonitor(const std::shared_ptr<void>& token) override {
    if (token) static_cast<MonitorToken*>(token.get())->monitor.reset();
  }
  std::shared_ptr<KeyboardCoachEventTap> createTap(TapLocation location, TapCallback callback) override {
    auto tap = platform::EventTap::create(
        location == TapLocation::hid ? platform::EventTapLocation::hid : platform::EventTapLocation::session,
        platform::EventTapPlacement::head, kCoachEventMask,
        [callback = std::move(callback)](uint32_t type, platform::KeyboardEvent& event) {
          std::optional<platform::KeyboardEvent> passed = callback(type, event);
          if (!passed) return platform::TapVerdict::swallow;
          event = *passed;
          return platform::TapVerdict::pass;
        });
    if (!tap) return nullptr;
    return std::make_shared<PlatformTap>(std::move(tap));
  }
  void addTapToMainRunLoop(const std::shared_ptr<KeyboardCoachEventTap>& tap) override {
    if (auto* platformTap = dynamic_cast<PlatformTap*>(tap.get())) platformTap->tap->addToMainRunLoop();
  }
  void removeTapFromMainRunLoop(const std::shared_ptr<KeyboardCoachEventTap>& tap) override {
    if (auto* platformTap = dynamic_cast<PlatformTap*>(tap.get())) platformTap->tap->removeFromMainRunLoop();
  }
};

}  // namespace

std::shared_ptr<KeyboardCoachEventSources> makePlatformKeyboardCoachEventSources() {
  return std::make_shared<PlatformSources>();
}

}  // namespace tavik
