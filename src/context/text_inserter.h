// `TextInserter`: delivers a finished text into the focused field of another application, by a synthetic
// paste (`paste`, `replaceAll`) or, for an edit, by replacing one range of the field (`replaceRange`: through
// its Accessibility value, or by keys: Command-A or a selected range, then a paste).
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
// Every write passes its `WriteGuard` (context/write_guard.h) the moment it is due: before the click that
// precedes a paste, before Command-A, before each Command-V, before a value is set; a Command-V also only
// while the pasteboard still holds our text (anyone who wrote it since, the user copying, would have theirs
// pasted). A refused write sends nothing further, puts the user's pasteboard back at once, puts back the
// selection it had made (Command-A, a selected range) while the field still shows it, and says why in its
// completion, called at once.
//
// Quitting: `finishThen` lets the insertions in flight run their course (their keys, completions and
// restores) before the application ends; `endForQuit`, for an end that cannot wait, ends them at once:
// a Command-V not yet sent is never sent (its completion says `quit`, the selection it made is put back),
// one already sent is complete, and the user's pasteboard is put back.
//
// Every Accessibility message is bounded by the context collector's messaging time-out: a target that does
// not answer makes the operation fail, it never blocks the caller.
//
// Thread: main; every delayed step is a main-queue task. Nothing throws; each failure is one diagnostics
// event and a completion that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/write_guard.h"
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

  // How a write went (`WriteResult::written` with the element its keys went to, or why nothing of it reached
  // the target).
  using PasteCompletion = std::function<void(const WriteOutcome& outcome)>;

  // `clickPoint` is in screen coordinates (origin bottom-left). The completion runs on the main queue 0.12 s
  // after the chord, at once when the guard refuses the chord, or at once inside the call when the text is
  // empty (written: there was nothing to write).
  void paste(const std::string& text, const std::optional<std::string>& targetBundleIdentifier = std::nullopt,
             std::optional<platform::Point> clickPoint = std::nullopt, PasteCompletion completion = {},
             WriteGuard guard = {});
  // Select-all then paste into whatever application is frontmost, within the guard (checked before
  // Command-A on the value, before Command-V on the selection Command-A made).
  void replaceAll(const std::string& text, WriteGuard guard = {}, PasteCompletion completion = {});

  // How `replaceRange` wrote (or tried to): through the value, or by keys (select, then paste).
  enum class RangeWrite { value, keys };
  using RangeCompletion = std::function<void(RangeWrite how, const WriteOutcome& outcome)>;
  // Replaces the range an edit's guard names (`WriteGuard::exactly`) in the field it names, which must hold
  // the focus and exactly the guard's text there: through the value when it can be set, else by keys:
  // Command-A and a paste for the whole value, or setting the selected range and a paste. A value write the
  // field reports done but does not show (read back 0.05 s later, when the caret is set again) counts as not
  // done: the keys take over. Nothing outside the range changes. The completion runs once: 0.05 s after a
  // value write, at once for a refusal, after the keys otherwise.
  void replaceRange(const std::string& text, const WriteGuard& guard, RangeCompletion completion);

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

  // No insertion in flight or waiting, and no restore pending.
  static bool isIdle();
  // Runs `then` on the main queue once `isIdle()` holds, or after `maxWait` seconds whatever is still in
  // flight; at once, inside the call, when it already holds.
  static void finishThen(double maxWait, std::function<void()> then);
  // Ends every insertion now (the application is ending and cannot wait): a Command-V not yet sent is never
  // sent and its completion says `quit`, one already sent completes as written, and the user's pasteboard
  // is put back.
  static void endForQuit();

  // One insertion that writes the pasteboard, from its call to its completion (defined in the source).
  struct Insertion;

 private:
  static void startPaste(const std::shared_ptr<Insertion>& insertion, const std::string& text,
                         const std::optional<std::string>& targetBundleIdentifier,
                         std::optional<platform::Point> clickPoint, const WriteGuard& guard);
  static void queueReplaceAll(const std::string& text, WriteGuard guard, PasteCompletion completion);
  static void startReplaceAll(const std::shared_ptr<Insertion>& insertion, const std::string& text,
                              const WriteGuard& guard);
  // The guard's check for the insertion's next keys; a refusal is logged under `event`, puts the user's
  // pasteboard back, completes the insertion and lets the next one start.
  static bool keysAllowed(const std::shared_ptr<Insertion>& insertion, const WriteGuard& guard,
                          std::optional<platform::TextRange> range, const std::string& event, int64_t chars);
  // The keys route of `replaceRange` (a failed or ignored value write included).
  static void replaceRangeByKeys(const std::string& text, const WriteGuard& guard,
                                 RangeCompletion completion);
};

}  // namespace tavik
