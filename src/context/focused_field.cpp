#include "context/focused_field.h"

#include "context/context_collector.h"
#include "platform/applications.h"

namespace tavik {

using platform::AXElement;

std::optional<AXElement> frontmostFocusedElement(const std::optional<std::string>& bundleIdentifier) {
  std::optional<platform::RunningApplication> front = platform::apps::frontmostApplication();
  if (!front || (bundleIdentifier && front->bundleIdentifier != *bundleIdentifier)) return std::nullopt;
  const AXElement application = AXElement::application(front->pid);
  application.setMessagingTimeout(ContextCollector::kMessagingTimeout);
  return ContextCollector::copyAttribute("AXFocusedUIElement", application);
}

std::optional<FocusedFieldText> readFocusedFieldText(const InputContext& context) {
  if (!context.focusedElement) return std::nullopt;
  std::optional<AXElement> element = frontmostFocusedElement(context.bundleIdentifier);
  if (!element || !(*element == *context.focusedElement) || ContextCollector::isSecureTextElement(*element))
    return std::nullopt;
  std::optional<std::string> value = ContextCollector::copyStringAttribute("AXValue", *element);
  if (!value) return std::nullopt;
  return FocusedFieldText{std::move(*value), ContextCollector::selectedTextRange(*element)};
}

}  // namespace tavik
