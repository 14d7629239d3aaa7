#include "context/write_guard.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/text.h"
#include "context/context_collector.h"
#include "context/paste_verification.h"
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
    case WriteResult::noField:
      return "no-field";
  }
  return "written";
}

WriteGuard WriteGuard::atCaret(const InputContext& target, std::optional<AXElement> startField) {
  WriteGuard guard;
  guard.secureField = std::move(startField);
  guard.bundleIdentifier = target.bundleIdentifier;
  // A selection of blanks only (spaces, a line break) is a selection too: the context keeps its text trimmed
  // to nothing, its range says it was there.
  // Where the field does not say where its selection is, the selection as read (blanks too) stands for it.
  const bool selected = (target.selectedRange && target.selectedRange->length > 0) ||
                        !text::trim(target.selectedText).empty() || target.unplacedSelection;
  if (selected) {
    guard.replaces = Replaced{target.focusedElement, target.selectedRange, target.selectedText};
    guard.replaces->unplaced = target.unplacedSelection;
  }
  // A chat input's window may take keys with nothing focused; every other target needs a focused element.
  static constexpr std::string_view kChatReasons[] = {"wechat-chat", "work-chat", "claude-ai-chat",
                                                      "codex-ai-chat"};
  const std::string reason = text::lowercase(target.pasteTargetReason().value_or(""));
  const bool chat =
      std::find(std::begin(kChatReasons), std::end(kChatReasons), reason) != std::end(kChatReasons) ||
      isChatTargetBundleIdentifier(target.bundleIdentifier);
  guard.focusRequired = !chat;
  return guard;
}

WriteGuard WriteGuard::inOwnView(std::optional<OwnView> read, PreparedTextDelivery delivery) {
  WriteGuard guard;
  guard.caretAllowed = delivery == PreparedTextDelivery::insertAtCursor;
  const bool wholeDraft = delivery == PreparedTextDelivery::replaceAllDraft;
  // Nothing read (the field was not the live target then): only a caret takes the text.
  if (read) guard.replaces = Replaced{std::nullopt, std::nullopt, read->text, true, wholeDraft};
  guard.ownView = read ? std::move(*read) : OwnView{};
  return guard;
}

std::optional<WriteGuard::OwnView> WriteGuard::readOwnView() {
  std::shared_ptr<OwnTextView> view = livePracticeTextView();
  if (!view) return std::nullopt;
  return OwnView{view->selectedRange(), view->string()};
}

WriteGuard WriteGuard::exactly(const AXElement& field, TextRange range, std::string expected,
                               bool wholeValue) {
  WriteGuard guard;
  guard.field = field;
  guard.replaces = Replaced{field, range, std::move(expected), true, wholeValue};
  guard.caretAllowed = false;
  return guard;
}

