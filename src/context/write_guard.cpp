#include "context/write_guard.h"

#include "base/text.h"
#include "context/context_collector.h"
#include "platform/applications.h"

namespace tavik {

using platform::AXElement;
using platform::TextRange;

namespace {

// A selected text as a context keeps it (InputContext::selectedText): trimmed, its first 1200 characters.
std::string asContextKeepsIt(const std::string& text) {
  return text::prefixGraphemes(text::trim(text), 1200);
}

}  // namespace

const char* writeResultName(WriteResult result) {
  switch (result) {
    case WriteResult::written:
      return "written";
    case WriteResult::secureField:
      return "secure-field";
    case WriteResult::focusMoved:
      return "focus-moved";
    case WriteResult::selectionChanged:
      return "selection-changed";
    case WriteResult::fieldChanged:
      return "field-changed";
    case WriteResult::pasteboardChanged:
      return "pasteboard-changed";
    case WriteResult::unavailable:
      return "unavailable";
    case WriteResult::quit:
      return "quit";
  }
  return "written";
}

WriteGuard WriteGuard::atCaret(const InputContext& target, std::optional<AXElement> startField) {
  WriteGuard guard;
  guard.secureField = std::move(startField);
  guard.bundleIdentifier = target.bundleIdentifier;
  // A selection of blanks only (spaces, a line break) is a selection too: the context keeps its text trimmed
  // to nothing, its range says it was there.
  const bool selected = target.selectedRange && target.selectedRange->length > 0;
  if (selected || !text::trim(target.selectedText).empty()) {
    guard.replaces = Replaced{target.focusedElement, target.selectedRange, target.selectedText};
  }
  return guard;
}

WriteGuard WriteGuard::exactly(const AXElement& field, TextRange range, std::string expected,
                               bool wholeValue) {
  WriteGuard guard;
  guard.field = field;
  guard.replaces = Replaced{field, range, std::move(expected), true, wholeValue};
  guard.caretAllowed = false;
  return guard;
}

WriteResult WriteGuard::check(std::optional<TextRange> range, std::optional<AXElement>* focusedNow) const {
  const std::string bundle = text::trim(bundleIdentifier);
  std::optional<platform::RunningApplication> front = platform::apps::frontmostApplication();
  if (!bundle.empty() && (!front || front->bundleIdentifier != bundle)) return WriteResult::focusMoved;
  std::optional<AXElement> focused;
  if (front) {
    const AXElement application = AXElement::application(front->pid);
    application.setMessagingTimeout(ContextCollector::kMessagingTimeout);
    auto answer = platform::ax::copyAttributeValue(application, "AXFocusedUIElement");
    // An application that does not say where its focus is might have it in a password field: it takes no
    // text. (One that answers that nothing is focused takes keys nowhere, as a chat window may.)
    if (!answer && platform::axErrorCode(answer.error()) == platform::AXErrorCode::cannotComplete)
      return WriteResult::unavailable;
    if (const AXElement* element = answer ? std::get_if<AXElement>(&*answer) : nullptr) {
      element->setMessagingTimeout(ContextCollector::kMessagingTimeout);
      focused = *element;
    }
  }
  if (focusedNow) *focusedNow = focused;
  // A field that no longer answers cannot be confirmed: nothing is written into it.
  if (field && !focused) return WriteResult::unavailable;
  if (field && !(*focused == *field)) return WriteResult::focusMoved;
  // Nothing has the focus: keys reach no field, and there is nothing to replace.
  if (!focused) return range ? WriteResult::focusMoved : WriteResult::written;
  if (ContextCollector::isSecureTextElement(*focused)) {
    return secureField && *focused == *secureField ? WriteResult::written : WriteResult::secureField;
  }

  // What the write would replace now: the given range, or the selection Command-V pastes over.
  const WriteResult mismatch = range ? WriteResult::fieldChanged : WriteResult::selectionChanged;
  std::optional<TextRange> span = range ? range : ContextCollector::selectedTextRange(*focused);
  if (!span)
    return caretAllowed ? WriteResult::written : mismatch;  // a dictation cannot tell: as it always did
  if (span->length == 0 && caretAllowed) return WriteResult::written;
  if (!replaces) return mismatch;
  if (replaces->in && !(*replaces->in == *focused)) return mismatch;
  if (replaces->range && *replaces->range != *span) return mismatch;
  std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", *focused);
  if (!value) return mismatch;
  const auto units = static_cast<int64_t>(text::utf16Length(*value));
  if (span->location < 0 || span->length < 0 || span->location + span->length > units) return mismatch;
  if (replaces->wholeValue && (span->location != 0 || span->length != units)) return mismatch;
  const std::string there =
      text::utf16Substring(*value, static_cast<size_t>(span->location), static_cast<size_t>(span->length));
  const bool same =
      replaces->exact ? there == replaces->text : !there.empty() && asContextKeepsIt(there) == replaces->text;
  return same ? WriteResult::written : mismatch;
}

}  // namespace tavik
