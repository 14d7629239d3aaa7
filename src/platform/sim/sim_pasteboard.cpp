#include "platform/sim/sim_pasteboard.h"

#include <mutex>
#include <utility>

#include "platform/sim/virtual_time.h"

namespace tavik::sim {

namespace {

using platform::PasteboardItem;

struct PasteboardState {
  std::mutex mutex;
  std::vector<PasteboardItem> items;
  int64_t changeCount = 0;
  std::set<std::string> unreadable;
  std::vector<PasteboardEvent> log;

  void record(PasteboardEvent::Kind kind, const std::string& actor, const std::string& type,
              std::optional<std::string> text) {
    log.push_back(PasteboardEvent{kind, actor, type, std::move(text), changeCount, elapsed()});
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

PasteboardState& state() {
  static PasteboardState instance;
  return instance;
}

}  // namespace

int64_t SimPasteboard::changeCount() {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  return s.changeCount;
}

int64_t SimPasteboard::clear(const std::string& actor) {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  s.items.clear();
  ++s.changeCount;
  s.record(PasteboardEvent::Kind::clear, actor, "", std::nullopt);
  return s.changeCount;
}

bool SimPasteboard::setString(const std::string& text, const std::string& type, const std::string& actor) {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.items.empty()) s.items.emplace_back();
  s.items.front().setData(type, text);
  s.record(PasteboardEvent::Kind::write, actor, type, text);
  return true;
}

bool SimPasteboard::write(const std::vector<PasteboardItem>& items, const std::string& actor) {
  if (items.empty()) return false;
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  for (const PasteboardItem& item : items) {
    s.items.push_back(item);
    s.record(PasteboardEvent::Kind::write, actor, "", item.stringForType());
  }
  return true;
}

std::optional<std::string> SimPasteboard::readString(const std::string& type, const std::string& actor) {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  std::optional<std::string> text = s.string(type);
  s.record(PasteboardEvent::Kind::read, actor, type, text);
  return text;
}

std::vector<PasteboardItem> SimPasteboard::readItems(const std::string& actor) {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<PasteboardItem> result;
  result.reserve(s.items.size());
  for (const PasteboardItem& item : s.items) result.push_back(s.readable(item));
  s.record(PasteboardEvent::Kind::read, actor, "", std::nullopt);
  return result;
}

void SimPasteboard::copyStringAsApp(const std::string& text, const std::string& bundleIdentifier) {
  clear(bundleIdentifier);
  setString(text, platform::kPasteboardTypeString, bundleIdentifier);
}

std::optional<std::string> SimPasteboard::paste(const std::string& destination) {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  std::optional<std::string> text = s.string(platform::kPasteboardTypeString);
  s.record(PasteboardEvent::Kind::paste, destination, platform::kPasteboardTypeString, text);
  return text;
}

void SimPasteboard::setUnreadableTypes(std::set<std::string> types) {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  s.unreadable = std::move(types);
}

std::optional<std::string> SimPasteboard::currentString() {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  return s.string(platform::kPasteboardTypeString);
}

std::vector<PasteboardItem> SimPasteboard::currentItems() {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  return s.items;
}

std::vector<PasteboardEvent> SimPasteboard::events() {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  return s.log;
}

std::vector<PasteboardEvent> SimPasteboard::events(PasteboardEvent::Kind kind) {
  std::vector<PasteboardEvent> result;
  for (PasteboardEvent& event : events()) {
    if (event.kind == kind) result.push_back(std::move(event));
  }
  return result;
}

void SimPasteboard::reset() {
  PasteboardState& s = state();
  std::lock_guard lock(s.mutex);
  s.items.clear();
  s.changeCount = 0;
  s.unreadable.clear();
  s.log.clear();
}

}  // namespace tavik::sim
