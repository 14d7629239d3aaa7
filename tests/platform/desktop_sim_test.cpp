// The simulated desktop: fields that edit like fields, hung applications bounded by the messaging time-out in
// virtual time, activation and its notification, the window list, the scripting bridge and the scenario
// loader.
#include <gtest/gtest.h>

#include "platform/accessibility.h"
#include "platform/applications.h"
#include "platform/dispatch.h"
#include "platform/script_runner.h"
#include "platform/sim/desktop_scenario.h"
#include "platform/window_list.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::AXElement;
using platform::TextRange;
namespace ax = platform::ax;

class DesktopTest : public testing::SimMacTest {
 protected:
  sim::DesktopHandles load(std::string_view json) {
    auto handles = sim::loadDesktopScenario(mac, json);
    EXPECT_TRUE(handles.hasValue()) << (handles ? "" : handles.error().message);
    return handles ? *handles : sim::DesktopHandles{};
  }
  std::string value(const AXElement& e) {
    auto v = ax::copyAttributeValue(e, "AXValue");
    return v ? std::get<std::string>(*v) : "<none>";
  }
};

constexpr std::string_view kChat = R"({
  "apps": [{"bundle": "com.example.chat", "name": "Chat",
    "windows": [{"id": "w", "title": "Chat", "frame": [0, 0, 600, 400], "children": [
      {"id": "input", "role": "AXTextArea", "field": "chat", "frame": [10, 300, 580, 80]},
      {"id": "notes", "role": "AXTextArea", "field": "plain", "frame": [10, 10, 580, 200], "value": "a😀b",
       "selectedRange": [3, 0]}]}],
    "focus": "input"}],
  "frontmost": "com.example.chat"})";

TEST_F(DesktopTest, AFocusedFieldEditsLikeATextField) {
  auto desk = load(kChat);
  const int32_t pid = desk.pid("com.example.chat");
  auto& ax = mac.accessibility();
  AXElement input = desk.axElement("input");

  EXPECT_TRUE(ax.editFocusedField(pid, sim::FieldAction::typeText, "你好 world"));
  EXPECT_EQ(value(input), "你好 world");
  EXPECT_TRUE(ax.editFocusedField(pid, sim::FieldAction::deleteBackward));
  EXPECT_EQ(value(input), "你好 worl");
  EXPECT_TRUE(ax.editFocusedField(pid, sim::FieldAction::selectAll));
  EXPECT_EQ(std::get<std::string>(*ax::copyAttributeValue(input, "AXSelectedText")), "你好 worl");
  mac.pasteboard().copyStringAsApp("粘贴的文字", "com.other");
  EXPECT_TRUE(ax.editFocusedField(pid, sim::FieldAction::paste));
  EXPECT_EQ(value(input), "粘贴的文字");
  ASSERT_EQ(mac.pasteboard().events(sim::PasteboardEvent::Kind::paste).size(), 1u);
  EXPECT_EQ(mac.pasteboard().events(sim::PasteboardEvent::Kind::paste)[0].actor, "com.example.chat");

  // Return in a chat input sends and clears; in a plain field it breaks the line.
  mac.clock().runFor(2);
  EXPECT_TRUE(ax.editFocusedField(pid, sim::FieldAction::returnKey));
  EXPECT_EQ(value(input), "");
  ASSERT_EQ(ax.commits().size(), 1u);
  EXPECT_EQ(ax.commits()[0].text, "粘贴的文字");
  EXPECT_DOUBLE_EQ(ax.commits()[0].time, 2);

  // Delete before an emoji removes the whole surrogate pair.
  const uint64_t notes = desk.element("notes");
  EXPECT_TRUE(ax.edit(pid, notes, sim::FieldAction::deleteBackward));
  EXPECT_EQ(ax.fieldValue(pid, notes), "ab");
  EXPECT_EQ(ax.fieldSelection(pid, notes), (TextRange{1, 0}));
  EXPECT_TRUE(ax.edit(pid, notes, sim::FieldAction::returnKey));
  EXPECT_EQ(ax.fieldValue(pid, notes), "a\nb");
  EXPECT_TRUE(ax.commits().size() == 1u);

  // A key into a non-field goes nowhere.
  EXPECT_FALSE(ax.edit(pid, desk.element("w"), sim::FieldAction::typeText, "x"));
}

