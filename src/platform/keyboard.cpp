#include "platform/keyboard.h"

#include "platform/machine.h"

namespace tavik::platform {

namespace {
std::shared_ptr<KeyboardBackend> keyboard() {
  return machineBackend(&Machine::keyboard);
}
}  // namespace

std::unique_ptr<EventTap> EventTap::create(EventTapLocation location, EventTapPlacement placement,
                                           uint64_t eventMask, EventTapCallback callback) {
  auto backend = keyboard();
  if (!backend) return nullptr;
  auto id = backend->createTap(location, placement, eventMask, std::move(callback));
  if (!id) return nullptr;
  return std::unique_ptr<EventTap>(new EventTap(std::move(backend), *id, location));
}

EventTap::EventTap(std::shared_ptr<KeyboardBackend> backend, int64_t id, EventTapLocation location)
    : backend_(std::move(backend)), id_(id), location_(location) {}

EventTap::~EventTap() {
  backend_->removeTap(id_);
}

bool EventTap::addToMainRunLoop() {
  return backend_->addTapToMainRunLoop(id_);
}

void EventTap::removeFromMainRunLoop() {
  backend_->removeTapFromMainRunLoop(id_);
}

void EventTap::setEnabled(bool enabled) {
  backend_->setTapEnabled(id_, enabled);
}

bool EventTap::isEnabled() const {
  return backend_->isTapEnabled(id_);
}

uint64_t eventSourceFlagsState() {
  auto backend = keyboard();
  return backend ? backend->flagsState() : 0;
}

void postEvent(const KeyboardEvent& event, EventTapLocation location) {
  auto backend = keyboard();
  if (!backend) return;
  KeyboardEvent ours = event;
  ours.sourceUserData = kOwnEventMarker;
  backend->postEvent(ours, location);
}

uint32_t carbonModifiersFromFlags(uint64_t flags) {
  uint32_t modifiers = 0;
  if (flags & 0x100000) modifiers |= kCarbonCmdKey;
  if (flags & 0x20000) modifiers |= kCarbonShiftKey;
  if (flags & 0x80000) modifiers |= kCarbonOptionKey;
  if (flags & 0x40000) modifiers |= kCarbonControlKey;
  return modifiers;
}

std::unique_ptr<HotKeyHandler> HotKeyHandler::install(HotKeyEventHandler handler) {
  auto backend = keyboard();
  int64_t id = backend ? backend->installHotKeyHandler(std::move(handler)) : 0;
  return std::unique_ptr<HotKeyHandler>(new HotKeyHandler(std::move(backend), id));
}

HotKeyHandler::~HotKeyHandler() {
  if (backend_) backend_->removeHotKeyHandler(id_);
}

HotKey::Registration HotKey::registerHotKey(uint16_t keyCode, uint32_t carbonModifiers,
                                            EventHotKeyID hotKeyID) {
  auto backend = keyboard();
  if (!backend) return {};
  auto [status, id] = backend->registerHotKey(keyCode, carbonModifiers, hotKeyID);
  Registration registration;
  registration.status = status;
  if (status == kNoErr) registration.hotKey.reset(new HotKey(std::move(backend), id));
  return registration;
}

HotKey::~HotKey() {
  backend_->unregisterHotKey(id_);
}

std::unique_ptr<EventMonitor> EventMonitor::addGlobal(uint64_t eventMask, GlobalMonitorHandler handler) {
  auto backend = keyboard();
  int64_t id = 0;
  if (backend) {
    id = backend->addMonitor(true, eventMask, [handler = std::move(handler)](const AppKitEvent& event) {
      handler(event);
      return std::optional<AppKitEvent>(event);
    });
  }
  return std::unique_ptr<EventMonitor>(new EventMonitor(std::move(backend), id));
}

std::unique_ptr<EventMonitor> EventMonitor::addLocal(uint64_t eventMask, LocalMonitorHandler handler) {
  auto backend = keyboard();
  int64_t id = backend ? backend->addMonitor(false, eventMask, std::move(handler)) : 0;
  return std::unique_ptr<EventMonitor>(new EventMonitor(std::move(backend), id));
}

EventMonitor::~EventMonitor() {
  if (backend_) backend_->removeMonitor(id_);
}

int32_t checkListenEventAccess() {
  auto backend = keyboard();
  return backend ? backend->checkListenEventAccess() : kHIDAccessUnknown;
}

bool requestListenEventAccess() {
  auto backend = keyboard();
  return backend && backend->requestListenEventAccess();
}

std::unique_ptr<HIDManager> HIDManager::create() {
  auto backend = keyboard();
  int64_t id = backend ? backend->createHIDManager() : 0;
  return std::unique_ptr<HIDManager>(new HIDManager(std::move(backend), id));
}

HIDManager::~HIDManager() {
  if (backend_) backend_->removeHIDManager(id_);
}

void HIDManager::setDeviceMatchingMultiple(std::vector<HIDDeviceMatch> matches) {
  if (backend_) backend_->setHIDDeviceMatching(id_, std::move(matches));
}

void HIDManager::registerInputValueCallback(HIDInputValueCallback callback) {
  if (backend_) backend_->setHIDInputValueCallback(id_, std::move(callback));
}

void HIDManager::scheduleWithMainRunLoop() {
  if (backend_) backend_->scheduleHIDManager(id_, true);
}

void HIDManager::unscheduleFromMainRunLoop() {
  if (backend_) backend_->scheduleHIDManager(id_, false);
}

int32_t HIDManager::open() {
  return backend_ ? backend_->openHIDManager(id_) : kIOReturnNotPermitted;
}

void HIDManager::close() {
  if (backend_) backend_->closeHIDManager(id_);
}

}  // namespace tavik::platform
