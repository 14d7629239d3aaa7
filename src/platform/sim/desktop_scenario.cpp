#include "platform/sim/desktop_scenario.h"

#include <limits>

#include "base/json.h"

namespace tavik::sim {

using json::Json;

namespace {

platform::Error scenarioError(const std::string& message) {
  return platform::Error{"DesktopScenario", 1, message};
}

std::optional<platform::Rect> rectOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  for (const Json& n : *it) {
    if (!n.is_number()) return std::nullopt;
  }
  return platform::Rect{(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(),
                        (*it)[3].get<double>()};
}

std::set<std::string> stringSet(const Json& object, const char* key) {
  std::set<std::string> result;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return result;
  for (const Json& s : *it) {
    if (s.is_string()) result.insert(s.get<std::string>());
  }
  return result;
}

class Loader {
 public:
  Loader(Mac& mac, DesktopHandles& handles) : mac_(mac), handles_(handles) {}

  std::optional<platform::Error> element(int32_t pid, uint64_t parent, const Json& e, bool asContent,
                                         bool window) {
    if (!e.is_object()) return scenarioError("an element is not an object");
    ElementSpec spec;
    spec.role = json::getString(e, "role").value_or(window ? "AXWindow" : "");
    spec.subrole = json::getString(e, "subrole").value_or("");
    static const std::pair<const char*, const char*> kStrings[] = {{"title", "AXTitle"},
                                                                   {"value", "AXValue"},
                                                                   {"description", "AXDescription"},
                                                                   {"help", "AXHelp"},
                                                                   {"placeholder", "AXPlaceholderValue"},
                                                                   {"selectedText", "AXSelectedText"}};
    for (auto [key, attribute] : kStrings) {
      if (auto s = json::getString(e, key)) spec.attributes[attribute] = *s;
    }
    if (auto it = e.find("selectedRange"); it != e.end()) {
      if (!it->is_array() || it->size() != 2) return scenarioError("selectedRange is not [location, length]");
      spec.attributes["AXSelectedTextRange"] =
          platform::TextRange{(*it)[0].get<int64_t>(), (*it)[1].get<int64_t>()};
    }
    if (auto it = e.find("attributes"); it != e.end() && it->is_object()) {
      for (auto& [name, value] : it->items()) {
        if (value.is_string()) spec.attributes[name] = value.get<std::string>();
        if (value.is_boolean()) spec.attributes[name] = value.get<bool>();
        if (value.is_number()) spec.attributes[name] = value.get<double>();
      }
    }
    if (e.contains("settable")) spec.settable = stringSet(e, "settable");
    spec.frame = rectOf(e, "frame");
    std::string field = json::getString(e, "field").value_or("");
    spec.field = field == "chat" ? FieldKind::chat : field == "plain" ? FieldKind::plain : FieldKind::none;
    spec.offersVisibleChildren = json::getBool(e, "visibleChildren").value_or(false);
    std::string bounds = json::getString(e, "bounds").value_or("layout");
    spec.bounds = bounds == "none"           ? BoundsMode::none
                  : bounds == "noEmptyRange" ? BoundsMode::noEmptyRange
                                             : BoundsMode::layout;
    spec.unsupported = stringSet(e, "unsupported");
    spec.ignoresValueWrites = json::getBool(e, "ignoresValueWrites").value_or(false);
    spec.dropsPastes = json::getBool(e, "dropsPastes").value_or(false);
    std::optional<platform::Rect> frame = spec.frame;
    std::string title = json::getString(e, "title").value_or("");
    uint64_t id = mac_.accessibility().addElement(pid, parent, std::move(spec), asContent);
    if (id == 0) return scenarioError("an element has no parent");
    if (auto name = json::getString(e, "id")) handles_.elements[*name] = {pid, id};
    if (json::getBool(e, "hung").value_or(false)) mac_.accessibility().setHung(pid, true, id);
    if (auto delay = json::getDouble(e, "responseDelay"))
      mac_.accessibility().setResponseDelay(pid, *delay, id);
    if (window) windowListEntry(pid, e, title, frame);
    for (const char* list : {"children", "contents"}) {
      auto it = e.find(list);
      if (it == e.end()) continue;
      if (!it->is_array()) return scenarioError(std::string(list) + " is not a list");
      for (const Json& child : *it) {
        if (auto error = element(pid, id, child, std::string(list) == "contents", false)) return error;
      }
    }
    return std::nullopt;
  }

  void windowListEntry(int32_t pid, const Json& e, const std::string& title,
                       std::optional<platform::Rect> frame) {
    auto it = e.find("windowList");
    if (it != e.end() && it->is_boolean() && !it->get<bool>()) return;
    WindowSpec window;
    window.title = title;
    if (it != e.end() && it->is_object()) {
      if (auto bounds = rectOf(*it, "bounds")) frame = bounds;
      window.layer = static_cast<int>(json::getInt(*it, "layer").value_or(0));
      window.alpha = json::getDouble(*it, "alpha").value_or(1);
    }
    if (!frame) return;
    window.bounds = *frame;
    mac_.applications().addWindow(pid, window);
  }

