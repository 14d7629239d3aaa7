// The paste verification's hand-off: 1.8 s after a paste, re-collect the frontmost application's context and
// the paste target's on the delegate's context queue, find which of them shows the pasted text A and whether
// one already holds an edited version of it (the edit observer's candidate), and hand that evidence to
// `pasteVerificationCheck` on the main queue. Only the target's application can show this paste: another one
// in front is read for the check's classification, never as evidence.
//
// A long paste leaves most of A outside the text a context keeps around the caret (about 900 UTF-16 units),
// so a context that does not show A is looked at once more: the focused field's text from A's length before
// the caret to the context window after it, read afresh. A correct paste of any length thus verifies.
//
// Thread: `schedulePasteVerification` on the main thread; `verifyPaste` on the host's context queue. The
// scheduled step holds the host weakly (a host gone drops the verification); from the gathering on it is held
// strongly until the check has run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/input_context.h"
#include "context/paste_verification.h"

namespace tavik {

// Does nothing when A's comparison key has fewer than 2 characters. `whenNotPasted` runs on the main queue
// right after the check offered the text in the copy panel; its argument says whether the field the paste
// went into surely never took it (`PasteVerificationEvidence::absentFromField`), else only that the check
// did not find it there.
// `pasteEnd`: where in its field the paste ended, when known: the target's field is read around it.
void schedulePasteVerification(const std::shared_ptr<PasteVerificationHost>& host, const std::string& turnID,
                               const std::string& finalText, const InputContext& pasteContext,
                               std::function<void(bool dropped)> whenNotPasted = {},
                               std::optional<PasteEnd> pasteEnd = std::nullopt);

// Whether a verification is scheduled whose check has not run yet (any thread).
bool pasteVerificationsPending();
// The quit: runs `then` on the main queue once no verification is pending, or after `maxWait` seconds. A
// quit right after a paste must not end before its check: a paste the field dropped would stay recorded
// "pasted".
void finishPasteVerificationsThen(double maxWait, std::function<void()> then);

// The gathering, on the context queue: posts `pasteVerificationCheck` (then `whenNotPasted`, when it offered
// the text for copying) to the main queue.
void verifyPaste(const std::weak_ptr<PasteVerificationHost>& host, const std::string& bundleIdentifier,
                 const std::string& finalKey, const std::string& finalText, const std::string& turnID,
                 const std::string& baselineInput, const InputContext& pasteContext, double delay,
                 std::function<void(bool dropped)> whenNotPasted = {},
                 std::optional<PasteEnd> pasteEnd = std::nullopt);

// The first context whose text near the caret, selection and visible text show the key (nullopt when none);
// `fieldTexts` are the fresh field reads of the same contexts, used where the context does not show it.
std::optional<InputContext> firstContextShowing(const std::vector<InputContext>& contexts,
                                                const std::vector<std::optional<std::string>>& fieldTexts,
                                                const std::string& finalKey);

}  // namespace tavik
