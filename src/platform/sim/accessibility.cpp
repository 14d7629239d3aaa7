#include "platform/sim/accessibility.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "platform/dispatch.h"

namespace tavik::sim {

using platform::AXElement;
using platform::AXErrorCode;
using platform::AXValue;
using platform::Expected;
using platform::Rect;
using platform::TextRange;

namespace {

constexpr double kGlyphWidth = 8;
constexpr double kLineHeight = 18;
constexpr double kInset = 4;

struct Node {
  int32_t pid = 0;
  uint64_t parent = 0;  // 0: the application element
  std::vector<uint64_t> children;
  std::vector<uint64_t> contents;
  ElementSpec spec;
  double delay = 0;
  bool hung = false;
};

struct AppTree {
  std::vector<uint64_t> topLevel;
  uint64_t focused = 0;
  std::optional<uint64_t> focusedWindow;
  std::set<std::string> unsupported;
  double delay = 0;
  bool hung = false;
};

AXValue elements(int32_t pid, const std::vector<uint64_t>& ids) {
  std::vector<AXElement> list;
  for (uint64_t id : ids) list.push_back(AXElement::make(pid, id));
  return list;
}

std::string stringOf(const ElementSpec& spec, const std::string& name) {
  auto it = spec.attributes.find(name);
  if (it == spec.attributes.end()) return "";
  const std::string* s = std::get_if<std::string>(&it->second);
  return s ? *s : "";
}

}  // namespace

struct Accessibility::State {
  std::mutex mutex;
  bool trusted = false;
  uint64_t nextID = 1;
  std::map<uint64_t, Node> nodes;
  std::map<int32_t, AppTree> apps;
  std::vector<FieldCommit> commits;
  int64_t messages = 0;
  // Callers waiting on a target that never answers, until it is released or their time-out runs out.
  std::shared_ptr<platform::Semaphore> release = std::make_shared<platform::Semaphore>(0);
  int blocked = 0;

  AppTree& app(int32_t pid) { return apps[pid]; }
  Node* node(int32_t pid, uint64_t id) {
    auto it = nodes.find(id);
    return it == nodes.end() || it->second.pid != pid ? nullptr : &it->second;
  }

  std::optional<uint64_t> windowOf(uint64_t id) {
    for (int steps = 0; id != 0 && steps < 10000; ++steps) {
      auto it = nodes.find(id);
      if (it == nodes.end()) return std::nullopt;
      if (it->second.spec.role == "AXWindow") return id;
      id = it->second.parent;
    }
    return std::nullopt;
  }

  std::optional<uint64_t> focusedWindow(int32_t pid) {
    AppTree& tree = app(pid);
    if (tree.focusedWindow) return tree.focusedWindow;
    if (tree.focused != 0) {
      if (auto window = windowOf(tree.focused)) return window;
    }
    for (uint64_t id : tree.topLevel) {
      if (nodes[id].spec.role == "AXWindow") return id;
    }
    return std::nullopt;
  }

  // The field's selection, clamped to its text.
  static TextRange selection(const Node& n) {
    auto it = n.spec.attributes.find("AXSelectedTextRange");
    const TextRange* r = it == n.spec.attributes.end() ? nullptr : std::get_if<TextRange>(&it->second);
    int64_t length = static_cast<int64_t>(text::utf16Length(stringOf(n.spec, "AXValue")));
    TextRange range = r ? *r : TextRange{length, 0};
    range.location = std::clamp<int64_t>(range.location, 0, length);
    range.length = std::clamp<int64_t>(range.length, 0, length - range.location);
    return range;
  }

  static void replaceSelection(Node& n, const std::string& insert) {
    std::string value = stringOf(n.spec, "AXValue");
    TextRange range = selection(n);
    size_t from = text::byteOffsetFromUTF16Offset(value, static_cast<size_t>(range.location));
    size_t to = text::byteOffsetFromUTF16Offset(value, static_cast<size_t>(range.location + range.length));
    value = value.substr(0, from) + insert + value.substr(to);
    int64_t caret = range.location + static_cast<int64_t>(text::utf16Length(insert));
    n.spec.attributes["AXValue"] = value;
    n.spec.attributes["AXSelectedTextRange"] = TextRange{caret, 0};
  }

