// The conversation profile choice and the dispatcher that hands one root to the profile's reader (the Codex
// session files, with the title anchor found in the window's header, or WeCom's chat table).
#include "context/context_collector.h"

#include "base/text.h"

namespace tavik {

using platform::AXElement;
using platform::Rect;

std::optional<ConversationProfile> ContextCollector::conversationProfile(std::string_view appName,
                                                                         std::string_view bundleIdentifier,
                                                                         std::string_view windowTitle) {
  std::string key = text::lowercase(std::string(appName) + " " + std::string(bundleIdentifier) + " " +
                                    std::string(windowTitle));
  if (key.find("codex") != std::string::npos) return ConversationProfile::codex();
  for (std::string_view word :
       {"企业微信", "wecom", "wework", "wxwork", "com.tencent.wework", "com.tencent.wxwork"}) {
    if (key.find(word) != std::string::npos) return ConversationProfile::weCom();
  }
  return std::nullopt;
}

std::optional<std::string> ContextCollector::conversationContext(
    const AXElement& root, const std::optional<AXElement>& application, std::string_view fieldText,
    std::string_view selectedText, std::string_view windowTitle, const ConversationProfile& profile,
    std::optional<Rect> windowBounds, std::optional<Rect> focusedFrame) {
  const AXElement& hitRoot = application ? *application : root;
  std::optional<std::string> block;
  if (profile.id == "codex") {
    std::string anchor;
    std::optional<Rect> frame = estimatedWindowFrame(root);
    if (!frame) frame = windowBounds;
    if (!frame) {
      anchor = std::string(windowTitle);
    } else {
      auto usable = [](const std::string& candidate) {
        std::string t = text::prefixGraphemes(text::trim(candidate), 1200);
        return text::graphemeCount(t) >= 3 && !isGenericConversationTitle(t);
      };
      std::string a = codexHeaderTitle(*frame, root, windowTitle);
      if (usable(a)) {
        anchor = a;
      } else {
        std::string b = codexHeaderTitleByHitTest(*frame, hitRoot, windowTitle);
        anchor = usable(b) ? b : codexHeaderTitle(*frame, hitRoot, windowTitle);
      }
    }
    block = codexSessionContext(anchor, profile);
  } else if (profile.id == "wecom") {
    block = weComConversationContext(root, hitRoot, fieldText, selectedText, windowTitle, profile,
                                     windowBounds, focusedFrame);
  }
  if (block && block->empty()) return std::nullopt;
  return block;
}

}  // namespace tavik
