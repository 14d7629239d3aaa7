#include "learning/paste_verification_handoff.h"

#include <atomic>

#include "base/text.h"
#include "context/context_collector.h"
#include "context/field_text.h"
#include "learning/edit_candidate_search.h"
#include "platform/applications.h"
#include "platform/dispatch.h"

namespace tavik {

namespace {

// Verifications scheduled and not yet checked: one `Pending` shared by every step of a verification, gone
// (and counted off) when the last step holding it has run, whichever thread that is.
std::atomic<int> pendingVerifications{0};
struct Pending {
  Pending() { ++pendingVerifications; }
  ~Pending() { --pendingVerifications; }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

// How much text after the caret the field read takes, as much as a context keeps.
constexpr int64_t kFieldUnitsAfterCaret = 900;

std::string contextTextsKey(const InputContext& context) {
  return draftMergeCompareKey(context.nearCursorText() + "\n" + context.textBeforeCursor + "\n" +
                              context.selectedText + "\n" + context.textAfterCursor + "\n" +
                              context.visibleText);
}

// Whether `now` is `before` with `text` put in at one place: a paste at a caret, wherever the caret stood
// (a field that gives no range says nothing of where that was).
bool holdsTextPutIn(std::string_view before, std::string_view now, std::string_view text) {
  if (text.empty() || now.size() != before.size() + text.size()) return false;
  size_t prefix = 0;  // bytes `now` begins with as `before` does
  while (prefix < before.size() && now[prefix] == before[prefix]) ++prefix;
  size_t suffix = 0;  // bytes `now` ends with as `before` does
  while (suffix < before.size() && now[now.size() - 1 - suffix] == before[before.size() - 1 - suffix])
    ++suffix;
  for (size_t at = before.size() - suffix; at <= prefix; ++at) {
    if (now.compare(at, text.size(), text) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<InputContext> firstContextShowing(const std::vector<InputContext>& contexts,
                                                const std::vector<std::optional<std::string>>& fieldTexts,
                                                const std::string& finalKey) {
  for (size_t i = 0; i < contexts.size(); ++i) {
    if (contextTextsKey(contexts[i]).find(finalKey) != std::string::npos) return contexts[i];
    if (i < fieldTexts.size() && fieldTexts[i] &&
        draftMergeCompareKey(*fieldTexts[i]).find(finalKey) != std::string::npos) {
      return contexts[i];
    }
  }
  return std::nullopt;
}

void schedulePasteVerification(const std::shared_ptr<PasteVerificationHost>& host, const std::string& turnID,
                               const std::string& finalText, const InputContext& pasteContext,
                               std::function<void(bool dropped)> whenNotPasted,
                               std::optional<PasteEnd> pasteEnd) {
  const std::string finalKey = draftMergeCompareKey(finalText);
  if (text::graphemeCount(finalKey) < 2) return;
  const std::string baselineInput = pasteContext.inputBoxIdentifier();
  const std::string bundleIdentifier = pasteContext.bundleIdentifier;
  std::weak_ptr<PasteVerificationHost> weakHost = host;
  // Held to the end of the check (its step on the main queue holds `whenNotPasted`).
  auto pending = std::make_shared<Pending>();
  std::function<void(bool)> whenChecked = [pending, whenNotPasted](bool dropped) {
    if (whenNotPasted) whenNotPasted(dropped);
  };
  platform::DispatchQueue::main().asyncAfter(kPasteVerificationDelay, [=] {
    std::shared_ptr<PasteVerificationHost> strong = weakHost.lock();
    if (!strong) return;
    strong->contextQueue().async([=] {
      verifyPaste(weakHost, bundleIdentifier, finalKey, finalText, turnID, baselineInput, pasteContext,
                  kPasteVerificationDelay, whenChecked, pasteEnd);
    });
  });
}

bool pasteVerificationsPending() {
  return pendingVerifications.load() > 0;
}

void finishPasteVerificationsThen(double maxWait, std::function<void()> then) {
  if (!pasteVerificationsPending() || maxWait <= 0) {
    then();
    return;
  }
  constexpr double kStep = 0.05;
  platform::DispatchQueue::main().asyncAfter(kStep, [maxWait, then = std::move(then)]() mutable {
    finishPasteVerificationsThen(maxWait - kStep, std::move(then));
  });
}

void verifyPaste(const std::weak_ptr<PasteVerificationHost>& host, const std::string& bundleIdentifier,
                 const std::string& finalKey, const std::string& finalText, const std::string& turnID,
                 const std::string& baselineInput, const InputContext& pasteContext, double delay,
                 std::function<void(bool dropped)> whenNotPasted, std::optional<PasteEnd> pasteEnd) {
  std::shared_ptr<PasteVerificationHost> strong = host.lock();
  if (!strong) return;

  // The field reads reach back A's whole length before the caret (and the usual window after it).
  const int64_t unitsBefore = static_cast<int64_t>(text::utf16Length(finalText)) + kFieldUnitsAfterCaret;
  std::vector<InputContext> contexts;
  std::vector<std::optional<std::string>> fieldTexts;
  auto front = platform::apps::frontmostApplication();
  contexts.push_back(front ? ContextCollector::collect(*front, false) : InputContext::empty());
  fieldTexts.push_back(front ? fieldTextNearCaret(front->pid, unitsBefore, kFieldUnitsAfterCaret)
                             : std::nullopt);
  if (!bundleIdentifier.empty()) {
    auto running = platform::apps::runningApplications(bundleIdentifier);
    if (!running.empty()) {
      contexts.push_back(ContextCollector::collect(running.front(), false));
      fieldTexts.push_back(
          fieldTextNearCaret(running.front().pid, unitsBefore, kFieldUnitsAfterCaret, pasteEnd));
    }
  }

  // The paste went into the target's application and nowhere else (the write check holds it there): another
  // application in front that shows the same words says nothing of this paste, nor holds the user's edit of
  // it.
  std::vector<InputContext> targets;
  std::vector<std::optional<std::string>> targetTexts;
  for (size_t i = 0; i < contexts.size(); ++i) {
    if (!bundleIdentifier.empty() && contexts[i].bundleIdentifier != bundleIdentifier) continue;
    targets.push_back(contexts[i]);
    targetTexts.push_back(fieldTexts[i]);
  }
  PasteVerificationEvidence evidence;
  evidence.turnID = turnID;
  evidence.verifiedContext = firstContextShowing(targets, targetTexts, finalKey);
  for (const InputContext& context : targets) {
    if (auto candidate = findEditCandidate(context, finalText)) {
      evidence.matchedCandidate.emplace(context, *candidate);
      break;
    }
  }
  evidence.baselineInput = baselineInput;
  evidence.finalText = finalText;
  evidence.baselineContext = pasteContext;
  evidence.frontContext = contexts.front();
  evidence.verificationDelay = delay;
  evidence.targetUnreadable =
      pasteContext.focusedElement && ContextCollector::isSecureTextElement(*pasteContext.focusedElement);
  if (pasteEnd && pasteEnd->valueAtKeys && !evidence.targetUnreadable) {
    pasteEnd->field.setMessagingTimeout(ContextCollector::kMessagingTimeout);
    std::optional<std::string> whole = ContextCollector::copyStringAttribute("AXValue", pasteEnd->field);
    // Only a field that stands as it was when the keys went out, without the paste, never took it: one changed
    // since (the paste edited, sent on with Return, typed into) might have.
    // (An empty field tells nothing: it reads the same after a paste sent on and cleared.)
    evidence.absentFromField = whole && !whole->empty() && *whole == *pasteEnd->valueAtKeys &&
                               draftMergeCompareKey(*whole).find(finalKey) == std::string::npos;
    // The field is, whole, what it was as the keys went out with the text put in at one place: the paste is
    // there, however far from the place the reads around the caret look.
    if (!evidence.verifiedContext && !targets.empty() && whole &&
        holdsTextPutIn(*pasteEnd->valueAtKeys, *whole, finalText)) {
      evidence.verifiedContext = targets.back();
    }
  }
  platform::DispatchQueue::main().async(
      [strong, evidence = std::move(evidence), whenNotPasted = std::move(whenNotPasted)] {
        if (pasteVerificationCheck(*strong, evidence) && whenNotPasted)
          whenNotPasted(evidence.absentFromField);
      });
}

}  // namespace tavik