  std::optional<Rect> boundsForRange(const Node& n, TextRange range) {
    if (!n.spec.frame || n.spec.bounds == BoundsMode::none) return std::nullopt;
    if (range.length == 0 && n.spec.bounds == BoundsMode::noEmptyRange) return std::nullopt;
    std::u16string units = text::toUTF16(stringOf(n.spec, "AXValue"));
    const int64_t total = static_cast<int64_t>(units.size());
    if (range.location < 0 || range.length < 0 || range.location + range.length > total) return std::nullopt;
    const Rect& frame = *n.spec.frame;
    const int64_t perLine =
        std::max<int64_t>(1, static_cast<int64_t>((frame.width - 2 * kInset) / kGlyphWidth));
    // The grid cell of every unit up to the range's end, in one pass.
    const int64_t end = range.location + range.length;
    std::vector<std::pair<int64_t, int64_t>> cells;
    cells.reserve(static_cast<size_t>(end) + 1);
    int64_t line = 0;
    int64_t column = 0;
    for (int64_t i = 0; i <= end; ++i) {
      cells.emplace_back(line, column);
      if (i == end) break;
      if (units[static_cast<size_t>(i)] == u'\n') {
        ++line;
        column = 0;
      } else if (++column >= perLine) {
        ++line;
        column = 0;
      }
    }
    auto cell = [&](int64_t index, double width) {
      auto [l, c] = cells[static_cast<size_t>(index)];
      return Rect{frame.x + kInset + static_cast<double>(c) * kGlyphWidth,
                  frame.y + kInset + static_cast<double>(l) * kLineHeight, width, kLineHeight};
    };
    if (range.length == 0) return cell(range.location, 0);
    Rect united = cell(range.location, kGlyphWidth);
    for (int64_t i = range.location + 1; i < end; ++i) {
      Rect r = cell(i, kGlyphWidth);
      double minX = std::min(united.minX(), r.minX()), minY = std::min(united.minY(), r.minY());
      double maxX = std::max(united.maxX(), r.maxX()), maxY = std::max(united.maxY(), r.maxY());
      united = Rect{minX, minY, maxX - minX, maxY - minY};
    }
    return united;
  }

  // The deepest element under the point, later siblings above earlier ones.
  std::optional<uint64_t> hit(uint64_t id, platform::Point p) {
    Node& n = nodes[id];
    std::vector<uint64_t> below = n.children;
    below.insert(below.end(), n.contents.begin(), n.contents.end());
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
      if (auto found = hit(*it, p)) return found;
    }
    if (n.spec.frame) {
      const Rect& f = *n.spec.frame;
      if (p.x >= f.minX() && p.x < f.maxX() && p.y >= f.minY() && p.y < f.maxY()) return id;
    }
    return std::nullopt;
  }
};

Accessibility::Accessibility(std::shared_ptr<const VirtualTime> clock,
                             std::shared_ptr<Applications> applications,
                             std::shared_ptr<Pasteboard> pasteboard)
    : clock_(std::move(clock)),
      applications_(std::move(applications)),
      pasteboard_(std::move(pasteboard)),
      state_(std::make_unique<State>()) {}

Accessibility::~Accessibility() = default;

void Accessibility::changed() {
  applications_->changes().post();
}

void Accessibility::setTrusted(bool trusted) {
  std::lock_guard lock(state_->mutex);
  state_->trusted = trusted;
}

uint64_t Accessibility::addElement(int32_t pid, uint64_t parent, ElementSpec spec, bool asContent) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (parent != 0 && !s.node(pid, parent)) return 0;
  if (spec.field != FieldKind::none) {
    if (!spec.attributes.count("AXValue")) spec.attributes["AXValue"] = std::string();
    if (!spec.settable)
      spec.settable = std::set<std::string>{"AXValue", "AXSelectedTextRange", "AXSelectedText"};
  }
  uint64_t id = s.nextID++;
  Node node;
  node.pid = pid;
  node.parent = parent;
  node.spec = std::move(spec);
  s.nodes.emplace(id, std::move(node));
  if (parent == 0) {
    s.app(pid).topLevel.push_back(id);
  } else {
    (asContent ? s.nodes[parent].contents : s.nodes[parent].children).push_back(id);
  }
  changed();
  return id;
}

