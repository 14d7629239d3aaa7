#include "platform/sim/keyboard.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <tuple>
#include <utility>

#include "platform/audio.h"
#include "platform/dispatch.h"
#include "platform/dispatch_internal.h"

namespace tavik::sim {

using platform::EventTapLocation;
using platform::EventTapPlacement;
using platform::KeyboardEvent;
namespace eventtype = platform::eventtype;

namespace {

// The non-coalesced bit every hardware event carries; the detectors must mask it away.
constexpr uint64_t kNonCoalesced = 0x100;
constexpr uint16_t kCapsLock = platform::keycode::capsLock;
// A media key's state in data1 (bits 8-15).
constexpr int64_t kMediaKeyDown = 0x0A;
constexpr int64_t kMediaKeyUp = 0x0B;
constexpr uint64_t kNumericPad = 0x200000;

// A modifier key: its device-independent bit and its side's device-dependent bit.
struct ModifierKey {
  uint64_t flag;
  uint64_t sideBit;
};
const std::map<uint16_t, ModifierKey>& modifierKeys() {
  static const std::map<uint16_t, ModifierKey> keys = {
      {56, {0x20000, 0x2}},    {60, {0x20000, 0x4}},   {59, {0x40000, 0x1}},
      {62, {0x40000, 0x2000}}, {58, {0x80000, 0x20}},  {61, {0x80000, 0x40}},
      {55, {0x100000, 0x8}},   {54, {0x100000, 0x10}}, {63, {0x800000, 0x0}},
  };
  return keys;
}

struct KeyFacts {
  std::string characters;
  std::string shifted;
  std::string optioned;
  std::optional<uint32_t> hidUsage;  // usage page 7
  bool keypad = false;
};

const std::map<uint16_t, KeyFacts>& keyFacts() {
  static const std::map<uint16_t, KeyFacts> facts = [] {
    std::map<uint16_t, KeyFacts> table;
    // Letters: virtual key code, character; HID usages run a=4 .. z=29.
    const std::pair<uint16_t, char> letters[] = {
        {0, 'a'},  {11, 'b'}, {8, 'c'},  {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},  {34, 'i'},
        {38, 'j'}, {40, 'k'}, {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'}, {12, 'q'}, {15, 'r'},
        {1, 's'},  {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},  {16, 'y'}, {6, 'z'}};
    for (auto [code, letter] : letters) {
      table[code] = {std::string(1, letter), std::string(1, char(letter - 'a' + 'A')), std::string(1, letter),
                     uint32_t(4 + (letter - 'a'))};
    }
    // The number row 1-9, 0 (HID 30-39) with the characters Option gives them.
    const uint16_t digitCodes[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
    const char* optionDigits[] = {"¡", "™", "£", "¢", "∞", "§", "¶", "•", "ª", "º"};
    const char* shiftedDigits[] = {"!", "@", "#", "$", "%", "^", "&", "*", "(", ")"};
    for (int i = 0; i < 10; ++i) {
      std::string digit(1, char('0' + (i + 1) % 10));
      table[digitCodes[i]] = {digit, shiftedDigits[i], optionDigits[i], uint32_t(30 + i)};
    }
    // Keypad 0-9 (HID 98, 89-97).
    const uint16_t keypadCodes[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    for (int i = 0; i < 10; ++i) {
      std::string digit(1, char('0' + i));
      table[keypadCodes[i]] = {digit, digit, digit, uint32_t(i == 0 ? 98 : 88 + i), true};
    }
    // The punctuation keys of the ANSI layout (HID 45-56), with Shift and with Option.
    const std::tuple<uint16_t, const char*, const char*, const char*, uint32_t> punctuation[] = {
        {27, "-", "_", "–", 45},  {24, "=", "+", "≠", 46}, {33, "[", "{", "“", 47},  {30, "]", "}", "‘", 48},
        {42, "\\", "|", "«", 49}, {41, ";", ":", "…", 51}, {39, "'", "\"", "æ", 52}, {50, "`", "~", "`", 53},
        {43, ",", "<", "≤", 54},  {47, ".", ">", "≥", 55}, {44, "/", "?", "÷", 56}};
    for (const auto& [code, plain, shifted, optioned, usage] : punctuation)
      table[code] = {plain, shifted, optioned, usage};
    table[36] = {"\r", "\r", "\r", 40u};
    table[53] = {"\x1b", "\x1b", "\x1b", 41u};
    table[51] = {"\x7f", "\x7f", "\x7f", 42u};
    table[48] = {"\t", "\t", "\t", 43u};
    table[49] = {" ", " ", "\xc2\xa0", 44u};
    table[117] = {"", "", "", 76u};
    table[124] = {"", "", "", 79u};
    table[123] = {"", "", "", 80u};
    table[125] = {"", "", "", 81u};
    table[126] = {"", "", "", 82u};
    // F1-F8 (HID 58-65).
    const uint16_t functionCodes[] = {122, 120, 99, 118, 96, 97, 98, 100};
    for (int i = 0; i < 8; ++i) table[functionCodes[i]] = {"", "", "", uint32_t(58 + i)};
    // F9-F12 (HID 66-69), Home, Page Up, End, Page Down (HID 74, 75, 77, 78).
    const std::pair<uint16_t, uint32_t> moreKeys[] = {{101, 66}, {109, 67}, {103, 68}, {111, 69},
                                                      {115, 74}, {116, 75}, {119, 77}, {121, 78}};
    for (auto [code, usage] : moreKeys) table[code] = {"", "", "", usage};
    table[57] = {"", "", "", 57u};  // Caps Lock
    // The ISO key left of Z (HID 100), the keypad's operators (HID 99, 85, 87, 84, 86, 103) and Enter (88).
    table[10] = {"§", "±", "§", 100u};
    const std::tuple<uint16_t, const char*, uint32_t> keypadOperators[] = {
        {65, ".", 99}, {67, "*", 85}, {69, "+", 87}, {75, "/", 84}, {78, "-", 86}, {81, "=", 103}};
    for (const auto& [code, character, usage] : keypadOperators)
      table[code] = {character, character, character, usage, true};
    table[76] = {"\x03", "\x03", "\x03", 88u, true};
    table[114] = {"", "", "", 73u};  // Help, a PC keyboard's Insert
    // The JIS keyboard's Yen (HID 137) and Ro (HID 135) keys.
    table[93] = {"¥", "|", "¥", 137u};
    table[94] = {"\\", "_", "\\", 135u};
    // Modifier keys (HID 224-231; Fn has none on page 7).
    const std::pair<uint16_t, uint32_t> modifierUsages[] = {{59, 224}, {56, 225}, {58, 226}, {55, 227},
                                                            {62, 228}, {60, 229}, {61, 230}, {54, 231}};
    for (auto [code, usage] : modifierUsages) table[code] = {"", "", "", usage};
    return table;
  }();
  return facts;
}

// Whether a block of the main queue runs on this thread: the main queue runs nothing else until it ends, also
// while it runs a loop of its own (a modal alert's).
bool inMainQueueBlock() {
  const platform::DispatchQueue::Impl* queue = platform::detail::currentQueueImpl();
  return queue != nullptr && queue->isMain;
}

template <typename Entry>
std::shared_ptr<Entry> findEntry(const std::vector<std::shared_ptr<Entry>>& entries, int64_t id) {
  for (const auto& entry : entries) {
    if (entry->id == id) return entry;
  }
  return nullptr;
}

template <typename Entry>
void eraseEntry(std::vector<std::shared_ptr<Entry>>& entries, int64_t id) {
  std::erase_if(entries, [id](const std::shared_ptr<Entry>& entry) {
    if (entry->id != id) return false;
    entry->removed = true;
    return true;
  });
}

}  // namespace

struct TapEntry {
  int64_t id = 0;
  TapInfo info;
  platform::EventTapCallback callback;
  bool removed = false;
};
struct HandlerEntry {
  int64_t id = 0;
  platform::HotKeyEventHandler handler;
  bool removed = false;
};
struct MonitorEntry {
  int64_t id = 0;
  bool global = false;
  uint64_t mask = 0;
  platform::LocalMonitorHandler handler;
  bool removed = false;
};
struct HIDEntry {
  int64_t id = 0;
  std::vector<platform::HIDDeviceMatch> matches;
  platform::HIDInputValueCallback callback;
  bool scheduled = false;
  bool open = false;
  bool removed = false;
};

// A turn and whether it was taken, in one allocation with the turn's own state (a key's event and the window
// it goes to): made for every event and HID report queued.
struct Keyboard::Queued {
  virtual ~Queued() = default;
  virtual void run() = 0;
  bool taken = false;  // under the state's mutex
};

struct Keyboard::State {
  std::mutex mutex;
  int64_t nextID = 1;
  std::set<uint16_t> heldKeys;
  // The characters a held key was pressed with on the person's layout (by key code; none for the US layout's
  // own): its key-up carries them.
  std::array<std::optional<std::string>, 128> heldCharacters;
  std::vector<std::shared_ptr<TapEntry>> taps;
  std::vector<std::shared_ptr<HandlerEntry>> handlers;
  std::vector<HotKeyInfo> hotKeys;
  std::vector<std::shared_ptr<MonitorEntry>> monitors;
  std::vector<std::shared_ptr<HIDEntry>> hidManagers;
  std::set<EventTapLocation> refusedLocations;
  bool failSources = false;
  int32_t listenAccess = platform::kHIDAccessGranted;
  bool requestGrants = false;
  int accessRequests = 0;
  std::optional<int32_t> hidOpenFailure;
  std::shared_ptr<KeyEventSink> sink;
  bool ownAppFrontmost = false;
  bool capsLock = false;
  std::vector<KeyDelivery> deliveries;
  std::vector<PostedEvent> posted;
  uint64_t lastTimestamp = 0;
  // The events queued and not yet taken, in order (those whose block was dropped expire).
  std::deque<std::weak_ptr<Queued>> queued;

  // Leaves out the turns taken or dropped at the front.
  void dropTakenLocked() {
    while (!queued.empty()) {
      const std::shared_ptr<Queued> front = queued.front().lock();
      if (front && !front->taken) return;
      queued.pop_front();
    }
  }

  uint64_t heldFlagsLocked() const {
    uint64_t flags = 0;
    for (uint16_t key : heldKeys) {
      auto found = modifierKeys().find(key);
      if (found != modifierKeys().end()) flags |= found->second.flag | found->second.sideBit;
    }
    if (capsLock) flags |= platform::kEventFlagMaskAlphaShift;
    return flags;
  }
};

Keyboard::Keyboard(std::shared_ptr<const VirtualTime> clock)
    : clock_(std::move(clock)), state_(std::make_unique<State>()) {}

Keyboard::~Keyboard() = default;

KeyboardEvent Keyboard::keyEvent(uint32_t type, uint16_t keyCode, bool autoRepeat, uint64_t at,
                                 std::optional<std::string> characters) {
  KeyboardEvent event;
  event.type = type;
  event.keyCode = keyCode;
  event.autoRepeat = autoRepeat;
  event.keyboardType = 40;  // ANSI
  {
    std::lock_guard lock(state_->mutex);
    event.flags = state_->heldFlagsLocked() | kNonCoalesced;
  }
  auto facts = keyFacts().find(keyCode);
  if (facts != keyFacts().end()) {
    if (facts->second.keypad) event.flags |= kNumericPad;
    if (!characters && (type == eventtype::keyDown || type == eventtype::keyUp)) {
      if (event.flags & 0x80000) {
        event.characters = facts->second.optioned;
      } else if (event.flags & 0x20000) {
        event.characters = facts->second.shifted;
      } else {
        event.characters = facts->second.characters;
      }
      // Caps Lock gives the letters' capitals (with Shift or not).
      const bool letter =
          event.characters.size() == 1 && event.characters[0] >= 'a' && event.characters[0] <= 'z';
      if (letter && (event.flags & platform::kEventFlagMaskAlphaShift) != 0)
        event.characters[0] = static_cast<char>(event.characters[0] - 'a' + 'A');
    }
  }
  if (characters && (type == eventtype::keyDown || type == eventtype::keyUp))
    event.characters = std::move(*characters);
  // Host time, as the platform stamps events: strictly increasing, so two events made in one instant (a
  // tap's press and release, keys a script presses at once) still tell which came first and are never one.
  // A time given is kept when it is before now.
  {
    const uint64_t now = platform::currentHostTime();
    std::lock_guard lock(state_->mutex);
    event.timestamp = std::max(at != 0 ? std::min(at, now) : now, state_->lastTimestamp + 1);
    state_->lastTimestamp = event.timestamp;
  }
  return event;
}

void Keyboard::press(uint16_t keyCode, uint64_t at, OwnWindow into, std::optional<std::string> characters) {
  const bool flagsKey = modifierKeys().count(keyCode) > 0 || keyCode == kCapsLock;
  {
    std::lock_guard lock(state_->mutex);
    state_->heldKeys.insert(keyCode);
    if (keyCode == kCapsLock) state_->capsLock = !state_->capsLock;
    if (keyCode < state_->heldCharacters.size()) state_->heldCharacters[keyCode] = characters;
  }
  auto facts = keyFacts().find(keyCode);
  std::optional<uint32_t> usage = facts != keyFacts().end() ? facts->second.hidUsage : std::nullopt;
  enqueue(keyEvent(flagsKey ? eventtype::flagsChanged : eventtype::keyDown, keyCode, false, at,
                   std::move(characters)),
          usage, 1, false, EventTapLocation::hid, false, std::move(into));
}

void Keyboard::release(uint16_t keyCode, uint64_t at, OwnWindow into) {
  bool modifier = modifierKeys().count(keyCode) > 0;
  std::optional<std::string> characters;
  {
    std::lock_guard lock(state_->mutex);
    state_->heldKeys.erase(keyCode);
    if (keyCode < state_->heldCharacters.size())
      characters = std::exchange(state_->heldCharacters[keyCode], {});
  }
  auto facts = keyFacts().find(keyCode);
  std::optional<uint32_t> usage = facts != keyFacts().end() ? facts->second.hidUsage : std::nullopt;
  // Caps Lock changed the flags when it went down; its release changes nothing but the HID report.
  std::optional<KeyboardEvent> event;
  if (keyCode != kCapsLock)
    event = keyEvent(modifier ? eventtype::flagsChanged : eventtype::keyUp, keyCode, false, at,
                     std::move(characters));
  enqueue(std::move(event), usage, 0, false, EventTapLocation::hid, false, std::move(into));
}

void Keyboard::tap(uint16_t keyCode) {
  press(keyCode);
  release(keyCode);
}

void Keyboard::repeat(uint16_t keyCode, uint64_t at, OwnWindow into, std::optional<std::string> characters) {
  // The keyboard repeats in software: no new HID report.
  enqueue(keyEvent(eventtype::keyDown, keyCode, true, at, std::move(characters)), std::nullopt, std::nullopt,
          false, EventTapLocation::hid, false, std::move(into));
}

void Keyboard::button(uint32_t type, platform::Point at) {
  KeyboardEvent event = keyEvent(type, 0, false);
  event.location = at;
  enqueue(event, std::nullopt, std::nullopt, false, EventTapLocation::hid);
}

void Keyboard::pressButton(uint32_t downType, platform::Point at) {
  button(downType, at);
}

void Keyboard::releaseButton(uint32_t downType, platform::Point at) {
  button(downType + 1, at);
}

void Keyboard::click(uint32_t downType, platform::Point at) {
  pressButton(downType, at);
  releaseButton(downType, at);
}

void Keyboard::drag(uint32_t downType, platform::Point at) {
  button(downType == eventtype::leftMouseDown    ? eventtype::leftMouseDragged
         : downType == eventtype::rightMouseDown ? eventtype::rightMouseDragged
                                                 : eventtype::otherMouseDragged,
         at);
}

void Keyboard::scroll(platform::Point at) {
  button(eventtype::scrollWheel, at);
}

void Keyboard::pointerOutsideApplications(uint32_t type, uint64_t hostTime) {
  enqueue(keyEvent(type, 0, false, hostTime), std::nullopt, std::nullopt, false, EventTapLocation::hid, true);
}

void Keyboard::trackpadGesture(uint32_t type) {
  button(type, {});
}

void Keyboard::systemDefined(int16_t subtype, int64_t data1, uint64_t at) {
  KeyboardEvent event = keyEvent(eventtype::systemDefined, 0, false, at);
  event.subtype = subtype;
  event.data1 = data1;
  enqueue(event, std::nullopt, std::nullopt, false, EventTapLocation::hid);
}

void Keyboard::pressMediaKey(int keyType) {
  systemDefined(platform::kSystemDefinedAuxControlButtons, (int64_t{keyType} << 16) | (kMediaKeyDown << 8));
}

void Keyboard::releaseMediaKey(int keyType) {
  systemDefined(platform::kSystemDefinedAuxControlButtons, (int64_t{keyType} << 16) | (kMediaKeyUp << 8));
}

uint64_t Keyboard::heldFlags() {
  return flagsState();
}

void Keyboard::setSink(std::shared_ptr<KeyEventSink> sink) {
  std::lock_guard lock(state_->mutex);
  state_->sink = std::move(sink);
}

void Keyboard::setOwnAppFrontmost(bool frontmost) {
  std::lock_guard lock(state_->mutex);
  state_->ownAppFrontmost = frontmost;
}

void Keyboard::refuseTaps(EventTapLocation location, bool refuse) {
  std::lock_guard lock(state_->mutex);
  if (refuse) {
    state_->refusedLocations.insert(location);
  } else {
    state_->refusedLocations.erase(location);
  }
}

void Keyboard::failRunLoopSources(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failSources = fail;
}

void Keyboard::disableTap(int64_t tap, uint32_t reason) {
  std::shared_ptr<TapEntry> entry;
  {
    std::lock_guard lock(state_->mutex);
    entry = findEntry(state_->taps, tap);
    if (!entry) return;
    entry->info.enabled = false;
  }
  std::weak_ptr<Keyboard> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, entry, reason] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->state_->mutex);
      if (entry->removed) return;
    }
    KeyboardEvent pseudo;
    pseudo.type = reason;
    entry->callback(reason, pseudo);
  });
}

