#include "platform/pasteboard.h"

#include <algorithm>

#include "platform/machine.h"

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

// The general pasteboard is the machine's; this class is our application's side of it. Without one it is an
// empty pasteboard that refuses writes.
Pasteboard& Pasteboard::general() {
  static Pasteboard instance;
  return instance;
}

namespace {

std::shared_ptr<PasteboardBackend> backend() {
  return machineBackend(&Machine::pasteboard);
}

}  // namespace

int64_t Pasteboard::changeCount() const {
  auto pasteboard = backend();
  return pasteboard ? pasteboard->changeCount() : 0;
}

int64_t Pasteboard::clearContents() {
  auto pasteboard = backend();
  return pasteboard ? pasteboard->clearContents() : 0;
}

bool Pasteboard::setString(const std::string& text, const std::string& type) {
  auto pasteboard = backend();
  return pasteboard && pasteboard->setString(text, type);
}

bool Pasteboard::copyPlainText(const std::string& text) {
  const int64_t ours = clearContents();
  if (!setString(text, kPasteboardTypeString)) return false;
  // Read back while the pasteboard is still ours. Another application that cleared it since (its change count
  // moved on) copied after us: ours was taken, and what it put there is its own copy, not our failure.
  return changeCount() != ours || stringForType(kPasteboardTypeString) == text;
}

bool Pasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
  auto pasteboard = backend();
  return pasteboard && pasteboard->writeObjects(items);
}

std::optional<std::string> Pasteboard::stringForType(const std::string& type) const {
  auto pasteboard = backend();
  return pasteboard ? pasteboard->stringForType(type) : std::nullopt;
}

std::vector<PasteboardItem> Pasteboard::pasteboardItems() const {
  auto pasteboard = backend();
  return pasteboard ? pasteboard->pasteboardItems() : std::vector<PasteboardItem>{};
}

}  // namespace tavik::platform