void Accessibility::setAttribute(int32_t pid, uint64_t element, const std::string& name, AXValue value) {
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(pid, element);
  if (!n) return;
  // Position and size move and resize the element's frame.
  const auto* point = std::get_if<platform::Point>(&value);
  const auto* size = std::get_if<platform::Size>(&value);
  if (name == "AXPosition" && point) {
    Rect frame = n->spec.frame.value_or(Rect{});
    n->spec.frame = Rect{point->x, point->y, frame.width, frame.height};
  } else if (name == "AXSize" && size) {
    Rect frame = n->spec.frame.value_or(Rect{});
    n->spec.frame = Rect{frame.x, frame.y, size->width, size->height};
  } else {
    n->spec.attributes[name] = std::move(value);
  }
  changed();
}

void Accessibility::removeAttribute(int32_t pid, uint64_t element, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  if (Node* n = state_->node(pid, element)) n->spec.attributes.erase(name);
  changed();
}

void Accessibility::setApplicationUnsupported(int32_t pid, std::set<std::string> attributes) {
  std::lock_guard lock(state_->mutex);
  state_->app(pid).unsupported = std::move(attributes);
}

void Accessibility::focus(int32_t pid, uint64_t element) {
  std::lock_guard lock(state_->mutex);
  state_->app(pid).focused = element;
  changed();
}

void Accessibility::setFocusedWindow(int32_t pid, std::optional<uint64_t> window) {
  std::lock_guard lock(state_->mutex);
  state_->app(pid).focusedWindow = window;
  changed();
}

std::optional<uint64_t> Accessibility::focusedElement(int32_t pid) {
  std::lock_guard lock(state_->mutex);
  uint64_t id = state_->app(pid).focused;
  return id == 0 ? std::nullopt : std::optional<uint64_t>(id);
}

void Accessibility::setResponseDelay(int32_t pid, double seconds, uint64_t element) {
  std::lock_guard lock(state_->mutex);
  if (element == 0) {
    state_->app(pid).delay = seconds;
  } else if (Node* n = state_->node(pid, element)) {
    n->delay = seconds;
  }
}

void Accessibility::setHung(int32_t pid, bool hung, uint64_t element) {
  int release = 0;
  std::shared_ptr<platform::Semaphore> gate;
  {
    std::lock_guard lock(state_->mutex);
    if (element == 0) {
      state_->app(pid).hung = hung;
    } else if (Node* n = state_->node(pid, element)) {
      n->hung = hung;
    }
    if (!hung) {
      release = state_->blocked;
      gate = state_->release;
    }
  }
  for (int i = 0; i < release; ++i) gate->signal();
}

bool Accessibility::answers(const AXElement& element) {
  double delay = 0;
  std::shared_ptr<platform::Semaphore> gate;
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    ++s.messages;
    AppTree& tree = s.app(element.pid());
    delay = tree.hung ? std::numeric_limits<double>::infinity() : tree.delay;
    if (Node* n = s.node(element.pid(), element.id())) {
      delay = std::max(delay, n->hung ? std::numeric_limits<double>::infinity() : n->delay);
    }
    gate = s.release;
  }
  if (delay <= 0) return true;
  const float timeout = element.messagingTimeout();
  const double limit = timeout > 0 ? timeout : platform::kAXDefaultMessagingTimeout;
  if (std::isfinite(delay)) {
    platform::Semaphore().wait(std::min(delay, limit));
    return delay <= limit;
  }
  // No answer until a test releases the target, and none after the time-out.
  {
    std::lock_guard lock(state_->mutex);
    ++state_->blocked;
  }
  const bool released = gate->wait(limit);
  std::lock_guard lock(state_->mutex);
  --state_->blocked;
  return released;
}

bool Accessibility::isProcessTrusted() {
  std::lock_guard lock(state_->mutex);
  return state_->trusted;
}

