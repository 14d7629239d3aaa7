#include "context/input_context.h"

#include <algorithm>
#include <initializer_list>

#include "base/hash.h"
#include "base/text.h"
#include "context/web_url.h"
#include "platform/bundle.h"

namespace tavik {

const std::vector<std::string_view> knownBrowserBundles = {
    "com.google.chrome",
    "company.thebrowser.browser",
    "com.apple.safari",
    "com.apple.safaritechnologypreview",
};

const std::vector<std::string_view> claudeComposerCues = {
    "write a message", "message claude", "new chat",  "chat",   "sonnet", "opus",
    "haiku",           "projects",       "artifacts", "cowork", "code",
};

// Tencent Docs and the two hosts of the WeChat document service come first: they are also matched anywhere in
// the URL (their pages are reached through redirect and share links that carry the host in the path or
// query).
const std::vector<std::string_view> knownEditableWebAppHosts = {
    "docs.qq.com", "doc.weixin.qq.com", "docs.weixin.qq.com", "docs.google.com",
    "notion.so",   "yuque.com",         "wolai.com",
};

const std::vector<std::string_view> editingSurfaceCues = {
    "请输入正文",      "请输入标题",     "点击输入",    "输入正文",        "输入标题",        "开始输入",
    "写点什么",        "添加评论",       "发表评论",    "写评论",          "输入消息",        "发送消息",
    "说点什么",        "问我任何问题",   "add comment", "leave a comment", "write a comment", "write a reply",
    "write a message", "type a message", "message...",  "ask anything",    "type here",       "start writing",
    "send a message",  "prompt",
};

const std::vector<std::vector<std::string_view>> editingSurfaceCueGroups = {
    {"字体", "字号", "正文"},        {"标题 1", "标题 2", "正文"},       {"标题1", "标题2", "正文"},
    {"bold", "italic", "underline"}, {"format", "paragraph", "heading"},
};

namespace {

// The lower-cased fields every classification reads.
struct Lowered {
  std::string bundle;
  std::string app;
  std::string role;
  std::string title;
  explicit Lowered(const InputContext& context)
      : bundle(text::lowercase(context.bundleIdentifier)),
        app(text::lowercase(context.appName)),
        role(text::lowercase(context.focusedRole)),
        title(text::lowercase(context.focusedTitle)) {}
};

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
  });
}

bool containsAny(std::string_view haystack, const std::vector<std::string_view>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
  });
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

bool isBlank(std::string_view s) {
  return text::trim(s).empty();
}

// The role words that mark a text input (step 1 of the paste target and of the editable-focus test).
bool hasTextRole(const std::string& role) {
  return containsAny(role, {"text", "edit", "textarea", "textfield", "search", "combo"});
}

std::string joinLowered(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) joined += ' ';
    joined += part;
    first = false;
  }
  return text::lowercase(joined);
}

}  // namespace

bool isKnownBrowserBundle(std::string_view bundleIdentifier) {
  const std::string bundle = text::lowercase(bundleIdentifier);
  return std::any_of(knownBrowserBundles.begin(), knownBrowserBundles.end(), [&](std::string_view known) {
    return bundle == known || (text::startsWith(bundle, known) && bundle[known.size()] == '.');
  });
}

std::string InputContext::scene() const {
  const Lowered l(*this);
  if (text::contains(l.bundle, "com.apple.mail") || text::contains(l.app, "mail")) return "email";
  if (containsAny(l.bundle, {"feishu", "lark"}) || text::contains(l.app, "飞书")) return "work-chat";
  if (text::contains(l.bundle, "wework") || text::contains(l.app, "企业微信")) return "work-chat";
  if (text::contains(l.bundle, "wechat") || text::contains(l.app, "微信")) return "chat";
  if (isKnownBrowserBundle(bundleIdentifier)) return "browser";
  if (text::contains(l.bundle, "codex") || text::contains(l.app, "codex")) return "ai-chat";
  if (containsAny(l.bundle, {"anthropic", "claude"}) || text::contains(l.app, "claude")) return "ai-chat";
  if (containsAny(l.bundle, {"xcode", "terminal", "iterm"})) return "developer";
  return "general";
}