void Keyboard::setListenEventAccess(int32_t status) {
  std::lock_guard lock(state_->mutex);
  state_->listenAccess = status;
}

void Keyboard::setAccessRequestGrants(bool grants) {
  std::lock_guard lock(state_->mutex);
  state_->requestGrants = grants;
}

void Keyboard::failHIDOpen(std::optional<int32_t> status) {
  std::lock_guard lock(state_->mutex);
  state_->hidOpenFailure = status;
}

std::vector<TapInfo> Keyboard::taps() {
  std::lock_guard lock(state_->mutex);
  std::vector<TapInfo> infos;
  for (const auto& entry : state_->taps) infos.push_back(entry->info);
  return infos;
}

std::vector<HotKeyInfo> Keyboard::hotKeys() {
  std::lock_guard lock(state_->mutex);
  return state_->hotKeys;
}

size_t Keyboard::hotKeyHandlerCount() {
  std::lock_guard lock(state_->mutex);
  return state_->handlers.size();
}

size_t Keyboard::monitorCount() {
  std::lock_guard lock(state_->mutex);
  return state_->monitors.size();
}

size_t Keyboard::openHIDManagerCount() {
  std::lock_guard lock(state_->mutex);
  return std::count_if(state_->hidManagers.begin(), state_->hidManagers.end(),
                       [](const auto& entry) { return entry->open; });
}