Expected<AXValue> Accessibility::copyAttributeValue(const AXElement& element, const std::string& attribute) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->trusted) return platform::axError(AXErrorCode::apiDisabled);
  }
  if (!applications_->application(element.pid())) return platform::axError(AXErrorCode::invalidUIElement);
  if (!answers(element)) return platform::axError(AXErrorCode::cannotComplete);
  auto app = applications_->application(element.pid());
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  const int32_t pid = element.pid();
  auto unsupported = platform::axError(AXErrorCode::attributeUnsupported);
  auto noValue = platform::axError(AXErrorCode::noValue);
  if (element.id() == 0) {
    AppTree& tree = s.app(pid);
    if (tree.unsupported.count(attribute)) return unsupported;
    if (attribute == "AXRole") return AXValue(std::string("AXApplication"));
    if (attribute == "AXTitle") return AXValue(app ? app->localizedName : std::string());
    if (attribute == "AXChildren") return elements(pid, tree.topLevel);
    if (attribute == "AXWindows") {
      std::vector<uint64_t> windows;
      for (uint64_t id : tree.topLevel) {
        if (s.nodes[id].spec.role == "AXWindow") windows.push_back(id);
      }
      return elements(pid, windows);
    }
    if (attribute == "AXFocusedUIElement") {
      if (tree.focused == 0) return noValue;
      return AXValue(AXElement::make(pid, tree.focused));
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
      auto window = s.focusedWindow(pid);
      if (!window) return noValue;
      return AXValue(AXElement::make(pid, *window));
    }
    return unsupported;
  }
  Node* n = s.node(pid, element.id());
  if (!n) return platform::axError(AXErrorCode::invalidUIElement);
  const ElementSpec& spec = n->spec;
  if (spec.unsupported.count(attribute)) return unsupported;
  if (attribute == "AXRole") return spec.role.empty() ? unsupported : Expected<AXValue>(AXValue(spec.role));
  if (attribute == "AXSubrole") {
    return spec.subrole.empty() ? unsupported : Expected<AXValue>(AXValue(spec.subrole));
  }
  if (attribute == "AXParent") return AXValue(AXElement::make(pid, n->parent));
  if (attribute == "AXChildren") return elements(pid, n->children);
  if (attribute == "AXVisibleChildren") {
    return spec.offersVisibleChildren ? Expected<AXValue>(elements(pid, n->children)) : unsupported;
  }
  if (attribute == "AXContents")
    return n->contents.empty() ? unsupported : Expected<AXValue>(elements(pid, n->contents));
  if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
    auto window = s.windowOf(element.id());
    return window ? Expected<AXValue>(AXValue(AXElement::make(pid, *window))) : noValue;
  }
  if (attribute == "AXPosition") {
    return spec.frame ? Expected<AXValue>(AXValue(platform::Point{spec.frame->x, spec.frame->y}))
                      : unsupported;
  }
  if (attribute == "AXSize") {
    return spec.frame ? Expected<AXValue>(AXValue(platform::Size{spec.frame->width, spec.frame->height}))
                      : unsupported;
  }
  if (spec.field != FieldKind::none) {
    if (attribute == "AXSelectedTextRange") return AXValue(State::selection(*n));
    if (attribute == "AXSelectedText") {
      TextRange r = State::selection(*n);
      return AXValue(text::utf16Substring(stringOf(spec, "AXValue"), static_cast<size_t>(r.location),
                                          static_cast<size_t>(r.length)));
    }
    if (attribute == "AXNumberOfCharacters") {
      return AXValue(static_cast<double>(text::utf16Length(stringOf(spec, "AXValue"))));
    }
  }
  auto it = spec.attributes.find(attribute);
  if (it == spec.attributes.end()) return unsupported;
  return it->second;
}

