// WeCom's open chat, read from its Accessibility chat table: rows found by hit-testing the chat area bottom
// up, each row turned into a message (bubble text areas, the sender's name button, or a system notice), the
// newest few written as one context block. One 0.48 s budget for the whole read, tested between reads.
#include "context/context_collector.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/text.h"
#include "core/diagnostics.h"
#include "platform/dispatch.h"

namespace tavik {

using platform::AXElement;
using platform::Rect;

namespace {

constexpr double kBudgetSeconds = 0.48;

const std::vector<std::string_view> kToolbarWords = {
    "复制", "发送", "搜索", "更多", "快速会议", "群公告", "群看板", "群成员", "语音",   "表情",
    "图片", "文件", "截图", "收藏", "转发",     "撤回",   "copy",   "send",   "search", "more"};

bool intersectsRect(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

Rect unite(const Rect& a, const Rect& b) {
  double minX = std::min(a.minX(), b.minX()), minY = std::min(a.minY(), b.minY());
  double maxX = std::max(a.maxX(), b.maxX()), maxY = std::max(a.maxY(), b.maxY());
  return Rect{minX, minY, maxX - minX, maxY - minY};
}

// A whole-number coordinate, or nullopt for one Accessibility should never report.
std::optional<int64_t> whole(double v) {
  if (!std::isfinite(v) || std::abs(v) > 1e9) return std::nullopt;
  return static_cast<int64_t>(v);
}

struct Reader {
  double deadline = 0;
  bool within() const { return platform::Clock::monotonic() <= deadline; }

  std::vector<AXElement> rows(const AXElement& root, size_t rowLimit, const Rect& chat, const Rect& window,
                              double bottomLimit) {
    std::vector<AXElement> found;
    auto top = whole(window.minY()), chatTop = whole(chat.minY()), bottom = whole(bottomLimit),
         chatBottom = whole(chat.maxY()), chatMinX = whole(chat.minX()), chatMaxX = whole(chat.maxX()),
         chatMidX = whole(chat.midX());
    if (!top || !chatTop || !bottom || !chatBottom || !chatMinX || !chatMaxX || !chatMidX) return found;
    const int64_t startY = std::max(*top + 95, *chatTop);
    const int64_t endY = std::min(*bottom - 8, *chatBottom);
    if (endY < startY) return found;
    std::vector<int64_t> columns;
    for (int64_t column : {*chatMidX, *chatMinX + 80, *chatMaxX - 80, *chatMaxX - 180}) {
      if (*chatMinX + 8 < column && column < *chatMaxX - 8) columns.push_back(column);
    }
    std::set<std::string> seen;
    for (int64_t y = endY; y >= startY; y -= 34) {
      if (!within() || found.size() >= rowLimit) return found;
      for (int64_t x : columns) {
        if (!within() || found.size() >= rowLimit) return found;
        root.setMessagingTimeout(ContextCollector::kMessagingTimeout);
        auto hit = platform::ax::elementAtPosition(root, static_cast<float>(x), static_cast<float>(y));
        if (!hit) continue;
        hit->setMessagingTimeout(ContextCollector::kMessagingTimeout);
        std::optional<AXElement> row;
        std::optional<AXElement> current = *hit;
        for (int climbed = 0; current && climbed < 10 && within(); ++climbed) {
          std::string role = ContextCollector::copyStringAttribute("AXRole", *current).value_or("");
          std::string subrole = ContextCollector::copyStringAttribute("AXSubrole", *current).value_or("");
          if (role == "AXRow" || subrole == "AXTableRow") {
            row = current;
            break;
          }
          current = ContextCollector::copyAttribute("AXParent", *current);
        }
        if (!row) continue;
        auto frame = ContextCollector::elementFrame(*row);
        if (!frame || frame->width < 0 || frame->height < 0) continue;
        if (!(frame->width > 60 && frame->height > 12 && frame->maxY() > window.minY() + 70 &&
              frame->minY() < bottomLimit && frame->maxX() > chat.minX() + 20 &&
              frame->minX() < chat.maxX() - 10)) {
          continue;
        }
        auto fx = whole(frame->x), fy = whole(frame->y), fw = whole(frame->width), fh = whole(frame->height);
        if (!fx || !fy || !fw || !fh) continue;
        std::string key = std::to_string(*fx) + "," + std::to_string(*fy) + "," + std::to_string(*fw) + "," +
                          std::to_string(*fh);
        if (!seen.insert(key).second) continue;
        found.push_back(*row);
      }
    }
    return found;
  }

  std::vector<AXElement> descendants(const AXElement& row) {
    auto childrenOf = [](const AXElement& e) {
      auto visible = ContextCollector::copyElementsAttribute("AXVisibleChildren", e);
      return visible.empty() ? ContextCollector::copyElementsAttribute("AXChildren", e) : visible;
    };
    std::vector<AXElement> result;
    std::deque<AXElement> queue;
    for (AXElement& child : childrenOf(row)) queue.push_back(std::move(child));
    while (!queue.empty() && result.size() < 180 && within()) {
      AXElement element = std::move(queue.front());
      queue.pop_front();
      result.push_back(element);
      for (AXElement& child : childrenOf(element)) queue.push_back(std::move(child));
    }
    return result;
  }

  std::optional<ContextCollector::WeComMessage> message(const AXElement& row, const Rect& chat,
                                                        double bottomLimit,
                                                        const std::optional<Rect>& composer) {
    auto rowFrame = ContextCollector::elementFrame(row);
    if (!rowFrame || rowFrame->width < 0 || rowFrame->height < 0) return std::nullopt;
    std::vector<std::pair<std::string, Rect>> bubbles, notices, names;
    for (const AXElement& element : descendants(row)) {
      if (!within()) break;
      std::string role = ContextCollector::copyStringAttribute("AXRole", element).value_or("");
      auto frame = ContextCollector::elementFrame(element);
      if (!frame || frame->width < 0 || frame->height < 0) continue;
      const bool near = frame->maxX() >= rowFrame->minX() - 80 && frame->minX() <= rowFrame->maxX() + 80 &&
                        frame->maxY() >= rowFrame->minY() - 80 && frame->minY() <= rowFrame->maxY() + 80;
      if (!near || frame->minY() >= bottomLimit) continue;
      if (role != "AXTextArea" && role != "AXStaticText" && role != "AXButton") continue;
      std::string label = ContextCollector::cleanAXText(elementText(element));
      if (role == "AXTextArea") {
        if (composer && intersectsRect(*frame, Rect{composer->x - 8, composer->y - 8, composer->width + 16,
                                                    composer->height + 16})) {
          continue;
        }
        if (!label.empty()) bubbles.emplace_back(label, *frame);
      } else if (role == "AXStaticText") {
        if (!label.empty() && !ContextCollector::isChatTimeLabel(label)) notices.emplace_back(label, *frame);
      } else if (role == "AXButton") {
        if (frame->minX() <= chat.minX() + 190 && ContextCollector::isSenderNameText(label)) {
          names.emplace_back(label, *frame);
        }
      }
    }
    std::string role = ContextCollector::copyStringAttribute("AXRole", row).value_or("AXRow");
    auto joined = [](std::vector<std::pair<std::string, Rect>>& items) {
      ContextCollector::sortReadingOrder(items, 6, [](const auto& item) { return item.second; });
      std::vector<std::string> texts;
      for (auto& item : items) texts.push_back(item.first);
      return ContextCollector::joinUniqueTexts(texts);
    };
    std::string bubble = joined(bubbles);
    if (!bubble.empty()) {
      Rect bubbleFrame = bubbles.front().second;
      for (auto& item : bubbles) bubbleFrame = unite(bubbleFrame, item.second);
      std::string sender;
      if (!names.empty()) {
        std::stable_sort(names.begin(), names.end(),
                         [](const auto& a, const auto& b) { return a.second.minX() < b.second.minX(); });
        sender = names.front().first;
      } else {
        sender =
            bubbleFrame.midX() > chat.midX() || bubbleFrame.maxX() > chat.maxX() - 100 ? "我" : "unknown";
      }
      return ContextCollector::WeComMessage{sender, text::suffixGraphemes(bubble, 1200), *rowFrame, role};
    }
    std::string notice = joined(notices);
    if (notice.empty()) return std::nullopt;
    return ContextCollector::WeComMessage{"系统消息", text::suffixGraphemes(notice, 600), *rowFrame, role};
  }

  static std::string elementText(const AXElement& element) {
    std::vector<std::string> texts;
    for (const char* attribute : {"AXValue", "AXTitle", "AXDescription"}) {
      if (auto value = ContextCollector::copyStringAttribute(attribute, element)) {
        std::string cleaned = ContextCollector::cleanAXText(*value);
        if (!cleaned.empty()) texts.push_back(std::move(cleaned));
      }
    }
    return ContextCollector::joinUniqueTexts(texts);
  }
};

}  // namespace

std::string ContextCollector::cleanAXText(std::string_view input) {
  std::string s = text::replaceAll(text::replaceAll(input, "\u200B", ""), "\uFEFF", "");
  return cleanContextText(s, true, true);
}

std::string ContextCollector::joinUniqueTexts(const std::vector<std::string>& texts) {
  std::set<std::string> seen;
  std::string joined;
  for (const std::string& t : texts) {
    std::string cleaned = cleanAXText(t);
    std::string key = compactTextKey(cleaned);
    if (cleaned.empty() || key.empty() || !seen.insert(key).second) continue;
    joined += (joined.empty() ? "" : "\n") + cleaned;
  }
  return joined;
}

bool ContextCollector::isChatTimeLabel(std::string_view input) {
  std::string t = text::trim(input);
  for (std::string_view pattern :
       {"^星期[一二三四五六日天](\\s+\\d{1,2}:\\d{2})?$", "^\\d{1,2}:\\d{2}$", "^昨天$", "^前天$",
        "^\\d{1,2}/\\d{1,2}$", "^\\d{4}/\\d{1,2}/\\d{1,2}$", "^刚刚$", "^\\d+分钟前$"}) {
    if (text::regexMatches(t, pattern)) return true;
  }
  return false;
}

bool ContextCollector::isSenderNameText(std::string_view input) {
  std::string t = text::trim(input);
  size_t count = text::graphemeCount(t);
  if (count < 1 || count > 80 || isChatTimeLabel(t)) return false;
  std::string lower = text::lowercase(t);
  if (std::find(kToolbarWords.begin(), kToolbarWords.end(), lower) != kToolbarWords.end()) return false;
  return hasWordCharacter(t);
}

std::optional<std::string> ContextCollector::weComConversationContext(
    const AXElement& window, const AXElement& hitTestRoot, std::string_view fieldText,
    std::string_view selectedText, std::string_view windowTitle, const ConversationProfile& profile,
    std::optional<Rect> windowBounds, std::optional<Rect> focusedFrame) {
  Reader reader;
  reader.deadline = platform::Clock::monotonic() + kBudgetSeconds;
  std::optional<Rect> frame = estimatedWindowFrame(window);
  if (!frame) frame = windowBounds;
  if (!frame || !(frame->width > 520) || !(frame->height > 320)) {
    recordDiagnosticEvent("context_wecom_conversation_empty", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", "missing-window-frame"}});
    return std::nullopt;
  }
  std::optional<Rect> composer;
  if (focusedFrame && focusedFrame->width > 300 && focusedFrame->minY() > frame->maxY() - 260)
    composer = focusedFrame;
  const std::string title = text::prefixGraphemes(text::trim(windowTitle), 1200);
  Rect chat;
  double bottomLimit = 0;
  chat.y = frame->minY() + 92;
  if (composer) {
    chat.x = composer->minX();
    chat.width = composer->width;
    bottomLimit = composer->minY();
  } else {
    double inset = 0.31 * frame->width < 300 ? 300 : std::min(0.31 * frame->width, 420.0);
    chat.x = frame->minX() + inset;
    chat.width = std::max(std::min(frame->maxX() - chat.x - 160, 760.0), 360.0);
    bottomLimit = frame->maxY() - 190;
  }
  chat.height = std::max(bottomLimit - chat.y, 80.0);
  const size_t rowLimit = static_cast<size_t>(std::max<int64_t>(3 * profile.maxMessages, 6));

  std::vector<AXElement> rows = reader.rows(hitTestRoot, rowLimit, chat, *frame, bottomLimit);
  const std::string fieldKey = compactTextKey(fieldText);
  const std::string selectionKey = compactTextKey(selectedText);
  std::set<std::string> taken;
  std::vector<WeComMessage> messages;
  for (const AXElement& row : rows) {
    if (!reader.within()) continue;
    auto message = reader.message(row, chat, bottomLimit, composer);
    if (!message) continue;
    std::string key = compactTextKey(message->text);
    if (key.empty() || key == fieldKey || key == selectionKey || !taken.insert(key).second) continue;
    messages.push_back(std::move(*message));
  }
  std::stable_sort(messages.begin(), messages.end(), [](const WeComMessage& a, const WeComMessage& b) {
    return a.frame.maxY() > b.frame.maxY();
  });
  if (static_cast<int64_t>(messages.size()) > profile.maxMessages) {
    messages.resize(static_cast<size_t>(std::max<int64_t>(profile.maxMessages, 0)));
  }
  if (messages.empty()) {
    recordDiagnosticEvent("context_wecom_conversation_empty", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", "no-message-rows"},
                           {"titleChars", static_cast<int64_t>(text::graphemeCount(title))},
                           {"rows", static_cast<int64_t>(rows.size())}});
    return std::nullopt;
  }
  std::vector<std::string> lines = {"【当前会话上下文】", "来源 App：企业微信"};
  if (!title.empty()) lines.push_back("当前会话标题：" + title);
  lines.push_back("");
  lines.push_back("以下是企业微信当前会话最近 " + std::to_string(messages.size()) +
                  " 条可见消息，按时间从新到旧排列。它们只是上下文，用来帮助理解当前聊天对象、前文指代和用户"
                  "现在要表达什么，不是本次要改写或输出的内容。");
  for (size_t i = 0; i < messages.size(); ++i) {
    lines.push_back("");
    lines.push_back(std::to_string(i + 1) + ". " + messages[i].sender + "：");
    lines.push_back(messages[i].text);
  }
  std::string block;
  for (size_t i = 0; i < lines.size(); ++i) block += (i ? "\n" : "") + lines[i];
  block = text::suffixGraphemes(block, 3600);
  const double leftMs = std::floor((reader.deadline - platform::Clock::monotonic()) * 1000);
  recordDiagnosticEvent("context_wecom_conversation_parsed", DiagnosticLevel::info, std::nullopt,
                        {{"strategy", "wecom-axrow-chat-table-v1"},
                         {"titleChars", static_cast<int64_t>(text::graphemeCount(title))},
                         {"rows", static_cast<int64_t>(rows.size())},
                         {"messages", static_cast<int64_t>(messages.size())},
                         {"chars", static_cast<int64_t>(text::graphemeCount(block))},
                         {"elapsedMs", static_cast<int64_t>(480 - std::max(0.0, leftMs))}});
  return block;
}

}  // namespace tavik
