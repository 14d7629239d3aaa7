// The simulated Mac's general pasteboard and its scripting side.
//
// Holds the items, the change count and an ordered log of everything done to the pasteboard (clears, writes,
// reads and pastes into fields), each with the virtual time it happened at (sim::elapsed(); 0 outside virtual
// time) and who did it: `kOwnApp` for our application (platform::Pasteboard), otherwise the bundle identifier a
// test passes when it plays another application. A test can make data of some types unreadable, as when another
// application promised data it can no longer produce.
//
// Thread: any (one lock). Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace tavik::sim {

struct PasteboardEvent {
  enum class Kind { clear, write, read, paste };
  Kind kind = Kind::clear;
  std::string actor;            // kOwnApp, another app's bundle identifier, or the paste's destination
  std::string type;             // for write/read/paste of one type; empty for clears and whole-item operations
  std::optional<std::string> text;  // what was written, read or pasted (nullopt when nothing was there)
  int64_t changeCount = 0;      // the change count after the operation
  double time = 0;              // virtual seconds
};

class SimPasteboard {
 public:
  static constexpr const char* kOwnApp = "self";

  // The operations behind platform::Pasteboard, for any actor.
  static int64_t changeCount();
  static int64_t clear(const std::string& actor);
  static bool setString(const std::string& text, const std::string& type, const std::string& actor);
  static bool write(const std::vector<platform::PasteboardItem>& items, const std::string& actor);
  static std::optional<std::string> readString(const std::string& type, const std::string& actor);
  static std::vector<platform::PasteboardItem> readItems(const std::string& actor);

  // Another application copies a text: clear, then the string as plain text.
  static void copyStringAsApp(const std::string& text, const std::string& bundleIdentifier);
  // A Command-V into a field: reads the plain text and records it as a paste into `destination`.
  static std::optional<std::string> paste(const std::string& destination);

  // Data of these types reads as unreadable from now on (empty set: every type readable again).
  static void setUnreadableTypes(std::set<std::string> types);

  // Inspection without recording a read.
  static std::optional<std::string> currentString();
  static std::vector<platform::PasteboardItem> currentItems();
  static std::vector<PasteboardEvent> events();
  static std::vector<PasteboardEvent> events(PasteboardEvent::Kind kind);

  // Empty pasteboard, change count 0, empty log, every type readable.
  static void reset();
};

// Resets the pasteboard when constructed and when destroyed.
class ScopedPasteboard {
 public:
  ScopedPasteboard() { SimPasteboard::reset(); }
  ~ScopedPasteboard() { SimPasteboard::reset(); }
  ScopedPasteboard(const ScopedPasteboard&) = delete;
  ScopedPasteboard& operator=(const ScopedPasteboard&) = delete;
};

}  // namespace tavik::sim
