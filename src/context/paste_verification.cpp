#include "context/paste_verification.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "context/context_collector.h"

namespace tavik {

namespace {

int64_t chars(std::string_view text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

std::string reasonText(const InputContext& context) {
  return context.pasteTargetReason().value_or("none");
}

bool hasTextRole(const InputContext& context) {
  const std::string role = text::lowercase(context.focusedRole);
  return role.find("text") != std::string::npos || role.find("edit") != std::string::npos;
}

// Whether a mismatch outside the chat applications means the text was lost where it should be readable.
bool mismatchIsActionable(const InputContext& baseline, const InputContext& front) {
  return baseline.focusedValueSettable || front.focusedValueSettable || hasTextRole(baseline) ||
         hasTextRole(front) || !baseline.nearCursorText().empty() || !front.nearCursorText().empty();
}

}  // namespace

bool isChatTargetBundleIdentifier(std::string_view bundleIdentifier) {
  static constexpr std::array<std::string_view, 4> kChatTargets = {
      "com.openai.codex", "com.tencent.xinWeChat", "com.tencent.WeWorkMac", "com.anthropic.claudefordesktop"};
  return std::find(kChatTargets.begin(), kChatTargets.end(), bundleIdentifier) != kChatTargets.end();
}

bool pasteVerificationCheck(PasteVerificationHost& host, const PasteVerificationEvidence& evidence) {
  const InputContext& baseline = evidence.baselineContext;
  const InputContext& front = evidence.frontContext;
  const std::string baselineReason = reasonText(baseline);
  const std::string frontReason = reasonText(front);

  if (evidence.matchedCandidate && host.editObservationTurnID() == evidence.turnID) {
    const auto& [context, candidate] = *evidence.matchedCandidate;
    host.storeEditObservationCandidate(candidate, context, "paste-verification");
    host.logState("edit_observer_candidate_observed", DiagnosticLevel::info,
                  {{"observedTurnID", evidence.turnID},
                   {"app", context.appName},
                   {"editedChars", chars(candidate)},
                   {"source", "paste-verification"}});
  }

  if (evidence.verifiedContext) {
    host.logState("paste_verification_passed", DiagnosticLevel::info,
                  {{"observedTurnID", evidence.turnID},
                   {"app", evidence.verifiedContext->appName},
                   {"reason", reasonText(*evidence.verifiedContext)},
                   {"baselineInput", evidence.baselineInput},
                   {"verifiedChars", chars(evidence.finalText)}});
    return false;
  }

  host.logState("paste_verification_mismatch", DiagnosticLevel::warning,
                {{"observedTurnID", evidence.turnID},
                 {"baselineApp", baseline.appName},
                 {"frontApp", front.appName},
                 {"baselineInput", evidence.baselineInput},
                 {"expectedChars", chars(evidence.finalText)},
                 {"verificationDelayMs", static_cast<int64_t>(evidence.verificationDelay * 1000)},
                 {"frontReason", frontReason},
                 {"frontFieldChars", chars(front.nearCursorText())},
                 {"frontVisibleChars", chars(front.visibleText)}});

  const DiagnosticValues chatValues{{"baselineReason", baselineReason},
                                    {"frontReason", frontReason},
                                    {"baselineApp", baseline.appName},
                                    {"frontApp", front.appName}};
  const std::string reason = text::lowercase(baseline.pasteTargetReason().value_or(""));
  if (evidence.targetUnreadable && front.bundleIdentifier == baseline.bundleIdentifier) {
    host.logState("paste_verification_secure_field_unreadable_suppressed", DiagnosticLevel::info, chatValues);
    return false;
  }
  if (reason == "codex-ai-chat" || reason == "claude-ai-chat" || reason == "wechat-chat") {
    if (front.bundleIdentifier == baseline.bundleIdentifier) {
      host.logState("paste_verification_chat_mismatch_unreadable_suppressed", DiagnosticLevel::info,
                    chatValues);
      return false;
    }
    host.logState("paste_verification_chat_mismatch_actionable", DiagnosticLevel::warning, chatValues);
  } else if (isChatTargetBundleIdentifier(baseline.bundleIdentifier) &&
             front.bundleIdentifier == baseline.bundleIdentifier) {
    host.logState("paste_verification_chat_bundle_mismatch_unreadable_suppressed", DiagnosticLevel::info,
                  chatValues);
    return false;
  } else if (!mismatchIsActionable(baseline, front)) {
    host.logState("paste_verification_mismatch_not_actionable", DiagnosticLevel::info,
                  {{"observedTurnID", evidence.turnID},
                   {"baselineReason", baselineReason},
                   {"frontReason", frontReason}});
    return false;
  }

  host.logState("copy_panel_fallback_after_paste_mismatch", DiagnosticLevel::warning,
                {{"observedTurnID", evidence.turnID},
                 {"finalChars", chars(evidence.finalText)},
                 {"baselineApp", baseline.appName},
                 {"baselineReason", baselineReason},
                 {"frontReason", frontReason}});
  host.showResultCopyPanel(evidence.finalText, kPasteMismatchTitle, kPasteMismatchMessage, true);
  return true;
}

std::optional<std::string> fieldTextNearCaret(int32_t pid, int64_t unitsBefore, int64_t unitsAfter,
                                              const std::optional<PasteEnd>& caretAt) {
  const platform::AXElement application = platform::AXElement::application(pid);
  application.setMessagingTimeout(ContextCollector::kMessagingTimeout);
  std::optional<platform::AXElement> focused =
      ContextCollector::copyAttribute("AXFocusedUIElement", application);
  if (!focused || ContextCollector::isSecureTextElement(*focused)) return std::nullopt;
  std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", *focused);
  if (!value || value->empty()) return std::nullopt;
  const int64_t length = static_cast<int64_t>(text::utf16Length(*value));
  std::optional<platform::TextRange> range =
      caretAt && caretAt->caret >= 0 && caretAt->field == *focused
          ? std::optional<platform::TextRange>(platform::TextRange{caretAt->caret, 0})
          : ContextCollector::selectedTextRange(*focused);
  const int64_t caret = range ? std::clamp<int64_t>(range->location, 0, length) : length;
  const int64_t selectionEnd =
      range ? std::clamp<int64_t>(caret + std::max<int64_t>(range->length, 0), caret, length) : length;
  const int64_t start = std::max<int64_t>(caret - std::max<int64_t>(unitsBefore, 0), 0);
  const int64_t end = std::min<int64_t>(selectionEnd + std::max<int64_t>(unitsAfter, 0), length);
  return text::utf16Substring(*value, static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace tavik
