// `ContextCollector::collect` and the focused-field helpers it uses: the split of the field text at the
// caret, the focused-text deep scan of chat and coding-assistant windows and the caret scan.
#include "context/context_collector.h"

#include <algorithm>
#include <deque>

#include "base/text.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "platform/window_list.h"

namespace tavik {

using platform::AXElement;
using platform::Rect;
using platform::TextRange;

namespace {

std::string first1200(std::string_view s) {
  return text::prefixGraphemes(text::trim(s), 1200);
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// The largest normal, visible on-screen window of the process, in window-list coordinates.
std::optional<Rect> windowListBounds(int32_t pid) {
  std::optional<Rect> best;
  for (const platform::WindowInfo& window : platform::onScreenWindows()) {
    if (window.ownerPID != pid) continue;
    if (window.layer && *window.layer != 0) continue;
    if (window.alpha && *window.alpha <= 0) continue;
    if (!window.bounds || !(window.bounds->width > 100 && window.bounds->height > 100)) continue;
    if (!best || window.bounds->width * window.bounds->height > best->width * best->height)
      best = window.bounds;
  }
  return best;
}

std::optional<AXElement> resolveWindow(const AXElement& application,
                                       const std::optional<AXElement>& focused) {
  if (auto window = ContextCollector::copyAttribute("AXFocusedWindow", application)) return window;
  if (auto window = ContextCollector::copyAttribute("AXMainWindow", application)) return window;
  if (focused) {
    std::optional<AXElement> current = focused;
    for (int step = 0; current && step <= 24; ++step) {
      if (ContextCollector::copyStringAttribute("AXRole", *current) == "AXWindow") return current;
      if (step == 24) break;
      current = ContextCollector::copyAttribute("AXParent", *current);
    }
  }
  auto windows = ContextCollector::copyElementsAttribute("AXWindows", application);
  if (!windows.empty()) return windows.front();
  return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> ContextCollector::windowedTextAroundCaret(
    std::string_view text, std::optional<TextRange> range) {
  const int64_t length = static_cast<int64_t>(text::utf16Length(text));
  if (length < 1) return {"", ""};
  const int64_t caret = range ? range->location : length;
  const int64_t start = std::clamp<int64_t>(caret, 0, length);
  const int64_t selected = range ? range->length : 0;
  const int64_t selectionEnd =
      std::min(start + std::max<int64_t>(std::min(length - start, selected), 0), length);
  // A window edge inside a character (a surrogate pair, a letter and its marks, a flag, an emoji sequence)
  // takes the whole character: half a character is never context, nor the text an edit sends.
  const std::u16string units = text::toUTF16(text);
  const auto windowStart = static_cast<int64_t>(
      text::utf16ClusterStart(units, static_cast<size_t>(start - std::min<int64_t>(start, 900))));
  const auto windowEnd = static_cast<int64_t>(text::utf16ClusterEnd(
      units, static_cast<size_t>(selectionEnd + std::min<int64_t>(length - selectionEnd, 900))));
  std::string before =
      text::utf16Substring(text, static_cast<size_t>(windowStart), static_cast<size_t>(start - windowStart));
  std::string after = text::utf16Substring(text, static_cast<size_t>(selectionEnd),
                                           static_cast<size_t>(windowEnd - selectionEnd));
  return {first1200(before), first1200(after)};
}

std::pair<std::string, std::string> ContextCollector::textAroundCaret(std::string_view text,
                                                                      std::optional<TextRange> range) {
  const std::string t = first1200(text);
  if (t.empty()) return {"", ""};
  const int64_t length = static_cast<int64_t>(text::utf16Length(t));
  auto whole = [&] { return std::pair<std::string, std::string>{text::suffixGraphemes(t, 900), ""}; };
  if (!range || range->location < 0 || range->location > length) return whole();
  const int64_t location = range->location;
  std::string before = first1200(text::utf16Substring(t, 0, static_cast<size_t>(location)));
  const int64_t selectionEnd =
      std::min(location + std::max<int64_t>(std::min(length - location, range->length), 0), length);
  std::string after = first1200(
      text::utf16Substring(t, static_cast<size_t>(selectionEnd), static_cast<size_t>(length - selectionEnd)));
  if (before.empty() && !after.empty()) return whole();
  if (before.empty() || after.empty()) return windowedTextAroundCaret(t, range);
  static constexpr std::string_view kListLine = "(?m)(?:^|\\n)\\s*(?:\\d+[.、]|[-*])\\s*\\S";
  if (text::regexMatches(before, kListLine) || text::regexMatches(after, kListLine) ||
      (length / 4 < location && location < 3 * length / 4)) {
    return whole();
  }
  return windowedTextAroundCaret(t, range);
}

std::optional<std::string> ContextCollector::deepScanCandidateText(std::string_view text,
                                                                   std::string_view excludedText) {
  std::string cleaned = cleanContextText(text, true, false);
  const size_t count = text::graphemeCount(cleaned);
  if (count < 2 || count > 3200 || cleaned == excludedText || !hasWordCharacter(cleaned)) return std::nullopt;
  std::string lower = text::lowercase(cleaned);
  if (std::find(chromeWords.begin(), chromeWords.end(), lower) != chromeWords.end()) return std::nullopt;
  return text::suffixGraphemes(cleaned, 2400);
}

std::optional<ContextCollector::FocusedTextScanResult> ContextCollector::focusedTextDeepScan(
    const std::optional<AXElement>& focused, const std::optional<AXElement>& window,
    const AXElement& application, std::string_view excludedText) {
  std::deque<AXElement> queue;
  if (focused) queue.push_back(*focused);
  if (window) queue.push_back(*window);
  queue.push_back(application);
  int64_t visited = 0;
  std::set<std::string> seen;
  std::optional<FocusedTextScanResult> best;
  static const std::pair<const char*, int64_t> kBases[] = {
      {"AXValue", 90}, {"AXTitle", 34}, {"AXDescription", 28}};
  while (!queue.empty() && visited <= 459) {
    AXElement element = std::move(queue.front());
    queue.pop_front();
    std::string roleKey = text::lowercase(copyStringAttribute("AXRole", element).value_or("") + " " +
                                          copyStringAttribute("AXSubrole", element).value_or(""));
    if (roleKey.find("menu") != std::string::npos || roleKey.find("securetextfield") != std::string::npos) {
      ++visited;
      continue;
    }
    auto range = selectedTextRange(element);
    const bool settable = isValueSettable(element);
    if (containsAny(roleKey, {"text", "edit", "combo", "search"}) || range || settable) {
      for (auto [attribute, base] : kBases) {
        auto raw = copyStringAttribute(attribute, element);
        if (!raw) continue;
        auto candidate = deepScanCandidateText(*raw, excludedText);
        if (!candidate) continue;
        std::string key = compactTextKey(*candidate);
        if (key.empty() || !seen.insert(key).second) continue;
        const int64_t chars = static_cast<int64_t>(text::graphemeCount(*candidate));
        int64_t score = base;
        if (settable) score += 70;
        if (range) score += 54;
        if (containsAny(roleKey, {"textarea", "text area"})) score += 42;
        if (containsAny(roleKey, {"textfield", "text field"})) score += 28;
        if (std::string_view(attribute) == "AXValue") score += std::min<int64_t>(chars, 160);
        if (focused && element == *focused) score += 90;
        if (chars > 12) score += 18;
        if (chars >= 1801) score -= 80;
        if (!best || score > best->score) best = FocusedTextScanResult{*candidate, range, score, 0};
      }
    }
    ++visited;
    for (const char* list : {"AXVisibleChildren", "AXChildren", "AXContents"}) {
      for (AXElement& child : copyElementsAttribute(list, element)) queue.push_back(std::move(child));
    }
  }
  if (best) {
    best->visited = visited;
    return best;
  }
  recordDiagnosticEvent("context_focused_text_deep_scan_empty", DiagnosticLevel::warning, std::nullopt,
                        {{"visited", visited}});
  return std::nullopt;
}

std::optional<Rect> ContextCollector::caretFrameDeepScan(const AXElement& start) {
  std::deque<AXElement> queue;
  for (const char* list : {"AXChildren", "AXContents"}) {
    for (AXElement& child : copyElementsAttribute(list, start)) queue.push_back(std::move(child));
  }
  const std::vector<platform::Screen> screens = platform::screens();
  int taken = 0;
  while (!queue.empty() && taken < 240) {
    AXElement element = std::move(queue.front());
    queue.pop_front();
    ++taken;
    std::string role = text::lowercase(copyStringAttribute("AXRole", element).value_or(""));
    auto range = selectedTextRange(element);
    if (containsAny(role, {"text", "combo", "search"}) || isValueSettable(element) || range) {
      std::string value = copyStringAttribute("AXValue", element).value_or("");
      if (auto caret = caretFrame(element, range, value)) {
        for (const platform::Screen& screen : screens) {
          const Rect& f = screen.frame;
          Rect grown{f.x - 120, f.y - 120, f.width + 240, f.height + 240};
          if (caret->minX() < grown.maxX() && grown.minX() < caret->maxX() && caret->minY() < grown.maxY() &&
              grown.minY() < caret->maxY()) {
            return caret;
          }
        }
      }
    }
    for (const char* list : {"AXChildren", "AXContents"}) {
      for (AXElement& child : copyElementsAttribute(list, element)) queue.push_back(std::move(child));
    }
  }
  return std::nullopt;
}

std::optional<InputContext> ContextCollector::collect(const std::string& bundleIdentifier,
                                                      bool duringRecording) {
  if (bundleIdentifier.empty()) return std::nullopt;
  auto running = platform::apps::runningApplications(bundleIdentifier);
  if (running.empty()) return std::nullopt;
  return collect(running.front(), duringRecording);
}

InputContext ContextCollector::collect(const platform::RunningApplication& application,
                                       bool duringRecording) {
  InputContext context;
  const std::string appName = application.localizedName;
  const std::string bundle = application.bundleIdentifier;
  const AXElement appElement = AXElement::application(application.pid);
  appElement.setMessagingTimeout(kMessagingTimeout);

  // The focused element, its window and what it shows.
  std::optional<AXElement> focused = copyAttribute("AXFocusedUIElement", appElement);
  std::optional<AXElement> window = resolveWindow(appElement, focused);
  std::string role, title, fieldText, selectedText;
  std::optional<std::string> value;
  bool settable = false;
  std::optional<TextRange> range;
  bool secure = false;
  if (focused) {
    role = copyStringAttribute("AXRole", *focused).value_or("");
    title = copyStringAttribute("AXTitle", *focused).value_or("");
    secure = isSecureTextElement(*focused);
    // A password field's text never enters the record: nothing of it reaches a request, a journal or the
    // edit observer.
    if (!secure) {
      value = copyStringAttribute("AXValue", *focused);
      fieldText = value.value_or("");
      selectedText = copyStringAttribute("AXSelectedText", *focused).value_or("");
      range = selectedTextRange(*focused);
    }
    settable = isValueSettable(*focused);
  }
  const std::string windowTitle = window ? copyStringAttribute("AXTitle", *window).value_or("") : "";
  auto [before, after] = windowedTextAroundCaret(fieldText, range);
  context.source = "accessibility";

  const std::string who = text::lowercase(appName + " " + bundle);
  if (!secure && before.empty() && after.empty() && text::trim(selectedText).empty() && !duringRecording &&
      containsAny(who, {"codex", "wechat", "微信", "wework", "wecom", "wxwork", "企业微信", "tencent"})) {
    if (auto scan = focusedTextDeepScan(focused, window, appElement, windowTitle)) {
      std::tie(before, after) = textAroundCaret(scan->text, scan->range);
      context.source = "accessibility+focused-text-deep-scan";
      recordDiagnosticEvent("context_focused_text_deep_scan_used", DiagnosticLevel::info, std::nullopt,
                            {{"app", appName},
                             {"bundle", bundle},
                             {"chars", static_cast<int64_t>(text::graphemeCount(scan->text))},
                             {"visited", scan->visited},
                             {"score", scan->score}});
    }
  }

  // Where the caret and the field are.
  std::optional<Rect> caret;
  if (focused && !secure) {
    caret = caretFrame(*focused, range, fieldText);
    if (!caret) caret = caretFrameDeepScan(*focused);
  }
  if (!caret && window && !secure) caret = caretFrameDeepScan(*window);
  std::optional<Rect> focusedAXFrame;
  for (const auto& candidate : {focused, window}) {
    if (!candidate) continue;
    auto frame = elementFrame(*candidate);
    if (frame && frame->width > 1 && frame->height > 1) {
      focusedAXFrame = frame;
      break;
    }
  }

  BrowserProbeResult tab;
  if (auto script = browserProbeScript(bundle)) tab = runBrowserProbe(*script);

  const std::optional<Rect> windowBounds = windowListBounds(application.pid);

  std::string visible;
  if (!duringRecording) {
    VisibleTextWalk walk;
    collectVisibleTexts(window.value_or(appElement), 0, walk, windowTitle, compactTextKey(fieldText),
                        compactTextKey(selectedText));
    visible = joinDistinctTexts(walk.pieces);
  }

  // The conversation: the window root, then the application element (during recording only without a window).
  std::string conversation;
  if (auto profile = conversationProfile(appName, bundle, windowTitle)) {
    std::vector<AXElement> roots;
    if (window) {
      roots.push_back(*window);
    } else {
      recordDiagnosticEvent("context_conversation_skipped", DiagnosticLevel::warning, std::nullopt,
                            {{"app", appName},
                             {"bundle", bundle},
                             {"profile", profile->id},
                             {"reason", "missing-window-root"},
                             {"windowTitleChars", static_cast<int64_t>(text::graphemeCount(windowTitle))},
                             {"focusedRole", role}});
    }
    if (!duringRecording || roots.empty()) roots.push_back(appElement);
    const std::string ownText = fieldText + "\n" + before + "\n" + after + "\n" + selectedText;
    for (const AXElement& root : roots) {
      auto block = conversationContext(root, appElement, ownText, selectedText, windowTitle, *profile,
                                       windowBounds, focusedAXFrame);
      if (!block || block->empty()) continue;
      context.source += "+" + profile->sourceSuffix;
      ContextTextSummary summary = contextTextSummary(*block);
      recordDiagnosticEvent("context_conversation_used", DiagnosticLevel::info, std::nullopt,
                            {{"chars", summary.chars},
                             {"lines", summary.lines},
                             {"hash", summary.hash},
                             {"app", appName},
                             {"bundle", bundle},
                             {"profile", profile->id},
                             {"source", profile->sourceSuffix}});
      recordDiagnosticEvent(
          profile->id == "codex" ? "context_codex_conversation_used" : "context_wecom_conversation_used",
          DiagnosticLevel::info, std::nullopt,
          {{"app", appName},
           {"bundle", bundle},
           {"chars", static_cast<int64_t>(text::graphemeCount(*block))}});
      conversation = *block;
      break;
    }
  }

  context.appName = first1200(appName);
  context.bundleIdentifier = first1200(bundle);
  context.windowTitle = first1200(windowTitle);
  context.focusedRole = first1200(role);
  context.focusedTitle = first1200(title);
  context.focusedValueSettable = settable;
  context.focusedElement = focused;
  context.selectedText = first1200(selectedText);
  context.selectedRange = range;
  if (!secure && !range && !selectedText.empty())
    context.unplacedSelection = InputContext::UnplacedSelection{selectedText, value};
  context.textBeforeCursor = before;
  context.textAfterCursor = after;
  context.visibleText = text::suffixGraphemes(normalizeContextText(visible), 3600);
  context.conversationContext = text::suffixGraphemes(normalizeContextText(conversation), 3600);
  context.browserURL = first1200(tab.url);
  context.browserTitle = first1200(tab.title);
  context.browserEditableFocused = tab.editableFocused;
  if (focusedAXFrame) context.focusedFrame = convertAccessibilityRect(*focusedAXFrame);
  context.caretFrame = caret;

  debugLog("context collected app=" + context.appName + " scene=" + context.scene() +
           " role=" + context.focusedRole + " settable=" + (context.focusedValueSettable ? "true" : "false") +
           " webEditable=" + (context.browserEditableFocused ? "true" : "false") +
           " pasteReason=" + context.pasteTargetReason().value_or("none") + " source=" + context.source +
           " chars=" + std::to_string(context.contextCharacterCount()) +
           " beforeChars=" + std::to_string(text::graphemeCount(context.textBeforeCursor)) +
           " visibleChars=" + std::to_string(text::graphemeCount(context.visibleText)));
  writeContextDebugLog(context);
  return context;
}

}  // namespace tavik