std::vector<KeyDelivery> Keyboard::deliveries() {
  std::lock_guard lock(state_->mutex);
  return state_->deliveries;
}

std::vector<KeyboardEvent> Keyboard::frontAppEvents() {
  std::vector<KeyboardEvent> events;
  for (KeyDelivery& delivery : deliveries()) {
    if (delivery.kind == KeyDelivery::Kind::frontApp) events.push_back(std::move(delivery.event));
  }
  return events;
}

std::string Keyboard::frontAppText() {
  std::string text;
  for (const KeyboardEvent& event : frontAppEvents()) {
    if (event.type == eventtype::keyDown) text += event.characters;
  }
  return text;
}

std::vector<PostedEvent> Keyboard::posted() {
  std::lock_guard lock(state_->mutex);
  return state_->posted;
}

int Keyboard::accessRequests() {
  std::lock_guard lock(state_->mutex);
  return state_->accessRequests;
}

// The platform's side.

std::optional<int64_t> Keyboard::createTap(EventTapLocation location, EventTapPlacement placement,
                                           uint64_t eventMask, platform::EventTapCallback callback) {
  std::lock_guard lock(state_->mutex);
  if (state_->refusedLocations.count(location)) return std::nullopt;
  auto entry = std::make_shared<TapEntry>();
  entry->id = state_->nextID++;
  entry->info = TapInfo{entry->id, location, placement, eventMask, false, false};
  entry->callback = std::move(callback);
  state_->taps.push_back(entry);
  return entry->id;
}