TEST_F(DesktopTest, WritesThroughAccessibilityChangeTheFieldAsTheUserWould) {
  auto desk = load(kChat);
  AXElement notes = desk.axElement("notes");
  EXPECT_TRUE(ax::setAttributeValue(notes, "AXSelectedTextRange", TextRange{0, 1}).hasValue());
  EXPECT_TRUE(ax::setAttributeValue(notes, "AXSelectedText", std::string("Z")).hasValue());
  EXPECT_EQ(value(notes), "Z😀b");
  EXPECT_TRUE(ax::setAttributeValue(notes, "AXValue", std::string("new")).hasValue());
  EXPECT_EQ(std::get<TextRange>(*ax::copyAttributeValue(notes, "AXSelectedTextRange")), (TextRange{3, 0}));
  EXPECT_FALSE(ax::setAttributeValue(desk.axElement("w"), "AXValue", std::string("x")).hasValue());
  EXPECT_TRUE(*ax::isAttributeSettable(notes, "AXValue"));
  EXPECT_FALSE(*ax::isAttributeSettable(desk.axElement("w"), "AXValue"));
}

TEST_F(DesktopTest, TreeAttributesHitTestsAndBounds) {
  auto desk = load(kChat);
  const int32_t pid = desk.pid("com.example.chat");
  AXElement app = AXElement::application(pid);
  EXPECT_EQ(std::get<AXElement>(*ax::copyAttributeValue(app, "AXFocusedUIElement")), desk.axElement("input"));
  EXPECT_EQ(std::get<AXElement>(*ax::copyAttributeValue(app, "AXFocusedWindow")), desk.axElement("w"));
  EXPECT_EQ(std::get<AXElement>(*ax::copyAttributeValue(desk.axElement("input"), "AXParent")),
            desk.axElement("w"));
  EXPECT_EQ(std::get<platform::Point>(*ax::copyAttributeValue(desk.axElement("input"), "AXPosition")),
            (platform::Point{10, 300}));
  auto missing = ax::copyAttributeValue(desk.axElement("w"), "AXHelp");
  ASSERT_FALSE(missing.hasValue());
  EXPECT_EQ(platform::axErrorCode(missing.error()), platform::AXErrorCode::attributeUnsupported);

  auto hit = ax::elementAtPosition(app, 20, 320);
  ASSERT_TRUE(hit.hasValue());
  EXPECT_EQ(*hit, desk.axElement("input"));
  EXPECT_FALSE(ax::elementAtPosition(app, 900, 900).hasValue());

  // The text grid: 8 pt per unit from x + 4, 18 pt lines from y + 4.
  auto caret =
      ax::copyParameterizedAttributeValue(desk.axElement("notes"), "AXBoundsForRange", TextRange{1, 0});
  EXPECT_EQ(std::get<platform::Rect>(*caret), (platform::Rect{22, 14, 0, 18}));
  auto pair =
      ax::copyParameterizedAttributeValue(desk.axElement("notes"), "AXBoundsForRange", TextRange{1, 2});
  EXPECT_EQ(std::get<platform::Rect>(*pair), (platform::Rect{22, 14, 16, 18}));
}

TEST_F(DesktopTest, AHungApplicationCostsTheTimeOutInVirtualTime) {
  auto desk = load(kChat);
  const int32_t pid = desk.pid("com.example.chat");
  mac.accessibility().setHung(pid, true);
  AXElement app = AXElement::application(pid);
  app.setMessagingTimeout(0.08f);
  const double before = mac.clock().elapsed();
  auto read = ax::copyAttributeValue(app, "AXFocusedUIElement");
  ASSERT_FALSE(read.hasValue());
  EXPECT_EQ(platform::axErrorCode(read.error()), platform::AXErrorCode::cannotComplete);
  EXPECT_NEAR(mac.clock().elapsed() - before, 0.08, 1e-6);

  // Without a time-out the read waits until the application answers again.
  AXElement patient = AXElement::application(pid);
  platform::DispatchQueue other("other");
  other.asyncAfter(5, [&] { mac.accessibility().setHung(pid, false); });
  EXPECT_TRUE(ax::copyAttributeValue(patient, "AXFocusedUIElement").hasValue());
  EXPECT_NEAR(mac.clock().elapsed() - before, 5.08, 1e-6);

  // A slow element answers within a longer time-out, after its delay.
  mac.accessibility().setResponseDelay(pid, 0.05, desk.element("input"));
  AXElement input = desk.axElement("input");
  input.setMessagingTimeout(0.08f);
  EXPECT_TRUE(ax::copyAttributeValue(input, "AXRole").hasValue());
  EXPECT_NEAR(mac.clock().elapsed() - before, 5.13, 1e-6);

  // Without a time-out of its own a read gives up after the system-wide one, as on a real Mac: a target
  // that never answers does not freeze its caller.
  mac.accessibility().setHung(pid, true);
  const double hungAt = mac.clock().elapsed();
  auto unanswered = ax::copyAttributeValue(AXElement::application(pid), "AXFocusedUIElement");
  ASSERT_FALSE(unanswered.hasValue());
  EXPECT_EQ(platform::axErrorCode(unanswered.error()), platform::AXErrorCode::cannotComplete);
  EXPECT_NEAR(mac.clock().elapsed() - hungAt, platform::kAXDefaultMessagingTimeout, 1e-6);
}

