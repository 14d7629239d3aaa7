// The simulated Mac's Accessibility: per application a tree of elements that other processes read and write,
// text fields that edit like real ones, applications that hang, and the process trust flag.
//
// Elements. Each application has an application element (id 0) whose children are its windows. An element
// has a role and subrole, plain attributes (title, value, description, help, placeholder, selected text and
// range, ...), a set of settable attributes, an optional frame (Accessibility coordinates: top-left origin),
// children (read as "AXChildren", and as "AXVisibleChildren" when the element offers that list) and contents
// ("AXContents"). "AXParent", "AXWindow", "AXPosition" and "AXSize" follow from the tree; the application
// element answers "AXFocusedUIElement", "AXFocusedWindow", "AXMainWindow" and "AXWindows" from the focus. An
// attribute the element lacks fails with attributeUnsupported; an element of an application that quit with
// invalidUIElement; everything fails with apiDisabled while the process is not trusted.
//
// Text fields. A field element keeps its value and selection (UTF-16 units) and edits like a field: typed
// text replaces the selection, Command-A selects all, Command-V pastes the pasteboard's plain text, Delete
// removes the selection or the character before the caret, Return inserts a line break or, in a chat input,
// sends the text (recorded as a commit) and clears the field. `editFocusedField` is the entry point the
// keyboard's event routing calls for the focused element of the frontmost application. "AXBoundsForRange" of
// a field lays its text out in a fixed grid (8 pt per UTF-16 unit, 18 pt lines, 4 pt inset, wrapping at the
// frame's width). A click on a field focuses it and puts the caret on that grid.
//
// Hangs. An application (or one element) can answer slowly or not at all: a message to it then waits in
// virtual time for the answer or for the messaging time-out of the reference it is sent through, whichever
// comes first, and fails with cannotComplete on time-out. A reference with no time-out of its own waits the
// system-wide default (`platform::kAXDefaultMessagingTimeout`), as a real Mac does. A hung target that a
// test releases (`setHung(..., false)`, from work scheduled on another queue or run by the wait) answers the
// callers waiting on it at that moment.
//
// Thread: any (one lock, never held while a message waits). Part of the simulated Mac
// (sim::Mac::accessibility()); the system's code never includes this header.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/applications.h"
#include "platform/sim/pasteboard.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

enum class FieldKind { none, plain, chat };
// How "AXBoundsForRange" answers: from the text grid, never, or for non-empty ranges only.
enum class BoundsMode { layout, none, noEmptyRange };

struct ElementSpec {
  std::string role;
  std::string subrole;
  // Plain attributes ("AXTitle", "AXValue", "AXDescription", "AXSelectedTextRange", ...). A field keeps its
  // "AXValue" and "AXSelectedTextRange" itself and derives "AXSelectedText".
  std::map<std::string, platform::AXValue> attributes;
  // nullopt: a field's value, selected range and selected text are settable, nothing else is.
  std::optional<std::set<std::string>> settable;
  std::optional<platform::Rect> frame;
  FieldKind field = FieldKind::none;
  bool offersVisibleChildren = false;
  BoundsMode bounds = BoundsMode::layout;
  // Attributes that fail with attributeUnsupported although the tree could answer them.
  std::set<std::string> unsupported;
  // A field whose value writes report success and change nothing (a web field whose page keeps its own
  // copy of the text); keys still edit it.
  bool ignoresValueWrites = false;
  // A field that drops what Command-V would paste (a page that swallows the key): the key is taken, nothing
  // is pasted, the pasteboard records no paste.
  bool dropsPastes = false;
};

enum class FieldAction { typeText, selectAll, paste, deleteBackward, returnKey };

struct FieldCommit {
  int32_t pid = 0;
  uint64_t element = 0;
  std::string text;
  double time = 0;  // virtual seconds
};

class Accessibility : public platform::AccessibilityBackend {
 public:
  Accessibility(std::shared_ptr<const VirtualTime> clock, std::shared_ptr<Applications> applications,
                std::shared_ptr<Pasteboard> pasteboard);
  ~Accessibility() override;

  void setTrusted(bool trusted);

  // Adds an element under `parent` (0: a top-level element of the application, normally a window) as a
  // child or as content; returns its id (0 when the parent does not exist).
  uint64_t addElement(int32_t pid, uint64_t parent, ElementSpec spec, bool asContent = false);
  void setAttribute(int32_t pid, uint64_t element, const std::string& name, platform::AXValue value);
  void removeAttribute(int32_t pid, uint64_t element, const std::string& name);
  // Attributes of the application element that fail with attributeUnsupported.
  void setApplicationUnsupported(int32_t pid, std::set<std::string> attributes);
  // The keyboard focus of the application (0: none); the focused window follows it unless one is chosen.
  void focus(int32_t pid, uint64_t element);
  void setFocusedWindow(int32_t pid, std::optional<uint64_t> window);
  std::optional<uint64_t> focusedElement(int32_t pid);

  // Every message to the application (element 0) or to one element takes `seconds` of virtual time;
  // infinity: it never answers.
  void setResponseDelay(int32_t pid, double seconds, uint64_t element = 0);
  void setHung(int32_t pid, bool hung, uint64_t element = 0);

  // Key input into the application's focused element; false when it is not a field (the key does nothing).
  bool editFocusedField(int32_t pid, FieldAction action, const std::string& text = "");
  // A click at `at` (Accessibility coordinates) on the element: a field takes the focus and, when its text
  // is laid out, the caret at the character boundary nearest the point; false when it is not a field.
  bool clickField(int32_t pid, uint64_t element, platform::Point at);
  bool edit(int32_t pid, uint64_t element, FieldAction action, const std::string& text = "");
  std::optional<std::string> fieldValue(int32_t pid, uint64_t element);
  std::optional<platform::TextRange> fieldSelection(int32_t pid, uint64_t element);
  std::vector<FieldCommit> commits();
  // Messages answered or timed out since the Mac started.
  int64_t messageCount();

  // The platform's side.
  bool isProcessTrusted() override;
  platform::Expected<platform::AXValue> copyAttributeValue(const platform::AXElement& element,
                                                           const std::string& attribute) override;
  platform::Expected<platform::AXValue> copyParameterizedAttributeValue(
      const platform::AXElement& element, const std::string& attribute,
      const platform::AXValue& parameter) override;
  platform::Expected<bool> isAttributeSettable(const platform::AXElement& element,
                                               const std::string& attribute) override;
  platform::Expected<void> setAttributeValue(const platform::AXElement& element, const std::string& attribute,
                                             const platform::AXValue& value) override;
  platform::Expected<platform::AXElement> elementAtPosition(const platform::AXElement& application, float x,
                                                            float y) override;

 private:
  struct State;
  // Tells the desktop's watchers (under our lock: they only note it).
  void changed();
  // Waits as the target would make the caller wait; false when the reference's time-out ran out first.
  bool answers(const platform::AXElement& element);

  const std::shared_ptr<const VirtualTime> clock_;
  const std::shared_ptr<Applications> applications_;
  const std::shared_ptr<Pasteboard> pasteboard_;
  const std::unique_ptr<State> state_;
};

}  // namespace tavik::sim