bool Keyboard::addTapToMainRunLoop(int64_t tap) {
  std::lock_guard lock(state_->mutex);
  auto entry = findEntry(state_->taps, tap);
  if (!entry || state_->failSources) return false;
  entry->info.onRunLoop = true;
  return true;
}

void Keyboard::removeTapFromMainRunLoop(int64_t tap) {
  std::lock_guard lock(state_->mutex);
  if (auto entry = findEntry(state_->taps, tap)) entry->info.onRunLoop = false;
}

void Keyboard::setTapEnabled(int64_t tap, bool enabled) {
  std::lock_guard lock(state_->mutex);
  if (auto entry = findEntry(state_->taps, tap)) entry->info.enabled = enabled;
}

bool Keyboard::isTapEnabled(int64_t tap) {
  std::lock_guard lock(state_->mutex);
  auto entry = findEntry(state_->taps, tap);
  return entry && entry->info.enabled;
}

void Keyboard::removeTap(int64_t tap) {
  std::lock_guard lock(state_->mutex);
  eraseEntry(state_->taps, tap);
}

int64_t Keyboard::installHotKeyHandler(platform::HotKeyEventHandler handler) {
  std::lock_guard lock(state_->mutex);
  auto entry = std::make_shared<HandlerEntry>();
  entry->id = state_->nextID++;
  entry->handler = std::move(handler);
  state_->handlers.push_back(entry);
  return entry->id;
}

