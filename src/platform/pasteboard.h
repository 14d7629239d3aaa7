// The general pasteboard: items with typed data, string read and write, and a change count.
//
// Like the platform's pasteboard, it holds an ordered list of items; each item holds data for an ordered list
// of types (uniform type identifiers such as "public.utf8-plain-text"). Every `clearContents` raises the
// change count, so a reader can tell whether anyone wrote since it looked. Data of a type may be unreadable
// (a promised file that is gone): the item still lists the type and `dataForType` answers nullopt.
//
// The pasteboard is the installed machine's (platform/machine.h): on this machine the simulated Mac's, where
// tests play the other applications and read back what was written and pasted; without a machine it is empty
// and refuses writes. Thread: any (the state is behind one lock), though
// the system's code uses it from the main thread. Failures: reads answer nullopt, writes answer false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::platform {

// The plain-text type (the platform's string type).
inline constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";

// One item: data per type, in the order the types were added. Data is bytes held in a std::string.
class PasteboardItem {
 public:
  // Sets the data of `type`, replacing earlier data of the same type in place (its position is kept).
  void setData(const std::string& type, std::string data);
  void setString(const std::string& text, const std::string& type = kPasteboardTypeString) {
    setData(type, text);
  }
  // Lists `type` without readable data (as read from a pasteboard whose data could not be produced).
  void addUnreadableType(const std::string& type);

  std::vector<std::string> types() const;
  std::optional<std::string> dataForType(const std::string& type) const;
  std::optional<std::string> stringForType(const std::string& type = kPasteboardTypeString) const {
    return dataForType(type);
  }
  bool empty() const { return entries_.empty(); }
  bool operator==(const PasteboardItem&) const = default;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

class Pasteboard {
 public:
  static Pasteboard& general();

  int64_t changeCount() const;
  // Removes every item and raises the change count; returns the new change count.
  int64_t clearContents();
  // Puts `text` for `type` on the first item (creating it when the pasteboard is empty). Call `clearContents`
  // first to replace what is there, as the platform requires.
  bool setString(const std::string& text, const std::string& type = kPasteboardTypeString);
  // Appends the items in order; false (and nothing written) when `items` is empty.
  bool writeObjects(const std::vector<PasteboardItem>& items);
  // The string of `type` on the first item that lists it; nullopt when none does or its data is unreadable.
  std::optional<std::string> stringForType(const std::string& type = kPasteboardTypeString) const;
  // A copy of every item in pasteboard order, with unreadable data left out (the type is still listed).
  std::vector<PasteboardItem> pasteboardItems() const;

  // A copy the user asked for (a copy button, a menu's copy, Command-C): clears, puts `text` as plain text,
  // and answers true only when the pasteboard took it and reads it back (or another application cleared it
  // after our write: ours was taken). What tells the user "已复制" asks this, so a refused write is never
  // reported as copied.
  bool copyPlainText(const std::string& text);

 private:
  Pasteboard() = default;
};

}  // namespace tavik::platform
