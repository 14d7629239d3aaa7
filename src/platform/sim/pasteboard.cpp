#include "platform/sim/pasteboard.h"

#include <mutex>
#include <utility>

#include "platform/sim/records.h"

namespace tavik::sim {

using platform::PasteboardItem;

struct Pasteboard::State {
  explicit State(std::shared_ptr<const VirtualTime> clock) : clock(std::move(clock)) {}

  const std::shared_ptr<const VirtualTime> clock;
  std::mutex mutex;
  std::vector<PasteboardItem> items;
  int64_t changeCount = 0;
  std::set<std::string> unreadable;
  bool refusesOwnWrites = false;
  std::function<void()> afterOwnWrite;
  std::vector<PasteboardEvent> log;

  void record(PasteboardEvent::Kind kind, const std::string& actor, const std::string& type,
              std::optional<std::string> text) {
    log.push_back(PasteboardEvent{kind, actor, type, std::move(text), changeCount, clock->elapsed()});
  }

  // The item as a reader sees it: unreadable types stay listed without data.
  PasteboardItem readable(const PasteboardItem& item) const {
    PasteboardItem copy;
    for (const std::string& type : item.types()) {
      std::optional<std::string> data = item.dataForType(type);
      if (data && !unreadable.count(type)) {
        copy.setData(type, std::move(*data));
      } else {
        copy.addUnreadableType(type);
      }
    }
    return copy;
  }

  std::optional<std::string> string(const std::string& type) const {
    for (const PasteboardItem& item : items) {
      std::vector<std::string> types = item.types();
      for (const std::string& t : types) {
        if (t == type) return unreadable.count(type) ? std::nullopt : item.dataForType(type);
      }
    }
    return std::nullopt;
  }
};

Pasteboard::Pasteboard(std::shared_ptr<const VirtualTime> clock)
    : state_(std::make_unique<State>(std::move(clock))) {}

Pasteboard::~Pasteboard() = default;

int64_t Pasteboard::changeCount() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.changeCount;
}

int64_t Pasteboard::clear(const std::string& actor) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.items.clear();
  ++s.changeCount;
  s.record(PasteboardEvent::Kind::clear, actor, "", std::nullopt);
  return s.changeCount;
}

bool Pasteboard::setString(const std::string& text, const std::string& type, const std::string& actor) {
  State& s = *state_;
  std::function<void()> then;
  {
    std::lock_guard lock(s.mutex);
    if (s.refusesOwnWrites && actor == kOwnApp) return false;
    if (s.items.empty()) s.items.emplace_back();
    s.items.front().setData(type, text);
    s.record(PasteboardEvent::Kind::write, actor, type, text);
    if (actor == kOwnApp) std::swap(then, s.afterOwnWrite);
  }
  if (then) then();
  return true;
}

bool Pasteboard::write(const std::vector<PasteboardItem>& items, const std::string& actor) {
  if (items.empty()) return false;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.refusesOwnWrites && actor == kOwnApp) return false;
  for (const PasteboardItem& item : items) {
    s.items.push_back(item);
    s.record(PasteboardEvent::Kind::write, actor, "", item.stringForType());
  }
  return true;
}

std::optional<std::string> Pasteboard::readString(const std::string& type, const std::string& actor) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  std::optional<std::string> text = s.string(type);
  s.record(PasteboardEvent::Kind::read, actor, type, text);
  return text;
}

std::vector<PasteboardItem> Pasteboard::readItems(const std::string& actor) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  std::vector<PasteboardItem> result;
  result.reserve(s.items.size());
  for (const PasteboardItem& item : s.items) result.push_back(s.readable(item));
  s.record(PasteboardEvent::Kind::read, actor, "", std::nullopt);
  return result;
}

void Pasteboard::copyStringAsApp(const std::string& text, const std::string& bundleIdentifier) {
  clear(bundleIdentifier);
  setString(text, platform::kPasteboardTypeString, bundleIdentifier);
}

std::optional<std::string> Pasteboard::paste(const std::string& destination) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  std::optional<std::string> text = s.string(platform::kPasteboardTypeString);
  s.record(PasteboardEvent::Kind::paste, destination, platform::kPasteboardTypeString, text);
  return text;
}

void Pasteboard::setRefusesOwnWrites(bool refuses) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.refusesOwnWrites = refuses;
}

void Pasteboard::afterNextOwnWrite(std::function<void()> then) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.afterOwnWrite = std::move(then);
}

void Pasteboard::setUnreadableTypes(std::set<std::string> types) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.unreadable = std::move(types);
}

std::optional<std::string> Pasteboard::currentString() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.string(platform::kPasteboardTypeString);
}

std::vector<PasteboardItem> Pasteboard::currentItems() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.items;
}

std::vector<PasteboardEvent> Pasteboard::events() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.log;
}

std::vector<PasteboardEvent> Pasteboard::events(PasteboardEvent::Kind kind) {
  return ofKind(events(), kind);
}

}  // namespace tavik::sim