void Keyboard::removeHotKeyHandler(int64_t handler) {
  std::lock_guard lock(state_->mutex);
  eraseEntry(state_->handlers, handler);
}

std::pair<int32_t, int64_t> Keyboard::registerHotKey(uint16_t keyCode, uint32_t carbonModifiers,
                                                     platform::EventHotKeyID hotKeyID) {
  std::lock_guard lock(state_->mutex);
  // One registration per combination: a second one is refused, as the platform does.
  for (const HotKeyInfo& existing : state_->hotKeys) {
    if (existing.keyCode == keyCode && existing.carbonModifiers == carbonModifiers) {
      return {platform::kEventHotKeyExistsErr, 0};
    }
  }
  int64_t id = state_->nextID++;
  state_->hotKeys.push_back(HotKeyInfo{id, keyCode, carbonModifiers, hotKeyID});
  return {platform::kNoErr, id};
}

void Keyboard::unregisterHotKey(int64_t hotKey) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->hotKeys, [hotKey](const HotKeyInfo& info) { return info.id == hotKey; });
}

int64_t Keyboard::addMonitor(bool global, uint64_t eventMask, platform::LocalMonitorHandler handler) {
  std::lock_guard lock(state_->mutex);
  auto entry = std::make_shared<MonitorEntry>();
  entry->id = state_->nextID++;
  entry->global = global;
  entry->mask = eventMask;
  entry->handler = std::move(handler);
  state_->monitors.push_back(entry);
  return entry->id;
}