TEST_F(DesktopTest, UntrustedProcessesReadNothing) {
  auto desk = load(R"({"trusted": false, "apps": [{"bundle": "a.b", "name": "A"}]})");
  EXPECT_FALSE(ax::isProcessTrusted());
  auto read = ax::copyAttributeValue(AXElement::application(desk.pid("a.b")), "AXRole");
  ASSERT_FALSE(read.hasValue());
  EXPECT_EQ(platform::axErrorCode(read.error()), platform::AXErrorCode::apiDisabled);
}

TEST_F(DesktopTest, ActivationNotifiesObserversAndReordersTheWindowList) {
  auto desk = load(R"({"apps": [
    {"bundle": "a.one", "name": "One", "windows": [{"title": "1", "frame": [0, 0, 300, 200]}]},
    {"bundle": "a.two", "name": "Two", "refusesActivation": true,
     "windows": [{"title": "2", "frame": [10, 10, 300, 200], "windowList": {"layer": 3, "alpha": 0.5}}]}]})");
  std::vector<std::string> activated;
  auto token = platform::apps::addActivationObserver(
      [&](const platform::RunningApplication& app) { activated.push_back(app.bundleIdentifier); });
  EXPECT_FALSE(platform::apps::frontmostApplication().has_value());
  EXPECT_TRUE(platform::apps::activate(desk.pid("a.one")));
  EXPECT_FALSE(platform::apps::activate(desk.pid("a.two")));
  EXPECT_TRUE(activated.empty()) << "observers run on the main queue";
  mac.clock().runUntilIdle();
  EXPECT_EQ(activated, std::vector<std::string>{"a.one"});
  EXPECT_EQ(platform::apps::frontmostApplication()->bundleIdentifier, "a.one");
  auto windows = platform::onScreenWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].ownerName, "One");
  EXPECT_EQ(windows[1].layer, 3);
  EXPECT_EQ(windows[1].alpha, 0.5);
  platform::apps::removeActivationObserver(token);
  EXPECT_TRUE(mac.applications().quit(desk.pid("a.one")));
  EXPECT_FALSE(platform::apps::frontmostApplication().has_value());
  EXPECT_EQ(platform::onScreenWindows().size(), 1u);
}

TEST_F(DesktopTest, TheScriptingBridgeAnswersBrowserTabScripts) {
  load(R"({"apps": [
    {"bundle": "com.google.Chrome", "name": "Chrome", "browser": {"url": "https://a.example/x", "title": "A",
     "pageAnswer": "true", "delay": 0.3}},
    {"bundle": "com.apple.Safari", "name": "Safari", "browser": {"windows": 0}},
    {"bundle": "org.other", "name": "Other"}]})");
  const std::string chrome =
      "tell application id \"com.google.Chrome\"\n  if (count of windows) is 0 then return \"\"\n"
      "  set theTab to active tab of front window\n  set editableFocused to execute theTab javascript "
      "\"x\"\nend tell";
  auto answer = platform::runScriptInProcess(chrome);
  ASSERT_TRUE(answer.hasValue());
  EXPECT_EQ(**answer, "https://a.example/x\nA\ntrue");
  EXPECT_NEAR(mac.clock().elapsed(), 0.3, 1e-9);
  auto safari = platform::runScriptInProcess(
      "tell application id \"com.apple.Safari\"\n  if (count of windows) is 0 then return \"\"\nend tell");
  EXPECT_EQ(**safari, "");
  EXPECT_EQ(platform::runScriptInProcess("tell application id \"org.other\"\nend tell").error().code, -1708);
  EXPECT_EQ(platform::runScriptInProcess("tell application id \"org.missing\"\nend tell").error().code,
            platform::kAppleScriptAppNotRunning);
  EXPECT_EQ(platform::runScriptInProcess("return 1").error().code, platform::kAppleScriptCompileError);
  EXPECT_EQ(mac.scripting().runs().size(), 5u);
}

TEST_F(DesktopTest, ScenarioErrorsNameWhatIsWrong) {
  EXPECT_FALSE(sim::loadDesktopScenario(mac, "[]").hasValue());
  auto error = sim::loadDesktopScenario(mac, R"({"apps": [{"bundle": "a", "focus": "nowhere"}]})");
  ASSERT_FALSE(error.hasValue());
  EXPECT_NE(error.error().message.find("nowhere"), std::string::npos);
}

}  // namespace
}  // namespace tavik
