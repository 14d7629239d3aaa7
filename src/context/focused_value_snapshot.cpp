// The focused field's current text, the edit observer's cheap look after a paste.
#include "context/context_collector.h"

#include "base/text.h"
#include "core/diagnostics.h"

namespace tavik {

using platform::AXElement;

namespace {

// Reads bounded by the collector's messaging time-out: the snapshot runs on the main thread right after a
// paste, and a target that stopped answering must not hold the application.
std::optional<std::string> stringAttributeValue(const AXElement& element, std::string_view attribute) {
  element.setMessagingTimeout(ContextCollector::kMessagingTimeout);
  auto value = platform::ax::copyAttributeValue(element, attribute);
  const std::string* s = value ? std::get_if<std::string>(&*value) : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

}  // namespace

std::optional<std::string> focusedValueSnapshot(const std::optional<std::string>& bundleIdentifier) {
  if (!platform::ax::isProcessTrusted()) return std::nullopt;
  std::optional<platform::RunningApplication> target;
  const std::string bundle = text::trim(bundleIdentifier.value_or(""));
  if (!bundle.empty()) {
    auto running = platform::apps::runningApplications(bundle);
    if (!running.empty()) target = running.front();
  }
  if (!target) target = platform::apps::frontmostApplication();
  if (!target) return std::nullopt;
  const AXElement application = AXElement::application(target->pid);
  application.setMessagingTimeout(ContextCollector::kMessagingTimeout);
  std::optional<AXElement> focused = ContextCollector::copyAttribute("AXFocusedUIElement", application);
  if (!focused) {
    recordDiagnosticEvent("focused_ax_value_no_focused_element", DiagnosticLevel::warning);
    return std::nullopt;
  }
  const std::string role = text::lowercase(stringAttributeValue(*focused, "AXRole").value_or(""));
  if (ContextCollector::isSecureTextElement(*focused)) {
    recordDiagnosticEvent("focused_ax_value_secure_field", DiagnosticLevel::info, std::nullopt,
                          {{"role", role}});
    return std::nullopt;
  }
  const std::string subrole = text::lowercase(stringAttributeValue(*focused, "AXSubrole").value_or(""));
  auto rangeValue = platform::ax::copyAttributeValue(*focused, "AXSelectedTextRange");
  const bool hasRange = rangeValue && std::holds_alternative<platform::TextRange>(*rangeValue);
  auto settableAnswer = platform::ax::isAttributeSettable(*focused, "AXValue");
  const bool settable = settableAnswer && *settableAnswer;
  bool editable = hasRange || settable || subrole.find("text") != std::string::npos;
  for (std::string_view word : {"text", "edit", "combo", "search"})
    editable = editable || role.find(word) != std::string::npos;
  if (!editable) {
    recordDiagnosticEvent("focused_ax_value_not_editable", DiagnosticLevel::warning, std::nullopt,
                          {{"role", role}, {"subrole", subrole}});
    return std::nullopt;
  }
  for (const char* attribute : {"AXValue", "AXSelectedText"}) {
    std::string candidate =
        cleanContextText(stringAttributeValue(*focused, attribute).value_or(""), false, false);
    const size_t chars = text::graphemeCount(candidate);
    if (chars >= 2 && chars <= 1200 && hasWordCharacter(candidate)) {
      recordDiagnosticEvent("focused_ax_value_candidate", DiagnosticLevel::info, std::nullopt,
                            {{"chars", static_cast<int64_t>(chars)}, {"role", role}, {"settable", settable}});
      return candidate;
    }
  }
  recordDiagnosticEvent("focused_ax_value_empty", DiagnosticLevel::warning, std::nullopt,
                        {{"role", role}, {"settable", settable}});
  return std::nullopt;
}

}  // namespace tavik
