#include "platform/pasteboard.h"

#include <algorithm>

#include "platform/sim/sim_pasteboard.h"

namespace tavik::platform {

void PasteboardItem::setData(const std::string& type, std::string data) {
  for (auto& entry : entries_) {
    if (entry.first == type) {
      entry.second = std::move(data);
      return;
    }
  }
  entries_.emplace_back(type, std::move(data));
}

void PasteboardItem::addUnreadableType(const std::string& type) {
  for (auto& entry : entries_) {
    if (entry.first == type) {
      entry.second.reset();
      return;
    }
  }
  entries_.emplace_back(type, std::nullopt);
}

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> result;
  result.reserve(entries_.size());
  for (const auto& entry : entries_) result.push_back(entry.first);
  return result;
}

std::optional<std::string> PasteboardItem::dataForType(const std::string& type) const {
  for (const auto& entry : entries_) {
    if (entry.first == type) return entry.second;
  }
  return std::nullopt;
}

// The general pasteboard is the simulated Mac's; this class is its system-facing side, and our own writes and
// reads are recorded there as the app's.
Pasteboard& Pasteboard::general() {
  static Pasteboard instance;
  return instance;
}

int64_t Pasteboard::changeCount() const { return sim::SimPasteboard::changeCount(); }

int64_t Pasteboard::clearContents() { return sim::SimPasteboard::clear(sim::SimPasteboard::kOwnApp); }

bool Pasteboard::setString(const std::string& text, const std::string& type) {
  return sim::SimPasteboard::setString(text, type, sim::SimPasteboard::kOwnApp);
}

bool Pasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
  return sim::SimPasteboard::write(items, sim::SimPasteboard::kOwnApp);
}

std::optional<std::string> Pasteboard::stringForType(const std::string& type) const {
  return sim::SimPasteboard::readString(type, sim::SimPasteboard::kOwnApp);
}

std::vector<PasteboardItem> Pasteboard::pasteboardItems() const {
  return sim::SimPasteboard::readItems(sim::SimPasteboard::kOwnApp);
}

}  // namespace tavik::platform