std::string InputContext::appType() const {
  const Lowered l(*this);
  if (isKnownBrowserBundle(bundleIdentifier) || !browserURL.empty()) return "web_browser";
  if (text::contains(l.bundle, "codex") || text::contains(l.app, "codex")) return "ai_assistant";
  if (text::contains(l.bundle, "mail") || text::contains(l.app, "mail")) return "email_client";
  if (containsAny(l.bundle, {"feishu", "lark", "wechat"}) || text::contains(l.app, "微信"))
    return "messaging";
  if (containsAny(l.bundle, {"xcode", "terminal", "iterm"})) return "developer_tool";
  return "native_app";
}

std::string InputContext::inputAreaType() const {
  const Lowered l(*this);
  const std::string sceneName = scene();
  if (sceneName == "email" || text::contains(l.title, "message body")) return "email_body";
  if (isOneOf(sceneName, {"chat", "work-chat", "ai-chat"})) return "chat_input";
  if (containsAny(l.role, {"textarea", "text area"})) return "text_area";
  if (containsAny(l.role, {"textfield", "text field"})) return "text_field";
  if (sceneName == "developer") return "developer_input";
  return "unknown_input";
}

std::string InputContext::outputStyle() const {
  const std::string sceneName = scene();
  if (sceneName == "chat" || sceneName == "work-chat") return "direct_chat_reply";
  if (sceneName == "ai-chat") return "ai_prompt";
  if (sceneName == "email") return "email_body";
  if (sceneName == "developer") return "technical_note";
  return "dictation_text";
}

std::string InputContext::inputBoxIdentifier() const {
  std::string joined;
  for (const std::string& part :
       {bundleIdentifier, appName, windowTitle, focusedRole, focusedTitle, urlHost(browserURL)}) {
    const std::string trimmed = text::trim(part);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += '|';
    joined += trimmed;
  }
  if (joined.empty()) return "unknown-input";
  return text::prefixGraphemes(joined, 420);
}

