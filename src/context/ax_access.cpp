// The Accessibility reads, geometry and shared text operations of the context collector.
#include "context/context_collector.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/text.h"

namespace tavik {

using platform::AXElement;
using platform::AXValue;
using platform::Rect;

namespace {

void bound(const AXElement& element) {
  element.setMessagingTimeout(ContextCollector::kMessagingTimeout);
}

std::optional<AXValue> read(const AXElement& element, std::string_view attribute) {
  bound(element);
  auto value = platform::ax::copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool intersects(const Rect& a, const Rect& b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() &&
         b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

Rect intersection(const Rect& a, const Rect& b) {
  if (!intersects(a, b)) return Rect{};
  double minX = std::max(a.minX(), b.minX()), minY = std::max(a.minY(), b.minY());
  double maxX = std::min(a.maxX(), b.maxX()), maxY = std::min(a.maxY(), b.maxY());
  return Rect{minX, minY, maxX - minX, maxY - minY};
}

Rect united(const Rect& a, const Rect& b) {
  double minX = std::min(a.minX(), b.minX()), minY = std::min(a.minY(), b.minY());
  double maxX = std::max(a.maxX(), b.maxX()), maxY = std::max(a.maxY(), b.maxY());
  return Rect{minX, minY, maxX - minX, maxY - minY};
}

}  // namespace

const std::vector<std::string_view> chromeWords = {"close", "minimize", "zoom", "fullscreen", "search",
                                                   "send",  "cancel",   "copy", "paste",      "edit",
                                                   "view",  "window",   "help", "new chat",   "settings"};

std::string cleanContextText(std::string_view text, bool loneCR, bool collapseBlankLines) {
  std::string s = text::replaceAll(text, "\r\n", "\n");
  if (loneCR) s = text::replaceAll(s, "\r", "\n");
  s = text::regexReplaceAll(s, "[\\t ]+", " ");
  if (collapseBlankLines) s = text::regexReplaceAll(s, "\\n{3,}", "\n\n");
  return text::trim(s);
}

std::string normalizeContextText(std::string_view text) {
  return cleanContextText(text, false, true);
}

bool hasWordCharacter(std::string_view text) {
  return text::regexMatches(text, "[A-Za-z\\p{Han}\\d]");
}

std::optional<AXElement> ContextCollector::copyAttribute(std::string_view attribute,
                                                         const AXElement& element) {
  auto value = read(element, attribute);
  const AXElement* found = value ? std::get_if<AXElement>(&*value) : nullptr;
  if (!found) return std::nullopt;
  bound(*found);
  return *found;
}

std::optional<AXValue> ContextCollector::copyValueAttribute(const AXElement& element,
                                                            std::string_view attribute, AXValueType type) {
  auto value = read(element, attribute);
  if (!value) return std::nullopt;
  const bool matches = (type == AXValueType::point && std::holds_alternative<platform::Point>(*value)) ||
                       (type == AXValueType::size && std::holds_alternative<platform::Size>(*value)) ||
                       (type == AXValueType::rect && std::holds_alternative<Rect>(*value)) ||
                       (type == AXValueType::range && std::holds_alternative<platform::TextRange>(*value));
  if (!matches) return std::nullopt;
  return value;
}

std::optional<platform::Point> ContextCollector::copyPoint(const AXElement& element,
                                                           std::string_view attribute) {
  auto value = copyValueAttribute(element, attribute, AXValueType::point);
  if (!value) return std::nullopt;
  return std::get<platform::Point>(*value);
}

std::optional<platform::Size> ContextCollector::copySize(const AXElement& element,
                                                         std::string_view attribute) {
  auto value = copyValueAttribute(element, attribute, AXValueType::size);
  if (!value) return std::nullopt;
  return std::get<platform::Size>(*value);
}

std::optional<std::string> ContextCollector::copyStringAttribute(std::string_view attribute,
                                                                 const AXElement& element) {
  auto value = read(element, attribute);
  const std::string* s = value ? std::get_if<std::string>(&*value) : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

std::optional<platform::TextRange> ContextCollector::selectedTextRange(const AXElement& element) {
  auto value = copyValueAttribute(element, "AXSelectedTextRange", AXValueType::range);
  if (!value) return std::nullopt;
  return std::get<platform::TextRange>(*value);
}

std::vector<AXElement> ContextCollector::copyElementsAttribute(std::string_view attribute,
                                                               const AXElement& element) {
  auto value = read(element, attribute);
  auto* list = value ? std::get_if<std::vector<AXElement>>(&*value) : nullptr;
  if (!list) return {};
  for (const AXElement& e : *list) bound(e);
  return std::move(*list);
}

bool ContextCollector::isValueSettable(const AXElement& element) {
  bound(element);
  auto settable = platform::ax::isAttributeSettable(element, "AXValue");
  return settable && *settable;
}

bool ContextCollector::isSecureTextElement(const AXElement& element) {
  bound(element);
  auto subrole = platform::ax::copyAttributeValue(element, "AXSubrole");
  if (!subrole) return platform::axErrorCode(subrole.error()) == platform::AXErrorCode::cannotComplete;
  const std::string* name = std::get_if<std::string>(&*subrole);
  return name && *name == "AXSecureTextField";
}

std::optional<Rect> ContextCollector::elementFrame(const AXElement& element) {
  auto position = copyPoint(element, "AXPosition");
  if (!position) return std::nullopt;
  auto size = copySize(element, "AXSize");
  if (!size) return std::nullopt;
  return Rect{position->x, position->y, size->width, size->height};
}

// Both coordinate systems are anchored at the primary display: the Accessibility origin is its top-left
// corner, the screen origin its bottom-left corner. Flipping about the top edge of whichever screen seemed to
// hold the rectangle put frames on a screen whose top differs from the primary's (one stacked above it, or
// a shorter one beside it) at the wrong height, and a click placed at such a frame could not find its way
// back. So every rectangle flips about the primary screen's top edge, and the click path inverts exactly
// that (`accessibilityPointFromScreen`).
Rect ContextCollector::convertAccessibilityRect(Rect rect) {
  if (!(rect.width >= 0) || !(rect.height >= 0)) return rect;
  const std::vector<platform::Screen> all = platform::screens();
  if (all.empty()) return rect;
  return Rect{rect.x, all.front().frame.maxY() - rect.y - rect.height, rect.width, rect.height};
}

platform::Point ContextCollector::accessibilityPointFromScreen(platform::Point point) {
  const std::vector<platform::Screen> all = platform::screens();
  if (all.empty()) return point;
  return platform::Point{point.x, all.front().frame.maxY() - point.y};
}

std::optional<Rect> ContextCollector::boundsForRange(int64_t location, int64_t length,
                                                     const AXElement& element) {
  bound(element);
  auto value = platform::ax::copyParameterizedAttributeValue(element, "AXBoundsForRange",
                                                             platform::TextRange{location, length});
  const Rect* rect = value ? std::get_if<Rect>(&*value) : nullptr;
  if (!rect) return std::nullopt;
  if (!(rect->height > 0 && rect->height < 400 && rect->width >= 0 && rect->width < 4000))
    return std::nullopt;
  return *rect;
}

std::optional<Rect> ContextCollector::caretFrame(const AXElement& element,
                                                 std::optional<platform::TextRange> range,
                                                 std::string_view text) {
  const int64_t length = static_cast<int64_t>(text::utf16Length(text));
  const int64_t caret = range ? range->location : length;
  if (caret < 0 || caret > length) return std::nullopt;
  std::optional<Rect> found;
  if (auto bounds = boundsForRange(caret, 0, element)) {
    found = convertAccessibilityRect(*bounds);
  } else if (range && range->location >= 0 && range->length >= 1) {
    if (auto selection = boundsForRange(range->location, range->length, element)) {
      found = convertAccessibilityRect(*selection);
    }
  }
  if (!found) {
    if (caret == 0) return std::nullopt;
    auto previous = boundsForRange(caret - 1, 1, element);
    if (!previous) return std::nullopt;
    Rect converted = convertAccessibilityRect(*previous);
    found = Rect{converted.maxX(), converted.minY(), 2, converted.height};
  }
  found->width = std::clamp(found->width, 2.0, 12.0);
  found->height = std::clamp(found->height, 16.0, 48.0);
  return found;
}

std::optional<platform::Screen> ContextCollector::focusedWindowScreen() {
  auto underMouse = platform::screenUnderMouse();
  auto front = platform::apps::frontmostApplication();
  if (!front) return underMouse;
  AXElement application = AXElement::application(front->pid);
  bound(application);
  auto window = copyAttribute("AXFocusedWindow", application);
  if (!window) return underMouse;
  auto frame = elementFrame(*window);
  if (!frame) return underMouse;
  Rect converted = convertAccessibilityRect(*frame);
  const std::vector<platform::Screen> all = platform::screens();
  if (all.empty()) return underMouse;
  size_t best = 0;
  double bestArea = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    Rect overlap = intersection(converted, all[i].frame);
    double area = overlap.width * overlap.height;
    if (i == 0 || area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  if (bestArea > 1) return all[best];
  return underMouse;
}

std::optional<Rect> ContextCollector::estimatedWindowFrame(const AXElement& element) {
  auto position = copyPoint(element, "AXPosition");
  auto size = copySize(element, "AXSize");
  if (position && size && size->width >= 0 && size->height >= 0 && size->width > 1 && size->height > 1) {
    return Rect{position->x, position->y, size->width, size->height};
  }
  auto childrenOf = [](const AXElement& e) {
    auto visible = copyElementsAttribute("AXVisibleChildren", e);
    return visible.empty() ? copyElementsAttribute("AXChildren", e) : visible;
  };
  std::deque<AXElement> queue;
  for (AXElement& child : childrenOf(element)) queue.push_back(std::move(child));
  std::optional<Rect> union_;
  int taken = 0;
  while (!queue.empty() && taken < 320) {
    AXElement current = std::move(queue.front());
    queue.pop_front();
    ++taken;
    auto p = copyPoint(current, "AXPosition");
    auto s = copySize(current, "AXSize");
    if (p && s && s->width > 1 && s->width < 5000 && s->height > 1 && s->height < 4000) {
      Rect r{p->x, p->y, s->width, s->height};
      union_ = union_ ? united(*union_, r) : r;
    }
    for (AXElement& child : childrenOf(current)) queue.push_back(std::move(child));
  }
  if (union_ && union_->width > 100 && union_->height > 100) {
    return Rect{union_->x - 24, union_->y - 24, union_->width + 48, union_->height + 48};
  }
  return std::nullopt;
}

std::string ContextCollector::compactTextKey(std::string_view text) {
  return text::trim(text::regexReplaceAll(text::lowercase(text), "\\s+", ""));
}

bool ContextCollector::isUsefulVisibleText(std::string_view text, std::string_view role,
                                           std::string_view excludedText) {
  const size_t count = text::graphemeCount(text);
  if (count < 2) return false;
  if (count > 1600) return true;
  std::string lower = text::lowercase(text);
  if (lower == "ok" || std::find(chromeWords.begin(), chromeWords.end(), lower) != chromeWords.end())
    return false;
  if (text == excludedText) return false;
  if (!hasWordCharacter(text)) return false;
  if (role == "AXTextField") return count > 4;
  return true;
}

std::string ContextCollector::joinDistinctTexts(const std::vector<std::string>& pieces) {
  std::vector<std::string> accepted;
  std::vector<std::string> keys;
  std::vector<size_t> counts;
  for (const std::string& piece : pieces) {
    std::string key = compactTextKey(piece);
    size_t count = text::graphemeCount(piece);
    bool dropped = false;
    for (size_t i = 0; i < accepted.size() && !dropped; ++i) {
      dropped = keys[i].find(key) != std::string::npos && count < counts[i];
    }
    if (dropped) continue;
    accepted.push_back(piece);
    keys.push_back(std::move(key));
    counts.push_back(count);
  }
  std::string joined;
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) joined += "\n";
    joined += accepted[i];
  }
  return text::suffixGraphemes(joined, 3600);
}

}  // namespace tavik
