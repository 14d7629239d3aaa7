// `WriteGuard`: what a turn read of the place its text goes, and the one check that every write into another
// application passes at the moment it is due: a Command-V (a paste at the caret, a select-all or a selected
// range then paste), an Accessibility value write. The text lands only where the user asked and replaces only
// what the user chose to replace:
//   - never into a password field other than the one the user started in;
//   - only while the application the text is for is in front, and, for a write bound to a field (an edit),
//     only while that field holds the focus; keys for a target that is not a chat input only while some
//     element holds the focus (with nothing focused they would reach no field);
//   - what the write replaces (the focused element's selection for keys, the given range for a value write)
//     must be what the turn read there: for a dictation nothing (a caret, wherever the user moved it) or the
//     selection it saw, the same range holding the same text; for an edit exactly the range it sent, still
//     holding exactly the text it sent. A field that does not say where its selection is (no
//     "AXSelectedTextRange") is judged by what it does say: its selected text against the one the turn read
//     (none for a caret); over a selection, also its whole value against the one read then, where that text
//     stands only once (so the selection can stand nowhere else). Where it says nothing of its selection
//     either, a dictation the turn read at a caret goes as it always did (nothing there tells a selection
//     from a caret, and the paste check looks again afterwards); one that read a selection, and every edit,
//     is refused: what it would replace cannot be confirmed;
//   - the guide's practice field (our own view, `ownView`) is held to the same: it must be the live target,
//     and what the text replaces there is what the turn read of it.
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
#include "context/own_text_view_access.h"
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
  quit,
  noField
};
// "written", "secure-field", "focus-moved", "selection-changed", "field-changed", "pasteboard-changed",
// "unavailable", "quit", "no-field" (nothing held the focus: keys would have reached no field).
const char* writeResultName(WriteResult result);

// How a write went, and the element that took it: the focused element its Command-V went to, or the field
// its value was written into (none when nothing was written).
struct WriteOutcome {
  WriteResult result = WriteResult::written;
  std::optional<platform::AXElement> into;
  // The selection its Command-V pasted over, as the check read it right before (where the text went in that
  // field, wherever the user moves the caret afterwards); none when unknown.
  std::optional<platform::TextRange> over;
  // That field's value read as the keys went out, when it could be read (no password field).
  std::optional<std::string> valueAtKeys;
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
    // Where the field did not say where the selection stood: the selection and the field's whole value as
    // read then (`InputContext::unplacedSelection`).
    std::optional<InputContext::UnplacedSelection> unplaced = std::nullopt;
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
  // Whether keys need an element holding the focus: every target but a chat input (whose window may take
  // them with nothing focused, after the click that precedes its paste).
  bool focusRequired = false;
  // The guide's practice field as the turn read it (its selection and its whole text), when the write goes
  // there instead of into another application.
  struct OwnView {
    Utf16Range selection;
    std::string text;
  };
  std::optional<OwnView> ownView;

  // A dictation's: into the focused field of the target's application, at its caret or over the selection
  // the target showed when it was read (`startField`: the password field the user started in, if any).
  static WriteGuard atCaret(const InputContext& target, std::optional<platform::AXElement> startField);
  // An edit's: exactly `range` of `field`, which must hold `expected` there (and nothing else, when
  // `wholeValue`).
  static WriteGuard exactly(const platform::AXElement& field, platform::TextRange range, std::string expected,
                            bool wholeValue);

  // The guide's practice field's: what the turn read of it (`read`: none when it was not the live target then,
  // which leaves only a caret to write at). A dictation inserts at a caret or over the selection read; an
  // edit replaces only what it read (the selection, or the whole draft: then the selection does not matter),
  // which must still hold the text read.
  static WriteGuard inOwnView(std::optional<OwnView> read, PreparedTextDelivery delivery);
  // The practice field as it stands, when it is the live target.
  static std::optional<OwnView> readOwnView();

  // The check, against the frontmost application's focused element now (the practice field, for `ownView`). `range`: the range a value write
  // replaces; none: the write replaces the focused element's selection (keys). `focusedNow`, when given,
  // receives the element the check found focused (the one keys sent now would reach); `selectedNow` the
  // selection it read there (the one keys would replace), when it could, or where a selection it confirmed in
  // a field that gives no range stands.
  WriteResult check(std::optional<platform::TextRange> range = std::nullopt,
                    std::optional<platform::AXElement>* focusedNow = nullptr,
                    std::optional<platform::TextRange>* selectedNow = nullptr) const;

 private:
  // The keys' check where the focused field does not say where its selection is; `placed` receives where a
  // selection it confirmed stands in the field's value.
  WriteResult withoutRange(const platform::AXElement& focused,
                           std::optional<platform::TextRange>* placed) const;
  WriteResult checkOwnView() const;
};

}  // namespace tavik
