#include "context/field_text.h"

#include "base/text.h"

namespace tavik {

std::string draftMergeCompareKey(std::string_view text) {
  const std::string withoutSpace = text::regexReplaceAll(text, "\\s+", "");
  const std::string withoutMarks =
      text::regexReplaceAll(withoutSpace, "[，。！？；：,.!?;:、“”‘’（）()\\[\\]【】\"']", "");
  return text::trim(withoutMarks);
}

std::string normalizeTargetText(std::string_view text) {
  const std::string lineFeeds = text::replaceAll(text, "\r\n", "\n");
  return text::trim(text::regexReplaceAll(lineFeeds, "[\\t ]+", " "));
}

bool needsWeChatShadowTracking(const InputContext& context) {
  const std::string bundle = text::lowercase(context.bundleIdentifier);
  const std::string name = text::lowercase(context.appName);
  const std::string identifier = text::lowercase(context.inputBoxIdentifier());
  const std::string role = text::lowercase(context.focusedRole);
  const std::string area = text::lowercase(context.inputAreaType());
  const bool isTextInput = context.focusedValueSettable || text::contains(identifier, "axtextarea") ||
                           text::contains(identifier, "axtextfield") || text::contains(role, "text area") ||
                           text::contains(role, "textarea") || text::contains(role, "text field") ||
                           text::contains(role, "textfield") || area == "text_area" || area == "text_field";
  if (text::contains(bundle, "wework") || text::contains(name, "企业微信")) return false;
  if (isTextInput) return false;
  if (text::contains(bundle, "wechat")) return true;
  return name == "微信";
}

}  // namespace tavik
