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

int64_t charCount(const std::string& text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

}  // namespace

// One insertion that writes the pasteboard, from its call to its completion. Insertions run one at a time:
// the next starts once the one in flight has had its Command-V delivered (or refused), so each text lands once
// and in order (main thread only).
struct TextInserter::Insertion {
  std::function<void()> start;
  PasteCompletion completion;
  bool keysSent = false;  // its Command-V went out
  bool ended = false;     // completed; its remaining steps (a restore aside) do nothing
  // The pasteboard's change count right after this insertion wrote its text: its Command-V goes out only
  // while the pasteboard still holds that, else it would paste what someone else wrote.
  std::optional<int64_t> pasteboardWrite;
  // Puts back the selection this insertion made (Command-A, a selected range) while its Command-V has not
  // gone out; empty when it made none.
  std::function<void()> putBackSelection;
  // The element the check found focused when the Command-V went out, and the selection it read there.
  std::optional<AXElement> into;
  std::optional<TextRange> over;
  std::optional<std::string> valueAtKeys;
};

namespace {

std::shared_ptr<TextInserter::Insertion> insertionInFlight;

// The value of the field the keys went to, as they went out (the paste check's evidence that a field stands as
// it did then); none for a password field or a field that cannot be read.
void noteValueAtKeys(TextInserter::Insertion& insertion) {
  if (!insertion.into || ContextCollector::isSecureTextElement(*insertion.into)) return;
  insertion.valueAtKeys = ContextCollector::copyStringAttribute("AXValue", *insertion.into);
}
std::deque<std::shared_ptr<TextInserter::Insertion>> waitingInsertions;
// Value writes done and not yet read back (`replaceRange`): a quit completes them as written.
std::vector<std::shared_ptr<TextInserter::Insertion>> valueWritesReadingBack;

void startOrWait(const std::shared_ptr<TextInserter::Insertion>& insertion) {
  if (insertionInFlight) {
    waitingInsertions.push_back(insertion);
    return;
  }
  insertionInFlight = insertion;
  insertion->start();
}

// Queues an insertion that completes through `completion`; `begin` runs when its turn comes, unless a quit
// dropped it first.
void queueInsertion(TextInserter::PasteCompletion completion,
                    std::function<void(const std::shared_ptr<TextInserter::Insertion>&)> begin) {
  auto insertion = std::make_shared<TextInserter::Insertion>();
  insertion->completion = std::move(completion);
  std::weak_ptr<TextInserter::Insertion> weak = insertion;
  insertion->start = [weak, begin = std::move(begin)] {
    if (auto self = weak.lock()) begin(self);
  };
  startOrWait(insertion);
}

// Completes the insertion once, with how it went.
void complete(const std::shared_ptr<TextInserter::Insertion>& insertion, WriteResult result) {
  if (insertion->ended) return;
  insertion->ended = true;
  // Whatever the insertion selected stays selected only under its Command-V.
  if (!insertion->keysSent && insertion->putBackSelection) insertion->putBackSelection();
  insertion->putBackSelection = nullptr;
  if (insertion->completion) {
    insertion->completion(result == WriteResult::written
                              ? WriteOutcome{result, insertion->into, insertion->over, insertion->valueAtKeys}
                              : WriteOutcome{result, std::nullopt, std::nullopt, std::nullopt});
  }
}

// The insertion in flight completes with `result` and is done with the pasteboard; the next waiting one
// starts.
void insertionDone(const std::shared_ptr<TextInserter::Insertion>& insertion, WriteResult result) {
  complete(insertion, result);
  if (insertionInFlight != insertion) return;
  insertionInFlight.reset();
  if (waitingInsertions.empty()) return;
  std::shared_ptr<TextInserter::Insertion> next = std::move(waitingInsertions.front());
  waitingInsertions.pop_front();
  startOrWait(next);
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

bool setCursorLocation(const AXElement& element, int64_t location, const std::string& reason) {
  return setCaret(element, std::max<int64_t>(location, 0), reason, "replace_ax_cursor_");
}

// Sets the selection the user had (logs "paste_inserter_selection_put_back").
void putSelectionBack(const AXElement& element, TextRange selection) {
  auto result = platform::ax::setAttributeValue(element, "AXSelectedTextRange", selection);
  recordDiagnosticEvent(
      "paste_inserter_selection_put_back", result ? DiagnosticLevel::info : DiagnosticLevel::warning,
      std::nullopt,
      {{"location", selection.location}, {"length", selection.length}, {"status", statusOf(result)}});
}

// What puts the selection of `element` back as it is now, once keys of ours are about to change it to
// `ours` (none: the whole value, as Command-A selects it). It acts only while the field still shows our
// selection over the value it has now: a user who typed or clicked since keeps what they did.
std::function<void()> selectionPutBack(const AXElement& element, std::optional<TextRange> ours) {
  std::optional<TextRange> before = ContextCollector::selectedTextRange(element);
  std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", element);
  if (!before || !value) return {};
  const TextRange selected = ours.value_or(TextRange{0, static_cast<int64_t>(text::utf16Length(*value))});
  if (*before == selected) return {};
  return [element, selected, before = *before, value = std::move(*value)] {
    if (ContextCollector::selectedTextRange(element) != selected) return;
    if (ContextCollector::copyStringAttribute("AXValue", element) != value) return;
    putSelectionBack(element, before);
  };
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

bool TextInserter::keysAllowed(const std::shared_ptr<Insertion>& insertion, const WriteGuard& guard,
                               std::optional<TextRange> range, const std::string& event, int64_t chars) {
  std::optional<AXElement> focused;
  std::optional<TextRange> selected;
  WriteResult result = guard.check(range, &focused, &selected);
  if (result == WriteResult::written && insertion->pasteboardWrite &&
      Pasteboard::general().changeCount() != *insertion->pasteboardWrite) {
    result = WriteResult::pasteboardChanged;
  }
  if (result == WriteResult::written) {
    insertion->into = std::move(focused);
    insertion->over = selected;
    return true;
  }
  recordDiagnosticEvent(event, DiagnosticLevel::warning, std::nullopt,
                        {{"reason", writeResultName(result)}, {"chars", chars}});
  // Nothing more is sent: the user's pasteboard comes back now, and the caller learns it at once.
  restorePendingPasteboard();
  insertionDone(insertion, result);
  return false;
}

void TextInserter::paste(const std::string& text, const std::optional<std::string>& targetBundleIdentifier,
                         std::optional<platform::Point> clickPoint, PasteCompletion completion,
                         WriteGuard guard) {
  if (text.empty()) {
    recordDiagnosticEvent("paste_inserter_ignored_empty", DiagnosticLevel::warning);
    if (completion) completion(WriteOutcome{});
    return;
  }
  queueInsertion(std::move(completion), [text, targetBundleIdentifier, clickPoint,
                                         guard = std::move(guard)](const std::shared_ptr<Insertion>& self) {
    startPaste(self, text, targetBundleIdentifier, clickPoint, guard);
  });
}

void TextInserter::startPaste(const std::shared_ptr<Insertion>& insertion, const std::string& text,
                              const std::optional<std::string>& targetBundleIdentifier,
                              std::optional<platform::Point> clickPoint, const WriteGuard& guard) {
  const int64_t chars = charCount(text);
  restorePendingPasteboard();
  std::vector<PasteboardItem> snapshot = snapshotPasteboardItems();
  Pasteboard& pasteboard = Pasteboard::general();
  const int64_t previousChangeCount = pasteboard.changeCount();
  writeText(text);
  const int64_t newChangeCount = pasteboard.changeCount();
  insertion->pasteboardWrite = newChangeCount;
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

  auto sendPasteShortcut = [insertion, chars, activationDelayMs, restore, guard] {
    if (insertion->ended) return;
    if (!keysAllowed(insertion, guard, std::nullopt, "paste_inserter_refused", chars)) return;
    pasteChord(kKeyCodeV);
    noteValueAtKeys(*insertion);
    insertion->keysSent = true;
    insertion->putBackSelection = nullptr;
    recordDiagnosticEvent("paste_inserter_sent_command_v", DiagnosticLevel::info, std::nullopt,
                          {{"chars", chars}, {"activationDelayMs", activationDelayMs}});
    DispatchQueue::main().asyncAfter(kRestoreDelay, restore);
    DispatchQueue::main().asyncAfter(kCompletionDelay,
                                     [insertion] { insertionDone(insertion, WriteResult::written); });
  };
  auto clickTargetThenPaste = [insertion, chars, clickPoint, sendPasteShortcut, guard] {
    if (insertion->ended) return;
    if (!clickPoint) {
      sendPasteShortcut();
      return;
    }
    // The click goes into the target as the keys do, and would clear a selection the user made since: it
    // passes the same check first.
    if (!keysAllowed(insertion, guard, std::nullopt, "paste_inserter_refused", chars)) return;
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

void TextInserter::replaceAll(const std::string& text, WriteGuard guard, PasteCompletion completion) {
  queueReplaceAll(text, std::move(guard), std::move(completion));
}

void TextInserter::queueReplaceAll(const std::string& text, WriteGuard guard, PasteCompletion completion) {
  if (text.empty()) {
    recordDiagnosticEvent("replace_all_ignored_empty", DiagnosticLevel::warning);
    if (completion) completion(WriteOutcome{});
    return;
  }
  queueInsertion(std::move(completion),
                 [text, guard = std::move(guard)](const std::shared_ptr<Insertion>& self) {
                   startReplaceAll(self, text, guard);
                 });
}

void TextInserter::startReplaceAll(const std::shared_ptr<Insertion>& insertion, const std::string& text,
                                   const WriteGuard& guard) {
  const int64_t chars = charCount(text);
  // Command-A selects whatever the field holds: only while it holds what the guard names (its value, for an
  // edit's whole field), in the field the guard names.
  std::optional<TextRange> whole;
  if (guard.replaces && guard.replaces->range) whole = guard.replaces->range;
  if (!keysAllowed(insertion, guard, whole, "replace_all_refused", chars)) return;
  restorePendingPasteboard();
  std::vector<PasteboardItem> snapshot = snapshotPasteboardItems();
  writeText(text);
  insertion->pasteboardWrite = Pasteboard::general().changeCount();
  if (guard.field) insertion->putBackSelection = selectionPutBack(*guard.field, std::nullopt);
  recordDiagnosticEvent("replace_all_prepared_pasteboard", DiagnosticLevel::info, std::nullopt,
                        {{"chars", chars}});
  pasteChord(kKeyCodeA);
  std::shared_ptr<WorkItem> restore =
      registerRestore(std::move(snapshot), "replace_all_restored_pasteboard", {});
  DispatchQueue::main().asyncAfter(kSelectAllToPasteDelay, [insertion, chars, guard] {
    if (insertion->ended) return;
    // Command-V replaces the selection Command-A made: the whole field still, holding what it held.
    if (!keysAllowed(insertion, guard, std::nullopt, "replace_all_refused", chars)) return;
    pasteChord(kKeyCodeV);
    noteValueAtKeys(*insertion);
    insertion->keysSent = true;
    insertion->putBackSelection = nullptr;
    recordDiagnosticEvent("replace_all_sent_command_av", DiagnosticLevel::info, std::nullopt,
                          {{"chars", chars}});
    DispatchQueue::main().asyncAfter(kCompletionDelay,
                                     [insertion] { insertionDone(insertion, WriteResult::written); });
  });
  DispatchQueue::main().asyncAfter(kReplaceAllRestoreDelay, restore);
}

void TextInserter::replaceRange(const std::string& text, const WriteGuard& guard,
                                RangeCompletion completion) {
  auto done = [&completion](RangeWrite how, WriteResult result) {
    if (completion) completion(how, WriteOutcome{result, std::nullopt, std::nullopt, std::nullopt});
  };
  if (text.empty() || !platform::ax::isProcessTrusted() || !guard.field || !guard.replaces ||
      !guard.replaces->range) {
    recordDiagnosticEvent("replace_range_no_field", DiagnosticLevel::warning);
    done(RangeWrite::value, WriteResult::unavailable);
    return;
  }
  const AXElement& element = *guard.field;
  const TextRange range = *guard.replaces->range;
  const WriteResult allowed = guard.check(range);
  if (allowed != WriteResult::written) {
    recordDiagnosticEvent("replace_range_refused", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", writeResultName(allowed)},
                           {"chars", charCount(text)},
                           {"expectedChars", charCount(guard.replaces->text)}});
    done(RangeWrite::value, allowed);
    return;
  }
  const bool wholeValue = guard.replaces->wholeValue;
  const std::u16string inserted = text::toUTF16(text);
  const int64_t caret = range.location + static_cast<int64_t>(inserted.size());
  if (ContextCollector::isValueSettable(element)) {
    // The check just read the value; the write sets it from what it holds now, with only the range changed.
    std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", element);
    if (value) {
      const std::u16string units = text::toUTF16(*value);
      const std::string newValue =
          text::fromUTF16(units.substr(0, static_cast<size_t>(range.location)) + inserted +
                          units.substr(static_cast<size_t>(range.location + range.length)));
      const std::optional<TextRange> selectionBefore = ContextCollector::selectedTextRange(element);
      auto result = platform::ax::setAttributeValue(element, "AXValue", newValue);
      if (result) {
        setCursorLocation(element, caret, "range-replace-immediate");
        // A field may report a value write done and keep its text (a web field whose page holds its own
        // copy): it is read back when the caret is set again, and one that still shows what it held takes
        // the keys instead. Until then the write is in flight, and a quit counts it as written.
        auto reading = std::make_shared<Insertion>();
        reading->keysSent = true;
        reading->into = element;
        reading->over = range;
        reading->completion = [completion](const WriteOutcome& outcome) {
          if (completion) completion(RangeWrite::value, outcome);
        };
        valueWritesReadingBack.push_back(reading);
        DispatchQueue::main().asyncAfter(
            0.05, [reading, element, caret, old = std::move(*value), newValue, text, guard, wholeValue,
                   selectionBefore, completion = std::move(completion)]() mutable {
              std::erase(valueWritesReadingBack, reading);
              if (reading->ended) return;
              if (ContextCollector::copyStringAttribute("AXValue", element) == old && old != newValue) {
                reading->ended = true;
                recordDiagnosticEvent("replace_range_set_value_ignored", DiagnosticLevel::warning,
                                      std::nullopt, {{"chars", charCount(text)}});
                // The caret set for the value that never came goes back to where the user had it.
                if (selectionBefore && ContextCollector::selectedTextRange(element) == TextRange{caret, 0})
                  putSelectionBack(element, *selectionBefore);
                replaceRangeByKeys(text, guard, std::move(completion));
                return;
              }
              setCursorLocation(element, caret, "range-replace-delayed-50ms");
              recordDiagnosticEvent("replace_range_succeeded", DiagnosticLevel::info, std::nullopt,
                                    {{"chars", charCount(text)}, {"wholeValue", wholeValue}});
              complete(reading, WriteResult::written);
            });
        return;
      }
      recordDiagnosticEvent("replace_range_set_value_failed", DiagnosticLevel::warning, std::nullopt,
                            {{"status", statusOf(result)}});
    }
  }
  replaceRangeByKeys(text, guard, std::move(completion));
}

void TextInserter::replaceRangeByKeys(const std::string& text, const WriteGuard& guard,
                                      RangeCompletion completion) {
  // By keys, each step within the guard: the keys go only into this field, over exactly this range.
  auto keys = [completion = std::move(completion)](const WriteOutcome& outcome) {
    if (completion) completion(RangeWrite::keys, outcome);
  };
  if (guard.replaces->wholeValue) {
    queueReplaceAll(text, guard, std::move(keys));
    return;
  }
  // The range is selected when this insertion's turn comes, not before: an earlier paste's keys may still be
  // on their way to the field, and would land over the selection.
  const AXElement element = *guard.field;
  const TextRange range = *guard.replaces->range;
  queueInsertion(std::move(keys), [text, guard, element, range](const std::shared_ptr<Insertion>& self) {
    if (!keysAllowed(self, guard, range, "replace_range_refused", charCount(text))) return;
    std::function<void()> putBack = selectionPutBack(element, range);
    auto selected = platform::ax::setAttributeValue(element, "AXSelectedTextRange", range);
    if (!selected) {
      recordDiagnosticEvent("replace_range_select_failed", DiagnosticLevel::warning, std::nullopt,
                            {{"status", statusOf(selected)}});
      insertionDone(self, WriteResult::unavailable);
      return;
    }
    self->putBackSelection = std::move(putBack);
    startPaste(self, text, std::nullopt, std::nullopt, guard);
  });
}

bool TextInserter::isIdle() {
  return !insertionInFlight && waitingInsertions.empty() && !pendingRestoreItems &&
         valueWritesReadingBack.empty();
}

void TextInserter::finishThen(double maxWait, std::function<void()> then) {
  if (isIdle() || maxWait <= 0) {
    then();
    return;
  }
  // The steps in flight are main-queue tasks due within a second; a look every 50 ms finds them done.
  constexpr double kStep = 0.05;
  DispatchQueue::main().asyncAfter(
      kStep, [maxWait, then = std::move(then)]() mutable { finishThen(maxWait - kStep, std::move(then)); });
}

void TextInserter::endForQuit() {
  std::vector<std::shared_ptr<Insertion>> ending;
  if (insertionInFlight) ending.push_back(std::move(insertionInFlight));
  for (auto& waiting : waitingInsertions) ending.push_back(std::move(waiting));
  for (auto& reading : valueWritesReadingBack) ending.push_back(std::move(reading));
  insertionInFlight.reset();
  waitingInsertions.clear();
  valueWritesReadingBack.clear();
  if (!ending.empty() || pendingRestoreItems) {
    recordDiagnosticEvent("paste_inserter_ended_for_quit", DiagnosticLevel::warning, std::nullopt,
                          {{"insertions", static_cast<int64_t>(ending.size())},
                           {"restorePending", pendingRestoreItems.has_value()}});
  }
  restorePendingPasteboard();
  for (const auto& insertion : ending)
    complete(insertion, insertion->keysSent ? WriteResult::written : WriteResult::quit);
}

}  // namespace tavik