  std::optional<platform::Error> app(const Json& a) {
    if (!a.is_object()) return scenarioError("an application is not an object");
    AppSpec spec;
    spec.bundleIdentifier = json::getString(a, "bundle").value_or("");
    spec.name = json::getString(a, "name").value_or("");
    if (auto pid = json::getInt(a, "pid")) spec.pid = static_cast<int32_t>(*pid);
    spec.refusesActivation = json::getBool(a, "refusesActivation").value_or(false);
    std::string bundle = spec.bundleIdentifier;
    int32_t pid = mac_.applications().launch(std::move(spec));
    handles_.apps[bundle] = pid;
    Accessibility& ax = mac_.accessibility();
    ax.setApplicationUnsupported(pid, stringSet(a, "unsupported"));
    if (auto it = a.find("windows"); it != a.end()) {
      if (!it->is_array()) return scenarioError("windows is not a list");
      // Listed front to back: add the back ones first so the first ends in front.
      for (auto w = it->rbegin(); w != it->rend(); ++w) {
        if (auto error = element(pid, 0, *w, false, true)) return error;
      }
    }
    if (auto focus = json::getString(a, "focus")) {
      uint64_t id = handles_.element(*focus);
      if (id == 0) return scenarioError("no element " + *focus + " to focus");
      ax.focus(pid, id);
    }
    if (auto window = json::getString(a, "focusedWindow"))
      ax.setFocusedWindow(pid, handles_.element(*window));
    if (json::getBool(a, "hung").value_or(false)) ax.setHung(pid, true);
    if (auto delay = json::getDouble(a, "responseDelay")) ax.setResponseDelay(pid, *delay);
    if (auto b = json::getObject(a, "browser")) {
      BrowserState browser;
      browser.windows = static_cast<int>(json::getInt(*b, "windows").value_or(1));
      browser.url = json::getString(*b, "url").value_or("");
      browser.title = json::getString(*b, "title").value_or("");
      browser.pageAnswer = json::getString(*b, "pageAnswer").value_or("false");
      browser.javascriptAllowed = json::getBool(*b, "javascript").value_or(true);
      browser.delaySeconds = json::getDouble(*b, "delay").value_or(0);
      if (json::getBool(*b, "fails").value_or(false)) {
        browser.failure = platform::Error{"AppleScript", -1728, "无法获得标签页"};
      }
      mac_.scripting().setBrowser(bundle, browser);
    }
    return std::nullopt;
  }

 private:
  Mac& mac_;
  DesktopHandles& handles_;
};

}  // namespace

int32_t DesktopHandles::pid(const std::string& bundleIdentifier) const {
  auto it = apps.find(bundleIdentifier);
  return it == apps.end() ? 0 : it->second;
}

uint64_t DesktopHandles::element(const std::string& id) const {
  auto it = elements.find(id);
  return it == elements.end() ? 0 : it->second.second;
}

platform::AXElement DesktopHandles::axElement(const std::string& id) const {
  auto it = elements.find(id);
  return it == elements.end() ? platform::AXElement::make(0, std::numeric_limits<uint64_t>::max())
                              : platform::AXElement::make(it->second.first, it->second.second);
}

platform::Expected<DesktopHandles> loadDesktopScenario(Mac& mac, std::string_view text) {
  auto root = json::parseObject(text);
  if (!root) return scenarioError("the scenario is not a JSON object");
  DesktopHandles handles;
  mac.accessibility().setTrusted(json::getBool(*root, "trusted").value_or(true));
  if (auto it = root->find("screens"); it != root->end() && it->is_array()) {
    std::vector<platform::ScreenID> ids;
    for (const Json& s : *it) {
      auto frame = rectOf(s, "frame");
      if (!frame) return scenarioError("a screen has no frame");
      std::string name = json::getString(s, "name").value_or("");
      if (json::getBool(s, "menuBar").value_or(false)) {
        ids.push_back(mac.screens().attachWithMenuBar(*frame, name));
      } else {
        ids.push_back(mac.screens().attach(*frame, rectOf(s, "visibleFrame"), name));
      }
    }
    if (auto main = json::getInt(*root, "mainScreen"); main && *main >= 0 && *main < int64_t(ids.size())) {
      mac.screens().setMain(ids[static_cast<size_t>(*main)]);
    }
  }
  if (auto it = root->find("mouse"); it != root->end() && it->is_array() && it->size() == 2) {
    mac.screens().moveMouse(platform::Point{(*it)[0].get<double>(), (*it)[1].get<double>()});
  }
  Loader loader(mac, handles);
  if (auto it = root->find("apps"); it != root->end() && it->is_array()) {
    for (const Json& a : *it) {
      if (auto error = loader.app(a)) return *error;
    }
  }
  if (auto front = json::getString(*root, "frontmost")) {
    int32_t pid = handles.pid(*front);
    if (pid == 0 || !mac.applications().activate(pid))
      return scenarioError("cannot bring " + *front + " to the front");
  }
  return handles;
}

platform::Expected<DesktopHandles> loadDesktopScenarioFile(Mac& mac, const platform::Path& file) {
  auto text = platform::files::readAll(file);
  if (!text) return text.error();
  return loadDesktopScenario(mac, *text);
}

}  // namespace tavik::sim