void Keyboard::removeMonitor(int64_t monitor) {
  std::lock_guard lock(state_->mutex);
  eraseEntry(state_->monitors, monitor);
}

uint64_t Keyboard::flagsState() {
  std::lock_guard lock(state_->mutex);
  return state_->heldFlagsLocked();
}

void Keyboard::postEvent(const KeyboardEvent& event, EventTapLocation location) {
  {
    std::lock_guard lock(state_->mutex);
    state_->posted.push_back(PostedEvent{event, location, clock_->elapsed()});
  }
  enqueue(event, std::nullopt, std::nullopt, true, location);
}

int32_t Keyboard::checkListenEventAccess() {
  std::lock_guard lock(state_->mutex);
  return state_->listenAccess;
}

bool Keyboard::requestListenEventAccess() {
  std::lock_guard lock(state_->mutex);
  ++state_->accessRequests;
  if (state_->requestGrants) state_->listenAccess = platform::kHIDAccessGranted;
  return state_->listenAccess == platform::kHIDAccessGranted;
}

int64_t Keyboard::createHIDManager() {
  std::lock_guard lock(state_->mutex);
  auto entry = std::make_shared<HIDEntry>();
  entry->id = state_->nextID++;
  state_->hidManagers.push_back(entry);
  return entry->id;
}

void Keyboard::setHIDDeviceMatching(int64_t manager, std::vector<platform::HIDDeviceMatch> matches) {
  std::lock_guard lock(state_->mutex);
  if (auto entry = findEntry(state_->hidManagers, manager)) entry->matches = std::move(matches);
}

void Keyboard::setHIDInputValueCallback(int64_t manager, platform::HIDInputValueCallback callback) {
  std::lock_guard lock(state_->mutex);
  if (auto entry = findEntry(state_->hidManagers, manager)) entry->callback = std::move(callback);
}

void Keyboard::scheduleHIDManager(int64_t manager, bool scheduled) {
  std::lock_guard lock(state_->mutex);
  if (auto entry = findEntry(state_->hidManagers, manager)) entry->scheduled = scheduled;
}