WriteResult WriteGuard::check(std::optional<TextRange> range, std::optional<AXElement>* focusedNow,
                              std::optional<TextRange>* selectedNow) const {
  if (ownView) return checkOwnView();
  const std::string bundle = text::trim(bundleIdentifier);
  std::optional<platform::RunningApplication> front = platform::apps::frontmostApplication();
  if (!bundle.empty() && (!front || front->bundleIdentifier != bundle)) return WriteResult::focusMoved;
  std::optional<AXElement> focused;
  bool saysNothingFocused = false;  // the application answered that no element holds its focus
  if (front) {
    const AXElement application = AXElement::application(front->pid);
    application.setMessagingTimeout(ContextCollector::kMessagingTimeout);
    auto answer = platform::ax::copyAttributeValue(application, "AXFocusedUIElement");
    // An application that does not say where its focus is might have it in a password field: it takes no
    // text. (One that answers that nothing is focused takes keys nowhere, as a chat window may.)
    if (!answer && platform::axErrorCode(answer.error()) == platform::AXErrorCode::cannotComplete)
      return WriteResult::unavailable;
    saysNothingFocused = !answer && platform::axErrorCode(answer.error()) == platform::AXErrorCode::noValue;
    if (const AXElement* element = answer ? std::get_if<AXElement>(&*answer) : nullptr) {
      element->setMessagingTimeout(ContextCollector::kMessagingTimeout);
      focused = *element;
    }
  }
  if (focusedNow) *focusedNow = focused;
  // A field that no longer answers cannot be confirmed: nothing is written into it.
  if (field && !focused) return WriteResult::unavailable;
  if (field && !(*focused == *field)) return WriteResult::focusMoved;
  // Nothing has the focus: keys reach no field (a chat input's window aside), and there is nothing to
  // replace. (An application that cannot say where its focus is, without Accessibility trust or without the
  // attribute, is taken at its word no more than before: its keys go as they always did.)
  if (!focused) {
    if (range) return WriteResult::focusMoved;
    return focusRequired && saysNothingFocused ? WriteResult::noField : WriteResult::written;
  }
  if (ContextCollector::isSecureTextElement(*focused)) {
    return secureField && *focused == *secureField ? WriteResult::written : WriteResult::secureField;
  }

  // What the write would replace now: the given range, or the selection Command-V pastes over.
  const WriteResult mismatch = range ? WriteResult::fieldChanged : WriteResult::selectionChanged;
  std::optional<TextRange> span = range ? range : ContextCollector::selectedTextRange(*focused);
  if (selectedNow) *selectedNow = span;
  if (!span) return withoutRange(*focused, selectedNow);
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

WriteResult WriteGuard::withoutRange(const AXElement& focused, std::optional<TextRange>* placed) const {
  // An edit replaces only a range it can confirm.
  if (!caretAllowed) return WriteResult::selectionChanged;
  std::optional<std::string> selected = ContextCollector::copyStringAttribute("AXSelectedText", focused);
  if (!selected) {
    // Nothing of the selection can be read: a caret the turn read goes as it always did (nothing tells a
    // selection made since from a caret); a selection it read cannot be confirmed.
    return replaces ? WriteResult::selectionChanged : WriteResult::written;
  }
  if (selected->empty()) return WriteResult::written;  // a caret, wherever the user moved it
  if (!replaces || (replaces->in && !(*replaces->in == focused))) return WriteResult::selectionChanged;
  // The selection the turn read (blanks included, as read), in a field whose whole value is still the one
  // read then, and where that text stands only once: the same text selected at another of its places, or
  // the field changed around it, reads no different through the selected text alone.
  const std::optional<InputContext::UnplacedSelection>& read = replaces->unplaced;
  if (!read || !read->value || *selected != read->text) return WriteResult::selectionChanged;
  const std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", focused);
  if (!value || *value != *read->value) return WriteResult::selectionChanged;
  const size_t first = value->find(*selected);
  const bool once = first != std::string::npos && value->find(*selected, first + 1) == std::string::npos;
  if (!once) return WriteResult::selectionChanged;
  // Standing once, the selection is placed after all: where the paste goes (and so where the paste check
  // looks for it afterwards, not at the field's end).
  if (placed) {
    *placed = TextRange{static_cast<int64_t>(text::utf16Length(std::string_view(*value).substr(0, first))),
                        static_cast<int64_t>(text::utf16Length(*selected))};
  }
  return WriteResult::written;
}

WriteResult WriteGuard::checkOwnView() const {
  std::shared_ptr<OwnTextView> view = livePracticeTextView();
  if (!view) return WriteResult::focusMoved;
  const Utf16Range now = view->selectedRange();
  const std::string value = view->string();
  if (!caretAllowed) {
    // An edit (or an answer that replaces the draft) replaces what it read, which must stand as it was.
    const bool same =
        replaces && value == ownView->text && (replaces->wholeValue || now == ownView->selection);
    return same ? WriteResult::written : WriteResult::fieldChanged;
  }
  if (now.length == 0) return WriteResult::written;
  const bool same = replaces && now == ownView->selection &&
                    text::utf16Substring(value, now.location, now.length) ==
                        text::utf16Substring(ownView->text, now.location, now.length);
  return same ? WriteResult::written : WriteResult::selectionChanged;
}

}  // namespace tavik
