// `TextInserter`: delivers a finished text into the focused field of another application, by a synthetic
// paste (`paste`, `replaceAll`) or through Accessibility values (`replaceFocusedValue`, `replaceSelection`).
//
// A paste puts the text on the general pasteboard, optionally brings the target application to the front and
// clicks into the field, posts Command-V at the HID level and puts the user's pasteboard back afterwards,
// item by item with every readable type. One restore is pending per process. It is registered the moment the
// pasteboard is written, so an insertion that starts while another one's restore is still waiting
// (overlapping pastes) writes the user's items back first and snapshots those, never the earlier dictated
// text; the replaced restore is cancelled, and the last restore brings back what the user had before the
// first of the overlapping insertions.
//
// Timeline of one `paste` (seconds after the call): activation 0.12 when the target was activated, a click
// 0.16 before the chord when a click point is given, the completion 0.12 after the chord and the restore
// 0.35 after it. `replaceAll` posts Command-A at once, Command-V 0.045 s later and restores 0.95 s after the
// call. Neither can tell whether the target received the keys: that is the paste verification's job.
//
// Insertions that write the pasteboard (`paste`, `replaceAll`) run one at a time: one called while another
// is in flight (its text written, its Command-V not yet delivered) waits and starts with the earlier one's
// completion (0.12 s after its chord), so each text lands once and in order. A restore writes the user's
// items back only while the pasteboard's change count is still the one of our write; when anyone (the user
// copying right after the paste) wrote it since, their newer contents stay and the skip is logged.
//
// Text never goes into a password field the user did not start in: every synthetic paste checks the focused
// element the moment its Command-V is posted, and a replacement by keys also that the focus is still on the
// field it replaces in (`PasteGuard`).
//
// Every Accessibility message is bounded by the context collector's messaging time-out: a target that does
// not answer makes the operation fail (false, or `RangeWrite::unavailable`), it never blocks the caller.
//
// Thread: main; every delayed step is a main-queue task. Nothing throws; each failure is one diagnostics
// event and, for the Accessibility operations, the result false.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/pasteboard.h"
#include "platform/screen.h"

namespace tavik {

class TextInserter {
 public:
  static constexpr double kActivationDelay = 0.12;
  static constexpr double kClickToPasteDelay = 0.16;
  static constexpr double kCompletionDelay = 0.12;
  static constexpr double kRestoreDelay = 0.35;
  static constexpr double kSelectAllToPasteDelay = 0.045;
  static constexpr double kReplaceAllRestoreDelay = 0.95;
  static constexpr uint16_t kKeyCodeCommand = 55;
  static constexpr uint16_t kKeyCodeV = 9;
  static constexpr uint16_t kKeyCodeA = 0;
  static constexpr uint64_t kCommandFlag = 0x100000;

  // Where a paste may land, checked again at the moment its keys are posted (the focus can move while the
  // target is brought forward, clicked, or while an earlier insertion is in flight): never into a password
  // field other than `secureField` (the one the user started in, when they did), and, when `element` is
  // given, only while that element has the focus. A refused paste posts no key and puts the user's
  // pasteboard back at once.
  struct PasteGuard {
    std::optional<platform::AXElement> secureField;
    std::optional<platform::AXElement> element;
  };
  // Whether the text was pasted (false: the guard refused it).
  using PasteCompletion = std::function<void(bool pasted)>;

  // `clickPoint` is in screen coordinates (origin bottom-left). The completion runs on the main queue 0.12 s
  // after the chord (or after the refusal), or at once inside the call when the text is empty.
  void paste(const std::string& text, const std::optional<std::string>& targetBundleIdentifier = std::nullopt,
             std::optional<platform::Point> clickPoint = std::nullopt, PasteCompletion completion = {},
             PasteGuard guard = {});
  // Select-all then paste into whatever application is frontmost, within the guard.
  void replaceAll(const std::string& text, PasteGuard guard = {});
  // Replaces the focused element's whole value and moves the caret to its end; true when accepted.
  bool replaceFocusedValue(const std::string& text);
  // Replaces the selected range (or the single occurrence of the expected selected text) and puts the caret
  // after the inserted text; true when accepted. A selection that does not hold the expected text is not
  // replaced: the user selected something else since.
  bool replaceSelection(const std::string& text, const std::optional<std::string>& expectedSelectedText);

  // How `replaceRange` went: written through the value; handed to the keys (select, then paste); the field
  // no longer holds the expected text there; or the field could not be read or written at all.
  enum class RangeWrite { value, keys, changed, unavailable };
  // Replaces `range` (UTF-16 units) of the focused field's value, which must still hold exactly `expected`
  // there (when the range starts at 0 and `expected` was the whole value, the value must still be just
  // that): through the value when it can be set, else by keys: Command-A and a paste for the whole value,
  // or setting the selected range and a paste. Nothing outside the range changes.
  RangeWrite replaceRange(const std::string& text, platform::TextRange range, const std::string& expected,
                          bool wholeValue);

  // Every item of the general pasteboard with the data of every readable type, in order.
  static std::vector<platform::PasteboardItem> snapshotPasteboardItems();
  // Command down, letter down, letter up, Command up, posted at the HID level.
  static void pasteChord(uint16_t letterKeyCode);
  // A left-button down and up at a point in screen coordinates.
  static void postLeftClick(platform::Point point);
  // Writes back a pasteboard whose restore is still waiting and cancels that restore.
  static void restorePendingPasteboard();
  // Whether a restore is waiting (for tests and diagnostics).
  static bool hasPendingRestore();

 private:
  static void startPaste(const std::string& text, const std::optional<std::string>& targetBundleIdentifier,
                         std::optional<platform::Point> clickPoint, PasteCompletion completion,
                         PasteGuard guard);
  static void startReplaceAll(const std::string& text, PasteGuard guard);
  // Whether the guard lets keys go to the focused element now; a refusal is logged under `event`.
  static bool guardAllows(const PasteGuard& guard, const std::string& event, int64_t chars);
};

}  // namespace tavik
