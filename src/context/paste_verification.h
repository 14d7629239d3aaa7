// Paste verification: 1.8 s after a paste the system checks whether the pasted text arrived in the frontmost
// application or in the one it was pasted into, and offers the text in the result copy panel when it
// evidently did not. `pasteVerificationCheck` decides, reports and acts on what the gathering side (the
// hand-off in learning/) found; it also hands the edited text it saw to the post-paste edit observer.
//
// The application delegate takes part through `PasteVerificationHost`: its state-logging journal, the edit
// observation it runs and its lazily created result copy panel.
//
// Thread: `pasteVerificationCheck` runs on the main thread and holds the host strongly while it runs;
// `fieldTextNearCaret` runs on the context queue. Nothing fails: every outcome is a diagnostics event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "context/input_context.h"
#include "core/any_value.h"
#include "core/diagnostics.h"
#include "platform/accessibility.h"

namespace tavik::platform {
class DispatchQueue;
}

namespace tavik {

inline constexpr double kPasteVerificationDelay = 1.8;
inline constexpr const char* kPasteMismatchTitle = "可能没有粘贴成功";
inline constexpr const char* kPasteMismatchMessage = "没有在当前输入框确认到这段文本，可复制后手动粘贴。";

// Chat applications whose input is not readable once the text is sent (exact, case-sensitive).
bool isChatTargetBundleIdentifier(std::string_view bundleIdentifier);

// What the application delegate lends to the verification.
class PasteVerificationHost {
 public:
  virtual ~PasteVerificationHost() = default;
  // The delegate's state-logging journal event (it adds the turn and its state snapshot).
  virtual void logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& values) = 0;
  // The turn the post-paste edit observer watches ("" when none).
  virtual std::string editObservationTurnID() = 0;
  virtual void storeEditObservationCandidate(const std::string& candidate, const InputContext& context,
                                             const std::string& source) = 0;
  virtual void showResultCopyPanel(const std::string& text, const std::string& title,
                                   const std::string& message, bool canCopy) = 0;
  // The delegate's serial context queue, where the contexts are re-collected.
  virtual platform::DispatchQueue& contextQueue() = 0;
};

struct PasteVerificationEvidence {
  std::string turnID;
  std::optional<std::pair<InputContext, std::string>> matchedCandidate;
  std::optional<InputContext> verifiedContext;
  std::string baselineInput;
  std::string finalText;
  InputContext baselineContext;
  InputContext frontContext;
  double verificationDelay = kPasteVerificationDelay;
  // The paste went into a password field (the one the user started in), whose text is never read: nothing
  // there can show it.
  bool targetUnreadable = false;
  // The field the paste went into (read afresh, whole) holds nothing of it and is, unchanged, what it was as
  // the keys went out: the paste did not land there. (A paste the user removed at once, leaving the field as
  // it was, cannot be told from one dropped.) Only then does a mismatch correct the turn's records to "not
  // pasted": the check's own window can miss a paste the user moved away from, edited or sent on (Return in a
  // message field), and a record must not say "not pasted" of text that landed. Any other mismatch that
  // offers the text for copying leaves it unconfirmed, as its panel says.
  bool absentFromField = false;
};

// True when it found the text missing where it was pasted and offered it in the copy panel: the turn's
// records, which said it was pasted, are then corrected by the caller.
bool pasteVerificationCheck(PasteVerificationHost& host, const PasteVerificationEvidence& evidence);

// The focused field's text of the application around its caret: up to `unitsBefore` UTF-16 units before the
// caret (or the selection's start) and `unitsAfter` after it (or the selection's end), read afresh with the
// collector's messaging time-out. A long paste leaves its beginning far before the caret, beyond what a
// context keeps; this is how the verification sees all of it. `caretAt`, when given and its field is the
// focused one, stands for the caret: where the paste ended (the user may have moved the caret far away
// since). nullopt when there is no readable value.
// Where a paste ended in the field it went into, and that field's value as the keys went out.
struct PasteEnd {
  platform::AXElement field;
  int64_t caret = -1;  // UTF-16 units; -1: unknown
  std::optional<std::string> valueAtKeys;
};
std::optional<std::string> fieldTextNearCaret(int32_t pid, int64_t unitsBefore, int64_t unitsAfter,
                                              const std::optional<PasteEnd>& caretAt = std::nullopt);

}  // namespace tavik