Expected<AXValue> Accessibility::copyParameterizedAttributeValue(const AXElement& element,
                                                                 const std::string& attribute,
                                                                 const AXValue& parameter) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->trusted) return platform::axError(AXErrorCode::apiDisabled);
  }
  if (!applications_->application(element.pid())) return platform::axError(AXErrorCode::invalidUIElement);
  if (!answers(element)) return platform::axError(AXErrorCode::cannotComplete);
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(element.pid(), element.id());
  if (!n || attribute != "AXBoundsForRange") {
    return platform::axError(AXErrorCode::parameterizedAttributeUnsupported);
  }
  const TextRange* range = std::get_if<TextRange>(&parameter);
  if (!range) return platform::axError(AXErrorCode::illegalArgument);
  auto bounds = state_->boundsForRange(*n, *range);
  if (!bounds) return platform::axError(AXErrorCode::noValue);
  return AXValue(*bounds);
}

Expected<bool> Accessibility::isAttributeSettable(const AXElement& element, const std::string& attribute) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->trusted) return platform::axError(AXErrorCode::apiDisabled);
  }
  if (!applications_->application(element.pid())) return platform::axError(AXErrorCode::invalidUIElement);
  if (!answers(element)) return platform::axError(AXErrorCode::cannotComplete);
  std::lock_guard lock(state_->mutex);
  if (element.id() == 0) return false;
  Node* n = state_->node(element.pid(), element.id());
  if (!n) return platform::axError(AXErrorCode::invalidUIElement);
  return n->spec.settable && n->spec.settable->count(attribute) > 0;
}

Expected<void> Accessibility::setAttributeValue(const AXElement& element, const std::string& attribute,
                                                const AXValue& value) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->trusted) return platform::axError(AXErrorCode::apiDisabled);
  }
  if (!applications_->application(element.pid())) return platform::axError(AXErrorCode::invalidUIElement);
  if (!answers(element)) return platform::axError(AXErrorCode::cannotComplete);
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(element.pid(), element.id());
  if (!n) return platform::axError(AXErrorCode::invalidUIElement);
  if (!n->spec.settable || !n->spec.settable->count(attribute)) {
    return platform::axError(AXErrorCode::attributeUnsupported);
  }
  if (n->spec.field != FieldKind::none && attribute == "AXSelectedText") {
    const std::string* s = std::get_if<std::string>(&value);
    if (!s) return platform::axError(AXErrorCode::illegalArgument);
    State::replaceSelection(*n, *s);
    changed();
    return {};
  }
  if (n->spec.field != FieldKind::none && attribute == "AXValue") {
    const std::string* s = std::get_if<std::string>(&value);
    if (!s) return platform::axError(AXErrorCode::illegalArgument);
    if (n->spec.ignoresValueWrites) return {};
    n->spec.attributes["AXValue"] = *s;
    n->spec.attributes["AXSelectedTextRange"] = TextRange{static_cast<int64_t>(text::utf16Length(*s)), 0};
    changed();
    return {};
  }
  if (attribute == "AXSelectedTextRange" && !std::holds_alternative<TextRange>(value)) {
    return platform::axError(AXErrorCode::illegalArgument);
  }
  n->spec.attributes[attribute] = value;
  changed();
  return {};
}

Expected<AXElement> Accessibility::elementAtPosition(const AXElement& application, float x, float y) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->trusted) return platform::axError(AXErrorCode::apiDisabled);
  }
  if (!applications_->application(application.pid())) return platform::axError(AXErrorCode::invalidUIElement);
  if (!answers(application)) return platform::axError(AXErrorCode::cannotComplete);
  std::lock_guard lock(state_->mutex);
  AppTree& tree = state_->app(application.pid());
  for (uint64_t top : tree.topLevel) {
    if (auto found = state_->hit(top, platform::Point{x, y}))
      return AXElement::make(application.pid(), *found);
  }
  return platform::axError(AXErrorCode::noValue);
}

