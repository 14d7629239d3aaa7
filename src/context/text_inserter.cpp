#include "context/text_inserter.h"

#include <cmath>
#include <deque>
#include <memory>
#include <utility>

#include "base/text.h"
#include "context/context_collector.h"
#include "context/focused_field.h"
#include "core/diagnostics.h"
#include "platform/accessibility.h"
#include "platform/applications.h"
#include "platform/dispatch.h"
#include "platform/keyboard.h"

namespace tavik {

using platform::AXElement;
using platform::DispatchQueue;
using platform::Pasteboard;
using platform::PasteboardItem;
using platform::TextRange;
using platform::WorkItem;

namespace {

// The one pending restore of the process (main thread only), and the pasteboard's change count right after
// our write: a restore writes back only while the pasteboard still holds what we wrote.
std::optional<std::vector<PasteboardItem>> pendingRestoreItems;
std::shared_ptr<WorkItem> pendingRestoreWorkItem;
int64_t pendingRestoreChangeCount = 0;

// Insertions that write the pasteboard run one at a time: the next starts once the one in flight has had
// its Command-V delivered, so each text lands once and in order (main thread only).
bool insertionInFlight = false;
std::deque<std::function<void()>> waitingInsertions;

void startOrWait(std::function<void()> insertion) {
  if (insertionInFlight) {
    waitingInsertions.push_back(std::move(insertion));
    return;
  }
  insertionInFlight = true;
  insertion();
}

// The insertion in flight is done with the pasteboard; the next waiting one starts.
void insertionDone() {
  insertionInFlight = false;
  if (waitingInsertions.empty()) return;
  std::function<void()> next = std::move(waitingInsertions.front());
  waitingInsertions.pop_front();
  startOrWait(std::move(next));
}

int64_t charCount(const std::string& text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

void writeBack(const std::vector<PasteboardItem>& items) {
  Pasteboard& pasteboard = Pasteboard::general();
  pasteboard.clearContents();
  if (!items.empty()) pasteboard.writeObjects(items);
}

// Writes the snapshot back unless someone (the user copying right after our Command-V) has written the
// pasteboard since our write: what they copied is newer than what they had before the turn. True when
// written back.
bool writeBackIfUnchanged(const std::vector<PasteboardItem>& items, int64_t changeCountAfterWrite) {
  const int64_t now = Pasteboard::general().changeCount();
  if (now != changeCountAfterWrite) {
    recordDiagnosticEvent("paste_inserter_restore_skipped_user_changed", DiagnosticLevel::warning,
                          std::nullopt,
                          {{"expectedChangeCount", changeCountAfterWrite}, {"changeCount", now}});
    return false;
  }
  writeBack(items);
  return true;
}

// Registers the restore of `snapshot` as the pending one, as soon as the pasteboard holds our text. A task
// still in the slot is cancelled: two tasks must never both write back. The returned task is scheduled by
// the caller; `event` is written when it writes back.
std::shared_ptr<WorkItem> registerRestore(std::vector<PasteboardItem> snapshot, std::string event,
                                          DiagnosticValues values) {
  if (pendingRestoreWorkItem) pendingRestoreWorkItem->cancel();
  const int64_t changeCount = Pasteboard::general().changeCount();
  auto holder = std::make_shared<std::weak_ptr<WorkItem>>();
  auto task =
      WorkItem::make([snapshot, changeCount, event = std::move(event), values = std::move(values), holder] {
        const bool restored = writeBackIfUnchanged(snapshot, changeCount);
        if (pendingRestoreWorkItem == holder->lock()) {
          pendingRestoreItems.reset();
          pendingRestoreWorkItem.reset();
        }
        if (restored) recordDiagnosticEvent(event, DiagnosticLevel::info, std::nullopt, values);
      });
  *holder = task;
  pendingRestoreItems = std::move(snapshot);
  pendingRestoreWorkItem = task;
  pendingRestoreChangeCount = changeCount;
  return task;
}

// Writes `text` as the pasteboard's only string, the snapshot of what was there first already taken.
void writeText(const std::string& text) {
  Pasteboard& pasteboard = Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString(text, platform::kPasteboardTypeString);
}

// The frontmost application's focused element when its value can be set. Nothing (and no event) for an empty
// text, without Accessibility access or without a frontmost application; otherwise a missing element or a
// value that cannot be set is logged as `<prefix>no_focused_element` or `<prefix>not_settable`.
std::optional<AXElement> settableFocusedElement(const std::string& text, const std::string& prefix) {
  if (text.empty() || !platform::ax::isProcessTrusted() || !platform::apps::frontmostApplication())
    return std::nullopt;
  std::optional<AXElement> element = frontmostFocusedElement();
  if (!element) {
    recordDiagnosticEvent(prefix + "no_focused_element", DiagnosticLevel::warning);
    return std::nullopt;
  }
  auto settable = platform::ax::isAttributeSettable(*element, "AXValue");
  if (!settable || !*settable) {
    recordDiagnosticEvent(prefix + "not_settable", DiagnosticLevel::warning);
    return std::nullopt;
  }
  return element;
}

int64_t statusOf(const platform::Expected<void>& result) {
  return result ? 0 : static_cast<int64_t>(platform::axErrorCode(result.error()));
}

// Sets the caret (an empty range at `location`); logs `<prefix>set` or `<prefix>failed`.
bool setCaret(const AXElement& element, int64_t location, const std::string& reason,
              const std::string& prefix) {
  auto result = platform::ax::setAttributeValue(element, "AXSelectedTextRange", TextRange{location, 0});
  const bool ok = result.hasValue();
  recordDiagnosticEvent(prefix + (ok ? "set" : "failed"),
                        ok ? DiagnosticLevel::info : DiagnosticLevel::warning, std::nullopt,
                        {{"reason", reason}, {"location", location}, {"status", statusOf(result)}});
  return ok;
}

bool moveCursorToEnd(const AXElement& element, const std::string& text, const std::string& reason) {
  return setCaret(element, static_cast<int64_t>(text::utf16Length(text)), reason, "replace_ax_cursor_end_");
}

bool setCursorLocation(const AXElement& element, int64_t location, const std::string& reason) {
  return setCaret(element, std::max<int64_t>(location, 0), reason, "replace_ax_cursor_");
}

// The first occurrence of `needle` in `haystack` (UTF-16), nullopt when none.
std::optional<size_t> findUnits(const std::u16string& haystack, const std::u16string& needle, size_t from) {
  const size_t at = haystack.find(needle, from);
  if (at == std::u16string::npos) return std::nullopt;
  return at;
}

// The unique occurrence of the expected text in the value, as the platform's plain string search finds it
// (canonically equivalent spellings match: a decomposed expected text finds its composed form).
std::optional<TextRange> uniqueOccurrence(const std::string& value, const std::string& expected) {
  const std::u16string haystack = text::toUTF16(value);
  std::u16string needle = text::toUTF16(expected);
  std::optional<size_t> first = findUnits(haystack, needle, 0);
  if (!first) {
    const std::string composed = text::normalizeNFC(expected);
    if (composed == expected || text::normalizeNFC(value) != value) return std::nullopt;
    needle = text::toUTF16(composed);
    first = findUnits(haystack, needle, 0);
    if (!first) return std::nullopt;
  }
  if (findUnits(haystack, needle, *first + needle.size())) return std::nullopt;
  return TextRange{static_cast<int64_t>(*first), static_cast<int64_t>(needle.size())};
}

}  // namespace

std::vector<PasteboardItem> TextInserter::snapshotPasteboardItems() {
  std::vector<PasteboardItem> snapshot;
  for (const PasteboardItem& item : Pasteboard::general().pasteboardItems()) {
    PasteboardItem copy;
    for (const std::string& type : item.types()) {
      if (auto data = item.dataForType(type)) copy.setData(type, std::move(*data));
    }
    snapshot.push_back(std::move(copy));
  }
  return snapshot;
}

void TextInserter::restorePendingPasteboard() {
  if (pendingRestoreWorkItem) pendingRestoreWorkItem->cancel();
  pendingRestoreWorkItem.reset();
  if (pendingRestoreItems) {
    writeBackIfUnchanged(*pendingRestoreItems, pendingRestoreChangeCount);
    pendingRestoreItems.reset();
  }
}

bool TextInserter::hasPendingRestore() {
  return pendingRestoreItems.has_value();
}

void TextInserter::pasteChord(uint16_t letterKeyCode) {
  using platform::KeyboardEvent;
  auto event = [](uint16_t keyCode, bool down, uint64_t flags) {
    KeyboardEvent e;
    e.type = down ? platform::eventtype::keyDown : platform::eventtype::keyUp;
    e.keyCode = keyCode;
    e.flags = flags;
    return e;
  };
  platform::postEvent(event(kKeyCodeCommand, true, kCommandFlag), platform::EventTapLocation::hid);
  platform::postEvent(event(letterKeyCode, true, kCommandFlag), platform::EventTapLocation::hid);
  platform::postEvent(event(letterKeyCode, false, kCommandFlag), platform::EventTapLocation::hid);
  platform::postEvent(event(kKeyCodeCommand, false, 0), platform::EventTapLocation::hid);
}

void TextInserter::postLeftClick(platform::Point point) {
  // Screen coordinates grow upwards from the bottom of the primary screen, event coordinates downwards from
  // its top (the Accessibility space). The flip is around the primary screen on every display, as the
  // collector's is for the frames it reads: a point computed from those frames is clicked where it lies, also
  // on a screen above, below or beside the primary one.
  const platform::Point at = ContextCollector::accessibilityPointFromScreen(point);
  for (uint32_t type : {platform::eventtype::leftMouseDown, platform::eventtype::leftMouseUp}) {
    platform::KeyboardEvent event;
    event.type = type;
    event.location = at;
    platform::postEvent(event, platform::EventTapLocation::hid);
  }
}

bool TextInserter::guardAllows(const PasteGuard& guard, const std::string& event, int64_t chars) {
  std::optional<AXElement> focused = frontmostFocusedElement();
  const char* refusal = nullptr;
  if (guard.element && !(focused && *focused == *guard.element)) {
    refusal = "focus-moved";
  } else if (focused && !(guard.secureField && *focused == *guard.secureField) &&
             ContextCollector::isSecureTextElement(*focused)) {
    refusal = "secure-field";
  }
  if (!refusal) return true;
  recordDiagnosticEvent(event, DiagnosticLevel::warning, std::nullopt,
                        {{"reason", refusal}, {"chars", chars}});
  return false;
}

void TextInserter::paste(const std::string& text, const std::optional<std::string>& targetBundleIdentifier,
                         std::optional<platform::Point> clickPoint, PasteCompletion completion,
                         PasteGuard guard) {
  if (text.empty()) {
    recordDiagnosticEvent("paste_inserter_ignored_empty", DiagnosticLevel::warning);
    if (completion) completion(true);
    return;
  }
  startOrWait([text, targetBundleIdentifier, clickPoint, completion = std::move(completion),
               guard = std::move(guard)] {
    startPaste(text, targetBundleIdentifier, clickPoint, completion, guard);
  });
}

void TextInserter::startPaste(const std::string& text,
                              const std::optional<std::string>& targetBundleIdentifier,
                              std::optional<platform::Point> clickPoint, PasteCompletion completion,
                              PasteGuard guard) {
  const int64_t chars = charCount(text);
  restorePendingPasteboard();
  std::vector<PasteboardItem> snapshot = snapshotPasteboardItems();
  Pasteboard& pasteboard = Pasteboard::general();
  const int64_t previousChangeCount = pasteboard.changeCount();
  writeText(text);
  const int64_t newChangeCount = pasteboard.changeCount();
  // The restore is pending from the moment the pasteboard holds our text; it is scheduled with the chord.
  std::shared_ptr<WorkItem> restore = registerRestore(
      std::move(snapshot), "paste_inserter_restored_pasteboard", {{"restoreDelayMs", int64_t{350}}});
  recordDiagnosticEvent(
      "paste_inserter_prepared_pasteboard", DiagnosticLevel::info, std::nullopt,
      {{"chars", chars}, {"previousChangeCount", previousChangeCount}, {"newChangeCount", newChangeCount}});

  const std::string bundle = text::trim(targetBundleIdentifier.value_or(""));
  double activationDelay = 0;
  if (!bundle.empty()) {
    auto running = platform::apps::runningApplications(bundle);
    if (!running.empty() && platform::apps::activate(running.front().pid)) activationDelay = kActivationDelay;
  }
  recordDiagnosticEvent(
      activationDelay > 0 ? "paste_inserter_target_activated" : "paste_inserter_target_activation_skipped",
      DiagnosticLevel::info, std::nullopt, {{"bundle", bundle}, {"chars", chars}});
  const int64_t activationDelayMs = activationDelay > 0 ? 120 : 0;

  auto sendPasteShortcut = [chars, activationDelayMs, restore, completion, guard] {
    if (!guardAllows(guard, "paste_inserter_refused", chars)) {
      // Nothing is pasted: the user's pasteboard comes back now, and the caller learns it in the completion.
      restorePendingPasteboard();
      if (completion) DispatchQueue::main().asyncAfter(kCompletionDelay, [completion] { completion(false); });
      DispatchQueue::main().asyncAfter(kCompletionDelay, insertionDone);
      return;
    }
    pasteChord(kKeyCodeV);
    recordDiagnosticEvent("paste_inserter_sent_command_v", DiagnosticLevel::info, std::nullopt,
                          {{"chars", chars}, {"activationDelayMs", activationDelayMs}});
    DispatchQueue::main().asyncAfter(kRestoreDelay, restore);
    if (completion) DispatchQueue::main().asyncAfter(kCompletionDelay, [completion] { completion(true); });
    DispatchQueue::main().asyncAfter(kCompletionDelay, insertionDone);
  };
  auto clickTargetThenPaste = [chars, clickPoint, sendPasteShortcut] {
    if (!clickPoint) {
      sendPasteShortcut();
      return;
    }
    postLeftClick(*clickPoint);
    recordDiagnosticEvent("paste_inserter_clicked_target", DiagnosticLevel::info, std::nullopt,
                          {{"x", static_cast<int64_t>(std::trunc(clickPoint->x))},
                           {"y", static_cast<int64_t>(std::trunc(clickPoint->y))},
                           {"chars", chars}});
    DispatchQueue::main().asyncAfter(kClickToPasteDelay, sendPasteShortcut);
  };
  if (activationDelay > 0) {
    DispatchQueue::main().asyncAfter(activationDelay, clickTargetThenPaste);
  } else {
    clickTargetThenPaste();
  }
}

void TextInserter::replaceAll(const std::string& text, PasteGuard guard) {
  if (text.empty()) {
    recordDiagnosticEvent("replace_all_ignored_empty", DiagnosticLevel::warning);
    return;
  }
  startOrWait([text, guard = std::move(guard)] { startReplaceAll(text, guard); });
}

void TextInserter::startReplaceAll(const std::string& text, PasteGuard guard) {
  const int64_t chars = charCount(text);
  if (!guardAllows(guard, "replace_all_refused", chars)) {
    insertionDone();
    return;
  }
  restorePendingPasteboard();
  std::vector<PasteboardItem> snapshot = snapshotPasteboardItems();
  writeText(text);
  recordDiagnosticEvent("replace_all_prepared_pasteboard", DiagnosticLevel::info, std::nullopt,
                        {{"chars", chars}});
  pasteChord(kKeyCodeA);
  std::shared_ptr<WorkItem> restore =
      registerRestore(std::move(snapshot), "replace_all_restored_pasteboard", {});
  DispatchQueue::main().asyncAfter(kSelectAllToPasteDelay, [chars, guard] {
    if (!guardAllows(guard, "replace_all_refused", chars)) {
      restorePendingPasteboard();
      DispatchQueue::main().asyncAfter(kCompletionDelay, insertionDone);
      return;
    }
    pasteChord(kKeyCodeV);
    recordDiagnosticEvent("replace_all_sent_command_av", DiagnosticLevel::info, std::nullopt,
                          {{"chars", chars}});
    DispatchQueue::main().asyncAfter(kCompletionDelay, insertionDone);
  });
  DispatchQueue::main().asyncAfter(kReplaceAllRestoreDelay, restore);
}

bool TextInserter::replaceFocusedValue(const std::string& text) {
  std::optional<AXElement> element = settableFocusedElement(text, "replace_ax_value_");
  if (!element) return false;
  auto result = platform::ax::setAttributeValue(*element, "AXValue", text);
  if (!result) {
    recordDiagnosticEvent("replace_ax_value_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"status", statusOf(result)}});
    return false;
  }
  const bool cursorToEndImmediate = moveCursorToEnd(*element, text, "immediate");
  const AXElement target = *element;
  DispatchQueue::main().asyncAfter(0.05, [target, text] { moveCursorToEnd(target, text, "delayed-50ms"); });
  DispatchQueue::main().asyncAfter(0.18, [target, text] { moveCursorToEnd(target, text, "delayed-180ms"); });
  recordDiagnosticEvent("replace_ax_value_succeeded", DiagnosticLevel::info, std::nullopt,
                        {{"chars", charCount(text)}, {"cursorToEndImmediate", cursorToEndImmediate}});
  return true;
}

bool TextInserter::replaceSelection(const std::string& text,
                                    const std::optional<std::string>& expectedSelectedText) {
  std::optional<AXElement> element = settableFocusedElement(text, "replace_selection_");
  if (!element) return false;
  auto valueAnswer = platform::ax::copyAttributeValue(*element, "AXValue");
  const std::string* valuePtr = valueAnswer ? std::get_if<std::string>(&*valueAnswer) : nullptr;
  if (!valuePtr) {
    recordDiagnosticEvent("replace_selection_value_unavailable", DiagnosticLevel::warning);
    return false;
  }
  const std::string value = *valuePtr;
  const int64_t valueUnits = static_cast<int64_t>(text::utf16Length(value));

  std::optional<TextRange> range;
  std::string source;
  auto rangeAnswer = platform::ax::copyAttributeValue(*element, "AXSelectedTextRange");
  const TextRange* selected = rangeAnswer ? std::get_if<TextRange>(&*rangeAnswer) : nullptr;
  // The selection is the range only while it holds the expected text (when one is given): a selection the
  // user made since is not the text that was edited.
  auto holdsExpected = [&](const TextRange& range) {
    if (!expectedSelectedText) return true;
    const std::string there =
        text::utf16Substring(value, static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    return text::trim(there) == text::trim(*expectedSelectedText);
  };
  if (selected && selected->length >= 1 && selected->location >= 0 &&
      selected->location + selected->length <= valueUnits && holdsExpected(*selected)) {
    range = *selected;
    source = "selected-range";
  } else if (expectedSelectedText) {
    const std::string expected = text::trim(*expectedSelectedText);
    if (!expected.empty()) {
      range = uniqueOccurrence(value, expected);
      source = "unique-expected-selection";
    }
  }
  if (!range) {
    recordDiagnosticEvent("replace_selection_range_unavailable", DiagnosticLevel::warning, std::nullopt,
                          {{"currentChars", charCount(value)},
                           {"expectedChars", expectedSelectedText ? charCount(*expectedSelectedText) : 0}});
    return false;
  }

  const std::u16string units = text::toUTF16(value);
  const std::u16string inserted = text::toUTF16(text);
  const std::u16string newValue = units.substr(0, static_cast<size_t>(range->location)) + inserted +
                                  units.substr(static_cast<size_t>(range->location + range->length));
  auto result = platform::ax::setAttributeValue(*element, "AXValue", text::fromUTF16(newValue));
  if (!result) {
    recordDiagnosticEvent("replace_selection_set_value_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"status", statusOf(result)}});
    return false;
  }
  const int64_t caret = range->location + static_cast<int64_t>(inserted.size());
  const bool cursorSet = setCursorLocation(*element, caret, "selection-replace-immediate");
  const AXElement target = *element;
  DispatchQueue::main().asyncAfter(
      0.05, [target, caret] { setCursorLocation(target, caret, "selection-replace-delayed-50ms"); });
  recordDiagnosticEvent("replace_selection_succeeded", DiagnosticLevel::info, std::nullopt,
                        {{"chars", charCount(text)}, {"source", source}, {"cursorSet", cursorSet}});
  return true;
}

TextInserter::RangeWrite TextInserter::replaceRange(const std::string& text, TextRange range,
                                                    const std::string& expected, bool wholeValue) {
  if (text.empty() || !platform::ax::isProcessTrusted()) return RangeWrite::unavailable;
  std::optional<AXElement> element = frontmostFocusedElement();
  if (!element || ContextCollector::isSecureTextElement(*element)) {
    recordDiagnosticEvent("replace_range_no_field", DiagnosticLevel::warning);
    return RangeWrite::unavailable;
  }
  std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", *element);
  if (!value) {
    recordDiagnosticEvent("replace_range_value_unavailable", DiagnosticLevel::warning);
    return RangeWrite::unavailable;
  }
  const std::u16string units = text::toUTF16(*value);
  const int64_t length = static_cast<int64_t>(units.size());
  const bool inside = range.location >= 0 && range.length >= 0 && range.location + range.length <= length;
  if (!inside || (wholeValue && (range.location != 0 || range.length != length)) ||
      units.compare(static_cast<size_t>(range.location), static_cast<size_t>(range.length),
                    text::toUTF16(expected)) != 0) {
    recordDiagnosticEvent("replace_range_field_changed", DiagnosticLevel::warning, std::nullopt,
                          {{"currentChars", charCount(*value)}, {"expectedChars", charCount(expected)}});
    return RangeWrite::changed;
  }
  const std::u16string inserted = text::toUTF16(text);
  const int64_t caret = range.location + static_cast<int64_t>(inserted.size());
  if (ContextCollector::isValueSettable(*element)) {
    const std::u16string newValue = units.substr(0, static_cast<size_t>(range.location)) + inserted +
                                    units.substr(static_cast<size_t>(range.location + range.length));
    auto result = platform::ax::setAttributeValue(*element, "AXValue", text::fromUTF16(newValue));
    if (result) {
      setCursorLocation(*element, caret, "range-replace-immediate");
      const AXElement target = *element;
      DispatchQueue::main().asyncAfter(
          0.05, [target, caret] { setCursorLocation(target, caret, "range-replace-delayed-50ms"); });
      recordDiagnosticEvent("replace_range_succeeded", DiagnosticLevel::info, std::nullopt,
                            {{"chars", charCount(text)}, {"wholeValue", wholeValue}});
      return RangeWrite::value;
    }
    recordDiagnosticEvent("replace_range_set_value_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"status", statusOf(result)}});
  }
  // The keys go only into this field: a paste that finds the focus elsewhere (another field, a password
  // field) when its Command-V is due posts nothing.
  const PasteGuard onlyHere{std::nullopt, *element};
  if (wholeValue) {
    replaceAll(text, onlyHere);
    return RangeWrite::keys;
  }
  auto selected = platform::ax::setAttributeValue(*element, "AXSelectedTextRange", range);
  if (!selected) {
    recordDiagnosticEvent("replace_range_select_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"status", statusOf(selected)}});
    return RangeWrite::unavailable;
  }
  paste(text, std::nullopt, std::nullopt, {}, onlyHere);
  return RangeWrite::keys;
}

}  // namespace tavik
