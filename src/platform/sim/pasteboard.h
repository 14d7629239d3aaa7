// The simulated Mac's general pasteboard and its scripting side.
//
// Holds the items, the change count and an ordered log of everything done to the pasteboard (clears, writes,
// reads and pastes into fields), each with the virtual time it happened at (0 in real
// time) and who did it: `kOwnApp` for our application (platform::Pasteboard), otherwise the bundle identifier
// a test passes when it plays another application. A test can make data of some types unreadable, as when
// another application promised data it can no longer produce.
//
// Thread: any (one lock). Part of the simulated Mac (sim::Mac::pasteboard()); the system's code never
// includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pasteboard.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct PasteboardEvent {
  enum class Kind { clear, write, read, paste };
  Kind kind = Kind::clear;
  std::string actor;  // kOwnApp, another app's bundle identifier, or the paste's destination
  std::string type;   // for write/read/paste of one type; empty for clears and whole-item operations
  std::optional<std::string> text;  // what was written, read or pasted (nullopt when nothing was there)
  int64_t changeCount = 0;          // the change count after the operation
  double time = 0;                  // virtual seconds
};

class Pasteboard : public platform::PasteboardBackend {
 public:
  static constexpr const char* kOwnApp = "self";

  explicit Pasteboard(std::shared_ptr<const VirtualTime> clock);
  ~Pasteboard() override;

  // The pasteboard's operations, for any actor.
  int64_t clear(const std::string& actor);
  bool setString(const std::string& text, const std::string& type, const std::string& actor);
  bool write(const std::vector<platform::PasteboardItem>& items, const std::string& actor);
  std::optional<std::string> readString(const std::string& type, const std::string& actor);
  std::vector<platform::PasteboardItem> readItems(const std::string& actor);

  // Another application copies a text: clear, then the string as plain text.
  void copyStringAsApp(const std::string& text, const std::string& bundleIdentifier);
  // A Command-V into a field: reads the plain text and records it as a paste into `destination`.
  std::optional<std::string> paste(const std::string& destination);

  // Data of these types reads as unreadable from now on (empty set: every type readable again).
  void setUnreadableTypes(std::set<std::string> types);
  // Our application's writes are refused from now on (false: taken again): they answer false and leave the
  // pasteboard as it was, as a pasteboard that another process holds may.
  void setRefusesOwnWrites(bool refuses);
  // Runs `then` once, right after our application's next write was taken (outside the pasteboard's lock): as
  // another application that copies in the moment after ours.
  void afterNextOwnWrite(std::function<void()> then);

  // Inspection without recording a read.
  std::optional<std::string> currentString();
  std::vector<platform::PasteboardItem> currentItems();
  std::vector<PasteboardEvent> events();
  std::vector<PasteboardEvent> events(PasteboardEvent::Kind kind);

  // The platform's side: our application's operations (platform::Pasteboard), recorded as `kOwnApp`'s.
  int64_t changeCount() override;
  int64_t clearContents() override { return clear(kOwnApp); }
  bool setString(const std::string& text, const std::string& type) override {
    return setString(text, type, kOwnApp);
  }
  bool writeObjects(const std::vector<platform::PasteboardItem>& items) override {
    return write(items, kOwnApp);
  }
  std::optional<std::string> stringForType(const std::string& type) override {
    return readString(type, kOwnApp);
  }
  std::vector<platform::PasteboardItem> pasteboardItems() override { return readItems(kOwnApp); }

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace tavik::sim