bool Accessibility::clickField(int32_t pid, uint64_t element, platform::Point at) {
  {
    std::lock_guard lock(state_->mutex);
    Node* n = state_->node(pid, element);
    if (!n || n->spec.field == FieldKind::none) return false;
  }
  focus(pid, element);
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(pid, element);
  if (!n || n->spec.bounds != BoundsMode::layout || !n->spec.frame) return true;
  // The caret goes to the boundary (between whole characters) whose grid cell lies nearest the point: on the
  // clicked line, else the last line's end.
  const std::string value = stringOf(n->spec, "AXValue");
  int64_t best = static_cast<int64_t>(text::utf16Length(value));
  double bestDistance = -1;
  int64_t boundary = 0;
  auto consider = [&](int64_t location) {
    std::optional<Rect> cell = state_->boundsForRange(*n, TextRange{location, 0});
    if (!cell || at.y < cell->minY() || at.y >= cell->maxY()) return;
    const double distance = std::abs(at.x - cell->minX());
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = location;
    }
  };
  consider(0);
  for (const std::string& cluster : text::graphemes(value)) {
    boundary += static_cast<int64_t>(text::utf16Length(cluster));
    consider(boundary);
  }
  n->spec.attributes["AXSelectedTextRange"] = TextRange{best, 0};
  changed();
  return true;
}

bool Accessibility::editFocusedField(int32_t pid, FieldAction action, const std::string& text) {
  auto focused = focusedElement(pid);
  return focused && edit(pid, *focused, action, text);
}

bool Accessibility::edit(int32_t pid, uint64_t element, FieldAction action, const std::string& typed) {
  std::string destination;
  if (auto app = applications_->application(pid)) destination = app->bundleIdentifier;
  std::optional<std::string> pasted;
  if (action == FieldAction::paste) {
    {
      std::lock_guard lock(state_->mutex);
      Node* n = state_->node(pid, element);
      if (!n || n->spec.field == FieldKind::none) return false;
      if (n->spec.dropsPastes) return true;
    }
    // Read outside our lock: the pasteboard records the paste under its own.
    pasted = pasteboard_->paste(destination);
  }
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(pid, element);
  if (!n || n->spec.field == FieldKind::none) return false;
  switch (action) {
    case FieldAction::typeText:
      State::replaceSelection(*n, typed);
      break;
    case FieldAction::paste:
      if (pasted) State::replaceSelection(*n, *pasted);
      break;
    case FieldAction::selectAll:
      n->spec.attributes["AXSelectedTextRange"] =
          TextRange{0, static_cast<int64_t>(text::utf16Length(stringOf(n->spec, "AXValue")))};
      break;
    case FieldAction::deleteBackward: {
      TextRange r = State::selection(*n);
      if (r.length == 0 && r.location > 0) {
        // One whole character (grapheme cluster) before the caret.
        std::string value = stringOf(n->spec, "AXValue");
        std::string before =
            value.substr(0, text::byteOffsetFromUTF16Offset(value, static_cast<size_t>(r.location)));
        std::string last = text::suffixGraphemes(before, 1);
        int64_t units = static_cast<int64_t>(text::utf16Length(last));
        n->spec.attributes["AXSelectedTextRange"] = TextRange{r.location - units, units};
      }
      State::replaceSelection(*n, "");
      break;
    }
    case FieldAction::returnKey:
      if (n->spec.field == FieldKind::chat) {
        std::string value = stringOf(n->spec, "AXValue");
        if (!text::trim(value).empty()) {
          state_->commits.push_back(FieldCommit{pid, element, value, clock_->elapsed()});
        }
        n->spec.attributes["AXValue"] = std::string();
        n->spec.attributes["AXSelectedTextRange"] = TextRange{0, 0};
      } else {
        State::replaceSelection(*n, "\n");
      }
      break;
  }
  changed();
  return true;
}

std::optional<std::string> Accessibility::fieldValue(int32_t pid, uint64_t element) {
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(pid, element);
  if (!n) return std::nullopt;
  return stringOf(n->spec, "AXValue");
}

std::optional<TextRange> Accessibility::fieldSelection(int32_t pid, uint64_t element) {
  std::lock_guard lock(state_->mutex);
  Node* n = state_->node(pid, element);
  if (!n || n->spec.field == FieldKind::none) return std::nullopt;
  return State::selection(*n);
}

std::vector<FieldCommit> Accessibility::commits() {
  std::lock_guard lock(state_->mutex);
  return state_->commits;
}

int64_t Accessibility::messageCount() {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

}  // namespace tavik::sim