std::string InputContext::nearCursorText() const {
  std::string joined;
  for (const std::string* part : {&textBeforeCursor, &selectedText, &textAfterCursor}) {
    const std::string trimmed = text::trim(*part);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return truncateMiddle(joined, 2400);
}

std::optional<std::string> InputContext::pasteTargetReason() const {
  const Lowered l(*this);
  if (hasTextRole(l.role)) return "focused-text-role";
  if (focusedValueSettable) return "focused-value-settable";
  // The application's own windows are no paste target unless the element is a text input (steps above), so
  // the dashboard's and the onboarding panel's own fields still take dictated text.
  if (l.bundle == text::lowercase(platform::kBundleIdentifier) || l.app == "tavik") return std::nullopt;
  if (browserEditableFocused) return "browser-dom-editable";
  if (caretFrame) return "focused-caret";
  if (!nearCursorText().empty() || !selectedText.empty()) return "field-or-selection-context";
  const std::string sceneName = scene();
  if (sceneName == "chat" && (text::contains(l.bundle, "wechat") || containsAny(l.app, {"微信", "wechat"}))) {
    return "wechat-chat";
  }
  if (sceneName == "work-chat" && (containsAny(l.bundle, {"feishu", "lark", "wework"}) ||
                                   containsAny(l.app, {"飞书", "lark", "企业微信"}))) {
    return "work-chat";
  }
  if (isClaudeChatTarget()) return "claude-ai-chat";
  if (isCodexChatTarget()) return "codex-ai-chat";
  if (isKnownEditableWebApp()) return "known-editable-webapp";
  if (hasEditingSurfaceHint()) {
    return sceneName == "browser" ? "browser-editing-surface-hint" : "focused-editing-surface-hint";
  }
  return std::nullopt;
}

bool InputContext::isClaudeChatTarget() const {
  const Lowered l(*this);
  if (scene() != "ai-chat") return false;
  if (!containsAny(l.bundle, {"anthropic", "claude"}) && !text::contains(l.app, "claude")) return false;
  const std::string joined = joinLowered({visibleText, windowTitle, focusedTitle, focusedRole});
  return isBlank(joined) || containsAny(joined, claudeComposerCues);
}

bool InputContext::isCodexChatTarget() const {
  const Lowered l(*this);
  return scene() == "ai-chat" && (text::contains(l.bundle, "codex") || text::contains(l.app, "codex"));
}

bool InputContext::isKnownEditableWebApp() const {
  const std::string host = text::lowercase(urlHost(browserURL));
  const std::string url = text::lowercase(browserURL);
  const std::string heading = text::lowercase(browserTitle + " " + windowTitle);
  for (size_t i = 0; i < knownEditableWebAppHosts.size(); ++i) {
    const std::string_view name = knownEditableWebAppHosts[i];
    if (!host.empty() && (host == name || text::endsWith(host, "." + std::string(name)))) return true;
    if (i < 3 && text::contains(url, name)) return true;
  }
  return containsAny(heading, {"腾讯文档", "tencent docs"});
}

bool InputContext::hasEditingSurfaceHint() const {
  const Lowered l(*this);
  if (!containsAny(l.role, {"webarea", "group", "scroll", "application"})) return false;
  const std::string joined = joinLowered({visibleText, windowTitle, browserTitle, browserURL});
  if (isBlank(joined)) return false;
  if (containsAny(joined, editingSurfaceCues)) return true;
  return std::any_of(editingSurfaceCueGroups.begin(), editingSurfaceCueGroups.end(), [&](const auto& group) {
    return std::all_of(group.begin(), group.end(),
                       [&](std::string_view word) { return text::contains(joined, word); });
  });
}

bool InputContext::hasNonChatPasteEvidence() const {
  return hasEditableFocus() || isClaudeChatTarget() || isCodexChatTarget() || isKnownEditableWebApp() ||
         hasEditingSurfaceHint();
}

bool InputContext::hasEditableFocus() const {
  return hasTextRole(text::lowercase(focusedRole)) || focusedValueSettable || browserEditableFocused ||
         caretFrame.has_value() || !nearCursorText().empty() || !selectedText.empty();
}

bool InputContext::isAIChatTarget() const {
  const std::string reason = text::lowercase(pasteTargetReason().value_or(""));
  return reason == "codex-ai-chat" || reason == "claude-ai-chat";
}

bool InputContext::isChatTarget() const {
  const std::string reason = text::lowercase(pasteTargetReason().value_or(""));
  return (reason == "wechat-chat" || reason == "work-chat") && !hasNonChatPasteEvidence();
}

bool InputContext::hasAnyText() const {
  for (const std::string* field :
       {&appName, &windowTitle, &focusedRole, &focusedTitle, &selectedText, &textBeforeCursor,
        &textAfterCursor, &visibleText, &conversationContext, &browserURL, &browserTitle}) {
    if (!isBlank(*field)) return true;
  }
  return false;
}

size_t InputContext::contextCharacterCount() const {
  size_t count = 0;
  for (const std::string* field : {&selectedText, &textBeforeCursor, &textAfterCursor, &visibleText,
                                   &conversationContext, &windowTitle, &browserURL, &browserTitle}) {
    count += text::graphemeCount(*field);
  }
  return count;
}

void contextSectionItems(std::string_view type, std::string_view sectionText,
                         std::vector<ContextSectionItem>& items) {
  const std::string trimmed = text::trim(sectionText);
  if (trimmed.empty()) return;
  const bool isLongSection =
      isOneOf(type, {"visible_window_text", "full_field_content", "conversation_context"});
  items.push_back(
      {{"type", std::string(type)}, {"text", truncateMiddle(trimmed, isLongSection ? 2600 : 900)}});
}

InputContext InputContext::fillingGaps(const InputContext& earlier) const {
  InputContext filled = *this;
  // The earlier value is taken as it is, even when it is blank too: the gap stays a gap either way.
  for (auto field : {&InputContext::conversationContext, &InputContext::visibleText,
                     &InputContext::browserURL, &InputContext::browserTitle, &InputContext::windowTitle}) {
    if (text::trim(this->*field).empty()) filled.*field = earlier.*field;
  }
  if (!focusedFrame) filled.focusedFrame = earlier.focusedFrame;
  if (!caretFrame) filled.caretFrame = earlier.caretFrame;
  if (source == "none" && earlier.source != "none") filled.source = earlier.source;
  return filled;
}

bool InputContext::returnCommits() const {
  const std::string sceneName = scene();
  const std::string area = text::lowercase(inputAreaType());
  const std::string role = text::lowercase(focusedRole);
  const std::string title = text::lowercase(focusedTitle);
  if (sceneName == "chat" || sceneName == "work-chat" || sceneName == "ai-chat") return true;
  if (area == "chat_input") return true;
  if (sceneName != "browser") return false;
  if (containsAny(role, {"textarea", "text area"}) || area == "text_area") return false;
  if (containsAny(role, {"search", "combo"})) return true;
  if (containsAny(title, {"search", "address", "搜索", "地址"})) return true;
  if (area == "text_field") return !isKnownEditableWebApp();
  return false;
}

}  // namespace tavik
