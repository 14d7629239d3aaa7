// The visible-text walk of a window and the two probes of a Codex window's header title.
#include "context/context_collector.h"

#include <cmath>
#include <deque>

#include "base/text.h"

namespace tavik {

using platform::AXElement;
using platform::Rect;

namespace {

const std::vector<std::string_view> kVisibleTextRoles = {"AXStaticText", "AXTextArea", "AXTextField",
                                                         "AXWebArea",    "AXGroup",    "AXScrollArea",
                                                         "AXList",       "AXRow",      "AXCell"};

const std::vector<std::string_view> kCodexHeaderExcludedTitles = {"codex", "new chat", "新对话"};

const std::vector<std::string_view> kCodexHeaderNoisePhrases = {"正在运行 swift",
                                                                "swift - <<",
                                                                "context-debug",
                                                                "codex-conversation",
                                                                "wecom-conversation",
                                                                "已运行",
                                                                "已读取",
                                                                "已搜索代码",
                                                                "用户附件",
                                                                "喜欢",
                                                                "不喜欢",
                                                                "复制消息",
                                                                "从此处开始分叉",
                                                                "title_candidates",
                                                                "window_frame",
                                                                "dialogue_old_to_new"};

bool isOneOf(std::string_view s, const std::vector<std::string_view>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string titleResult(std::string_view s) {
  return text::prefixGraphemes(text::trim(s), 1200);
}

std::vector<AXElement> visibleOrChildren(const AXElement& element) {
  auto visible = ContextCollector::copyElementsAttribute("AXVisibleChildren", element);
  return visible.empty() ? ContextCollector::copyElementsAttribute("AXChildren", element) : visible;
}

}  // namespace

void ContextCollector::collectVisibleTexts(const AXElement& element, int depth, VisibleTextWalk& walk,
                                           std::string_view windowTitle, std::string_view fieldKey,
                                           std::string_view selectionKey) {
  if (depth > 9 || walk.visited > 699 || walk.pieces.size() > 119) return;
  walk.visited += 1;
  std::string role = copyStringAttribute("AXRole", element).value_or("");
  std::string subrole = copyStringAttribute("AXSubrole", element).value_or("");
  if (subrole == "AXSecureTextField") return;  // a password field shows nothing worth its secret
  if (isOneOf(role, kVisibleTextRoles) || subrole.find("Text") != std::string::npos) {
    for (const char* attribute : {"AXValue", "AXTitle", "AXDescription", "AXHelp"}) {
      auto value = copyStringAttribute(attribute, element);
      if (!value) continue;
      std::string cleaned = cleanContextText(*value, false, true);
      if (!isUsefulVisibleText(cleaned, role, windowTitle)) continue;
      std::string key = compactTextKey(cleaned);
      if (key.empty() || key == fieldKey || key == selectionKey || walk.seenKeys.count(key)) continue;
      walk.seenKeys.insert(key);
      walk.pieces.push_back(std::move(cleaned));
    }
  }
  for (const AXElement& child : visibleOrChildren(element)) {
    collectVisibleTexts(child, depth + 1, walk, windowTitle, fieldKey, selectionKey);
  }
}

std::string ContextCollector::elementSummaryText(const AXElement& element) {
  std::vector<std::string> kept;
  for (const char* attribute : {"AXTitle", "AXValue", "AXDescription", "AXPlaceholderValue"}) {
    auto value = copyStringAttribute(attribute, element);
    if (!value) continue;
    std::string cleaned = cleanContextText(*value, true, true);
    if (cleaned.empty() || std::find(kept.begin(), kept.end(), cleaned) != kept.end()) continue;
    kept.push_back(std::move(cleaned));
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) joined += (i ? " | " : "") + kept[i];
  return joined;
}

bool ContextCollector::isCodexHeaderNoise(std::string_view text) {
  std::string lower = text::lowercase(text);
  for (std::string_view phrase : kCodexHeaderNoisePhrases) {
    if (lower.find(text::lowercase(phrase)) != std::string::npos) return true;
  }
  return text::regexFullMatch(lower, "^\\d{1,2}:\\d{2}$");
}

bool ContextCollector::readingOrderBefore(const Rect& a, const Rect& b, double tolerance) {
  const double dy = std::abs(a.minY() - b.minY());
  if (dy > tolerance) return a.minY() < b.minY();
  return a.minX() < b.minX();
}

std::string ContextCollector::codexHeaderTitle(Rect windowFrame, const AXElement& root,
                                               std::string_view windowTitle) {
  std::deque<AXElement> queue;
  for (AXElement& child : visibleOrChildren(root)) queue.push_back(std::move(child));
  std::vector<std::pair<std::string, Rect>> candidates;
  int taken = 0;
  while (!queue.empty() && taken < 900) {
    AXElement element = std::move(queue.front());
    queue.pop_front();
    ++taken;
    std::string role = copyStringAttribute("AXRole", element).value_or("");
    if (role == "AXStaticText" || role == "AXTextField") {
      auto frame = elementFrame(element);
      if (frame && frame->width >= 0 && frame->height >= 8 && windowFrame.minY() <= frame->minY() &&
          frame->minY() <= windowFrame.minY() + 90 && windowFrame.minX() + 160 <= frame->minX() &&
          frame->minX() <= windowFrame.maxX() - 120) {
        std::string label = titleResult(elementSummaryText(element));
        size_t count = text::graphemeCount(label);
        if (count >= 3 && count <= 80 && label != windowTitle &&
            !isOneOf(text::lowercase(label), kCodexHeaderExcludedTitles) && !isCodexHeaderNoise(label) &&
            hasWordCharacter(label)) {
          candidates.emplace_back(std::move(label), *frame);
        }
      }
    }
    for (AXElement& child : visibleOrChildren(element)) queue.push_back(std::move(child));
  }
  sortReadingOrder(candidates, 8, [](const auto& c) { return c.second; });
  return candidates.empty() ? titleResult(windowTitle) : candidates.front().first;
}

std::string ContextCollector::codexHeaderTitleByHitTest(Rect windowFrame, const AXElement& application,
                                                        std::string_view windowTitle) {
  const int64_t top = static_cast<int64_t>(windowFrame.minY());
  const int64_t left = static_cast<int64_t>(windowFrame.minX());
  const int64_t right = static_cast<int64_t>(windowFrame.maxX());
  if (right - 230 < left + 230) return titleResult(windowTitle);
  const int64_t bandTop = top + 10;
  const int64_t bandBottom = top + 55;
  std::vector<std::string> taken;
  for (int64_t y : {top + 18, std::min(top + 34, top + 55), top + 55}) {
    if (y < bandTop || y > bandBottom) continue;
    for (int64_t x = left + 230; x <= right - 230; x += 72) {
      application.setMessagingTimeout(kMessagingTimeout);
      auto hit = platform::ax::elementAtPosition(application, static_cast<float>(x), static_cast<float>(y));
      if (!hit) continue;
      std::optional<AXElement> current = *hit;
      current->setMessagingTimeout(kMessagingTimeout);
      for (int visited = 0; current && visited < 6; ++visited) {
        if (copyStringAttribute("AXRole", *current) == "AXStaticText") {
          auto frame = elementFrame(*current);
          if (frame && frame->width >= 0 && frame->height >= 0 && frame->minY() < windowFrame.minY() + 70 &&
              windowFrame.minX() + 170 < frame->minX() && frame->minX() < windowFrame.maxX() - 170) {
            std::string label = elementSummaryText(*current);
            size_t count = text::graphemeCount(label);
            if (count >= 2 && count <= 80 && label != windowTitle &&
                std::find(taken.begin(), taken.end(), label) == taken.end()) {
              taken.push_back(label);
            }
          }
        }
        if (visited == 5) break;
        current = copyAttribute("AXParent", *current);
      }
    }
  }
  return titleResult(taken.empty() ? std::string(windowTitle) : taken.front());
}

}  // namespace tavik
