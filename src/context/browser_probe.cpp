// The browser tab probe: the tab scripts of Chrome, Arc and Safari, the editable-focus snippet they run in
// the tab, and the parse of their answer.
#include "context/context_collector.h"

#include "base/text.h"
#include "platform/script_runner.h"

namespace tavik {

namespace {

// Runs in the active tab; answers "true" when the focused element (or the selection) is editable, or when a
// focused page looks like an online editor or a comment box. The editor hosts are those of
// `knownEditableWebAppHosts`.
constexpr std::string_view kEditableSnippet = R"JS((function () {
  var el = document.activeElement;
  var selector = "[contenteditable=true],[contenteditable=plaintext-only],[role=textbox],[role=searchbox],[role=combobox],textarea,input:not([type=hidden])";
  function closestEditable(node) {
    var element = node && node.nodeType === 1 ? node : (node ? node.parentElement : null);
    if (!element) return false;
    var tag = (element.tagName || "").toLowerCase();
    var role = (element.getAttribute("role") || "").toLowerCase();
    var type = (element.getAttribute("type") || "").toLowerCase();
    if (document.designMode === "on") return true;
    if (element.isContentEditable) return true;
    if (tag === "textarea") return true;
    if (tag === "input" && type !== "hidden") return true;
    if (role === "textbox" || role === "searchbox" || role === "combobox") return true;
    return !!(element.closest && element.closest(selector));
  }
  function selectionEditable() {
    var selection = window.getSelection ? window.getSelection() : null;
    if (!selection || selection.rangeCount === 0) return false;
    return closestEditable(selection.anchorNode) || closestEditable(selection.focusNode);
  }
  var host = (location.hostname || "").toLowerCase();
  var href = (location.href || "").toLowerCase();
  var title = (document.title || "").toLowerCase();
  var knownEditor = /(^|\.)docs\.qq\.com$/.test(host) || /(^|\.)(doc|docs)\.weixin\.qq\.com$/.test(host) ||
    /(^|\.)docs\.google\.com$/.test(host) || /(^|\.)notion\.so$/.test(host) ||
    /(^|\.)yuque\.com$/.test(host) || /(^|\.)wolai\.com$/.test(host) ||
    href.indexOf("docs.qq.com") >= 0 || href.indexOf("doc.weixin.qq.com") >= 0 ||
    title.indexOf("腾讯文档") >= 0 || title.indexOf("tencent docs") >= 0;
  var bodyText = document.body ? String(document.body.innerText || "").slice(0, 2400) : "";
  var editCue = /请输入(正文|标题)|点击输入|输入正文|输入标题|开始输入|写点什么|添加评论|发表评论|写评论|add comment|leave a comment|write a comment|write a reply|type here|start writing/i.test(bodyText);
  var editable = closestEditable(el) || selectionEditable() || (document.hasFocus() && (knownEditor || editCue));
  return editable ? "true" : "false";
})())JS";

constexpr std::string_view kTabTemplate =
    "tell application id \"{bundle}\"\n"
    "  if (count of windows) is 0 then return \"\"\n"
    "  set theTab to active tab of front window\n"
    "  set editableFocused to \"false\"\n"
    "  try\n"
    "    set editableFocused to execute theTab javascript \"{snippet}\"\n"
    "  end try\n"
    "  return (URL of theTab) & linefeed & (title of theTab) & linefeed & editableFocused\n"
    "end tell";

constexpr std::string_view kSafariTemplate =
    "tell application id \"com.apple.Safari\"\n"
    "  if (count of windows) is 0 then return \"\"\n"
    "  set theTab to current tab of front window\n"
    "  set editableFocused to \"false\"\n"
    "  try\n"
    "    set editableFocused to do JavaScript \"{snippet}\" in theTab\n"
    "  end try\n"
    "  return (URL of theTab) & linefeed & (name of theTab) & linefeed & editableFocused\n"
    "end tell";

}  // namespace

std::string ContextCollector::escapedBrowserSnippet() {
  std::string s = text::replaceAll(kEditableSnippet, "\\", "\\\\");
  s = text::replaceAll(s, "\"", "\\\"");
  return text::replaceAll(s, "\n", " ");
}

std::optional<std::string> ContextCollector::browserProbeScript(std::string_view bundleIdentifier) {
  std::string script;
  if (bundleIdentifier == "com.google.Chrome" || bundleIdentifier == "company.thebrowser.Browser") {
    script = text::replaceAll(kTabTemplate, "{bundle}", bundleIdentifier);
  } else if (bundleIdentifier == "com.apple.Safari") {
    script = std::string(kSafariTemplate);
  } else {
    return std::nullopt;
  }
  return text::replaceAll(script, "{snippet}", escapedBrowserSnippet());
}

BrowserProbeResult ContextCollector::parseBrowserProbeAnswer(std::string_view answer) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = answer.find('\n', start);
    parts.emplace_back(
        answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  BrowserProbeResult result;
  result.url = parts.size() > 0 ? parts[0] : "";
  result.title = parts.size() > 1 ? parts[1] : "";
  result.editableFocused = parts.size() > 2 && text::lowercase(parts[2]) == "true";
  return result;
}

BrowserProbeResult ContextCollector::runBrowserProbe(const std::string& source) {
  auto answer = platform::runScriptInProcess(source);
  if (!answer || !answer->has_value()) return BrowserProbeResult{};
  return parseBrowserProbeAnswer(**answer);
}

}  // namespace tavik