int32_t Keyboard::openHIDManager(int64_t manager) {
  std::lock_guard lock(state_->mutex);
  auto entry = findEntry(state_->hidManagers, manager);
  if (!entry) return platform::kIOReturnNotPermitted;
  if (state_->hidOpenFailure) return *state_->hidOpenFailure;
  if (state_->listenAccess != platform::kHIDAccessGranted) return platform::kIOReturnNotPermitted;
  entry->open = true;
  return platform::kIOReturnSuccess;
}

void Keyboard::closeHIDManager(int64_t manager) {
  std::lock_guard lock(state_->mutex);
  if (auto entry = findEntry(state_->hidManagers, manager)) entry->open = false;
}

void Keyboard::removeHIDManager(int64_t manager) {
  std::lock_guard lock(state_->mutex);
  eraseEntry(state_->hidManagers, manager);
}

// Routing.

void Keyboard::enqueue(std::optional<KeyboardEvent> event, std::optional<uint32_t> hidUsage,
                       std::optional<int64_t> hidValue, bool synthetic, EventTapLocation from, bool toSystem,
                       OwnWindow into) {
  // Typed into a window of ours whose own loop runs inside a block of the main queue: routed here, as the
  // run-loop sources are in that loop, behind what is queued.
  const bool now = into && inMainQueueBlock();
  const uint64_t timestamp = event ? event->timestamp : platform::currentHostTime();
  if (event) {
    queue([this, event = std::move(*event), synthetic, from, toSystem, into = std::move(into)] {
      route(event, synthetic, from, toSystem, into);
    });
  }
  // The HID manager's source hears the physical key in its own turn of the main run loop, right after the
  // event's.
  if (hidUsage && hidValue)
    queue([this, usage = *hidUsage, value = *hidValue, timestamp] {
      notifyHIDListeners(usage, value, timestamp);
    });
  if (now) takeQueued();
}

bool Keyboard::inputsQueued() {
  std::lock_guard lock(state_->mutex);
  state_->dropTakenLocked();
  return !state_->queued.empty();
}

bool Keyboard::inOrder(std::function<void()> reach) {
  if (!inputsQueued()) return false;
  queue(std::move(reach));
  if (inMainQueueBlock()) takeQueued();
  return true;
}

template <typename Turn>
void Keyboard::queue(Turn turn) {
  struct Turned final : Queued {
    explicit Turned(Turn&& turn) : turn_(std::move(turn)) {}
    void run() override { turn_(); }
    Turn turn_;
  };
  std::shared_ptr<Queued> queued = std::make_shared<Turned>(std::move(turn));
  {
    std::lock_guard lock(state_->mutex);
    state_->queued.push_back(queued);
  }
  std::weak_ptr<Keyboard> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, queued = std::move(queued)] {
    if (auto self = weak.lock()) self->take(queued);
  });
}

void Keyboard::take(const std::shared_ptr<Queued>& queued) {
  bool taken;
  {
    std::lock_guard lock(state_->mutex);
    taken = std::exchange(queued->taken, true);
    state_->dropTakenLocked();
  }
  if (!taken) queued->run();
}

void Keyboard::takeQueued() {
  for (;;) {
    std::shared_ptr<Queued> turn;
    {
      std::lock_guard lock(state_->mutex);
      state_->dropTakenLocked();
      if (state_->queued.empty()) return;
      turn = state_->queued.front().lock();
      turn->taken = true;
      state_->queued.pop_front();
    }
    turn->run();
  }
}

void Keyboard::notifyHIDListeners(uint32_t usage, int64_t value, uint64_t timestamp) {
  std::vector<std::shared_ptr<HIDEntry>> listeners;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->hidManagers) {
      bool keyboards = std::any_of(entry->matches.begin(), entry->matches.end(), [](const auto& match) {
        return match.deviceUsagePage == platform::kHIDPageGenericDesktop &&
               (match.deviceUsage == platform::kHIDUsageKeyboard ||
                match.deviceUsage == platform::kHIDUsageKeypad);
      });
      if (entry->open && entry->scheduled && entry->callback && keyboards) listeners.push_back(entry);
    }
  }
  for (const auto& listener : listeners) {
    {
      std::lock_guard lock(state_->mutex);
      if (listener->removed || !listener->open) continue;
    }
    listener->callback(platform::kIOReturnSuccess,
                       platform::HIDValue{platform::kHIDPageKeyboardOrKeypad, usage, value, timestamp});
  }
}

