// `WriteGuard`: what a turn read of the place its text goes, and the one check that every write into another
// application passes at the moment it is due: a Command-V (a paste at the caret, a select-all or a selected
// range then paste), an Accessibility value write. The text lands only where the user asked and replaces only
// what the user chose to replace:
//   - never into a password field other than the one the user started in;
//   - only while the application the text is for is in front, and, for a write bound to a field (an edit),
//     only while that field holds the focus;
//   - what the write replaces (the focused element's selection for keys, the given range for a value write)
//     must be what the turn read there: for a dictation nothing (a caret, wherever the user moved it) or the
//     selection it saw, the same range holding the same text; for an edit exactly the range it sent, still
//     holding exactly the text it sent.
// The focus, the selection and the value may change at any moment before the write (while the turn
// processes, while the target comes forward or is clicked, between Command-A and Command-V), so the check is
// made again right before each step that sends keys or sets a value, never earlier on its behalf.
//
// Every message is bounded by the context collector's messaging time-out; a target that does not answer
// counts as a password field, so it never takes text. A password field's text is never read.
//
// Thread: any; no state.
#pragma once

#include <optional>
#include <string>

#include "context/input_context.h"
#include "platform/accessibility.h"

namespace tavik {

// How a write went: it reached the target, or why nothing of it did (`unavailable`: the target could not be
// read or written at all; `pasteboardChanged`: someone wrote the pasteboard between our write and the
// Command-V, which would have pasted theirs; `quit`: the application ended before the write was due).
enum class WriteResult {
  written,
  secureField,
  focusMoved,
  selectionChanged,
  fieldChanged,
  pasteboardChanged,
  unavailable,
  quit
};
// "written", "secure-field", "focus-moved", "selection-changed", "field-changed", "pasteboard-changed",
// "unavailable", "quit".
const char* writeResultName(WriteResult result);

// How a write went, and the element that took it: the focused element its Command-V went to, or the field
// its value was written into (none when nothing was written).
struct WriteOutcome {
  WriteResult result = WriteResult::written;
  std::optional<platform::AXElement> into;
  // Reads as its result, for callers that only ask how it went.
  operator WriteResult() const { return result; }  // NOLINT(google-explicit-constructor)
};

struct WriteGuard {
  // The text a write may replace, as the turn read it.
  struct Replaced {
    std::optional<platform::AXElement> in;     // the element it was read in, when known
    std::optional<platform::TextRange> range;  // where (UTF-16 units), when known
    std::string text;                          // what stood there
    bool exact =
        false;  // compared byte for byte (an edit's); else as a context keeps a selection (trimmed, cut)
    bool wholeValue = false;  // the range was the field's whole value, which must still be just that
  };

  // The password field the user started the turn in, when they did: the only one text may go into.
  std::optional<platform::AXElement> secureField;
  // The application the text is for (its bundle identifier); empty: whichever is in front.
  std::string bundleIdentifier;
  // The field the write is bound to; none: whichever element of that application holds the focus.
  std::optional<platform::AXElement> field;
  // What the write may replace; none: nothing the user selected.
  std::optional<Replaced> replaces;
  // Whether an empty selection (a caret) may take the text: a dictation inserts at the caret; an edit only
  // ever replaces `replaces`.
  bool caretAllowed = true;

  // A dictation's: into the focused field of the target's application, at its caret or over the selection
  // the target showed when it was read (`startField`: the password field the user started in, if any).
  static WriteGuard atCaret(const InputContext& target, std::optional<platform::AXElement> startField);
  // An edit's: exactly `range` of `field`, which must hold `expected` there (and nothing else, when
  // `wholeValue`).
  static WriteGuard exactly(const platform::AXElement& field, platform::TextRange range, std::string expected,
                            bool wholeValue);

  // The check, against the frontmost application's focused element now. `range`: the range a value write
  // replaces; none: the write replaces the focused element's selection (keys). `focusedNow`, when given,
  // receives the element the check found focused (the one keys sent now would reach).
  WriteResult check(std::optional<platform::TextRange> range = std::nullopt,
                    std::optional<platform::AXElement>* focusedNow = nullptr) const;
};

}  // namespace tavik