void Keyboard::route(KeyboardEvent event, bool synthetic, EventTapLocation from, bool toSystem,
                     const OwnWindow& into) {
  std::vector<std::shared_ptr<TapEntry>> taps;
  {
    std::lock_guard lock(state_->mutex);
    // HID level before the session level; per level the latest head tap first, then tail taps as made.
    for (EventTapLocation location : {EventTapLocation::hid, EventTapLocation::session}) {
      if (from == EventTapLocation::session && location == EventTapLocation::hid) continue;
      for (auto it = state_->taps.rbegin(); it != state_->taps.rend(); ++it) {
        if ((*it)->info.location == location && (*it)->info.placement == EventTapPlacement::head)
          taps.push_back(*it);
      }
      for (const auto& entry : state_->taps) {
        if (entry->info.location == location && entry->info.placement == EventTapPlacement::tail) {
          taps.push_back(entry);
        }
      }
    }
  }
  const uint64_t bit = platform::eventMaskBit(event.type);
  for (const auto& tap : taps) {
    {
      std::lock_guard lock(state_->mutex);
      if (tap->removed || !tap->info.enabled || !tap->info.onRunLoop || !(tap->info.eventMask & bit))
        continue;
    }
    if (tap->callback(event.type, event) == platform::TapVerdict::swallow) {
      record(KeyDelivery::Kind::tap, event, tap->id, synthetic);
      return;
    }
  }
  if (event.type == eventtype::keyDown) {
    std::optional<platform::EventHotKeyID> hotKeyID;
    std::vector<std::shared_ptr<HandlerEntry>> handlers;
    {
      std::lock_guard lock(state_->mutex);
      const uint32_t modifiers = platform::carbonModifiersFromFlags(event.flags);
      for (const HotKeyInfo& info : state_->hotKeys) {
        if (info.keyCode == event.keyCode && info.carbonModifiers == modifiers) hotKeyID = info.hotKeyID;
      }
      handlers.assign(state_->handlers.rbegin(), state_->handlers.rend());
    }
    if (hotKeyID) {
      // A held hot key consumes its repeats without pressing again.
      if (!event.autoRepeat) {
        platform::HotKeyEvent hotKeyEvent{hotKeyID, event.timestamp, event.flags};
        for (const auto& handler : handlers) {
          {
            std::lock_guard lock(state_->mutex);
            if (handler->removed) continue;
          }
          if (handler->handler(&hotKeyEvent) != platform::kEventNotHandledErr) break;
        }
      }
      record(KeyDelivery::Kind::hotKey, event, 0, synthetic);
      return;
    }
  }
  std::shared_ptr<KeyEventSink> sink;
  std::vector<std::shared_ptr<MonitorEntry>> monitors;
  bool ownApp = false;
  {
    std::lock_guard lock(state_->mutex);
    sink = state_->sink;
    ownApp = state_->ownAppFrontmost;
    monitors = state_->monitors;
  }
  if (sink) ownApp = sink->ownAppIsFrontmost();
  // Typed into a window of ours: our application is the active one.
  if (into) ownApp = true;
  if (auto appEvent = event.appKitEvent()) {
    for (const auto& monitor : monitors) {
      {
        std::lock_guard lock(state_->mutex);
        if (monitor->removed || monitor->global == ownApp || !(monitor->mask & bit)) continue;
      }
      auto result = monitor->handler(*appEvent);
      if (monitor->global) continue;
      if (!result) {
        record(KeyDelivery::Kind::localMonitor, event, 0, synthetic);
        return;
      }
      *appEvent = *result;
      event.flags = appEvent->modifierFlags;
      event.keyCode = appEvent->keyCode;
      event.characters = appEvent->characters;
    }
  }
  // A media key is the system's: it changes the volume or the brightness, no application types it.
  if (event.type == eventtype::systemDefined || toSystem)
    return record(KeyDelivery::Kind::system, event, 0, synthetic);
  if (into) {
    record(KeyDelivery::Kind::ownWindow, event, 0, synthetic);
    return into(event);
  }
  record(KeyDelivery::Kind::frontApp, event, 0, synthetic);
  if (sink) sink->deliverToFocusedElement(event);
}

void Keyboard::record(KeyDelivery::Kind kind, const KeyboardEvent& event, int64_t tapID, bool synthetic) {
  std::lock_guard lock(state_->mutex);
  std::vector<KeyDelivery>& journal = state_->deliveries;
  if (journal.size() >= kDeliveriesKept)
    journal.erase(journal.begin(), journal.begin() + kDeliveriesKept / 4);
  journal.push_back(KeyDelivery{kind, event, tapID, synthetic, clock_->elapsed()});
}

}  // namespace tavik::sim
