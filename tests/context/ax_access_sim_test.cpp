// The collector's Accessibility primitives and geometry on the simulated desktop.
#include "context_fixture.h"

namespace tavik {
namespace {

using platform::Rect;
using platform::TextRange;

class AXAccessTest : public testing::ContextTest {};

constexpr std::string_view kField = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [{"bundle": "com.example.app", "name": "App",
    "windows": [{"id": "w", "frame": [100, 100, 600, 400], "children": [
      {"id": "plain", "role": "AXTextArea", "field": "plain", "frame": [100, 100, 400, 200], "value": "hello",
       "selectedRange": [5, 0], "bounds": "noEmptyRange"},
      {"id": "none", "role": "AXTextArea", "field": "plain", "frame": [100, 300, 400, 50], "value": "hello",
       "bounds": "none"},
      {"id": "wide", "role": "AXTextArea", "field": "plain", "frame": [0, 300, 8000, 50], "value": "hello"}]}],
    "focus": "plain"}],
  "frontmost": "com.example.app"})";

TEST_F(AXAccessTest, CaretChainFallsBackToTheSelectionThenThePreviousCharacter) {
  auto desk = loadText(kField);
  auto plain = desk.axElement("plain");
  // At the end of the field with empty-range bounds failing: right after the last character, width 2, height
  // clamped to 18 (the line height, inside [16, 48]). Screen y = 900 - (104 + 18).
  auto caret = ContextCollector::caretFrame(plain, TextRange{5, 0}, "hello");
  ASSERT_TRUE(caret);
  EXPECT_EQ(*caret, (Rect{144, 778, 2, 18}));
  // A selection of five characters: its rectangle, clamped to 12 wide.
  auto selection = ContextCollector::caretFrame(plain, TextRange{0, 5}, "hello");
  ASSERT_TRUE(selection);
  EXPECT_EQ(*selection, (Rect{104, 778, 12, 18}));
  // No range: the caret is at the end; out-of-text carets and bounds-less fields give none.
  EXPECT_EQ(ContextCollector::caretFrame(plain, std::nullopt, "hello"), caret);
  EXPECT_FALSE(ContextCollector::caretFrame(plain, TextRange{6, 0}, "hello"));
  EXPECT_FALSE(ContextCollector::caretFrame(plain, TextRange{0, 0}, "hello"));
  EXPECT_FALSE(ContextCollector::caretFrame(desk.axElement("none"), TextRange{2, 0}, "hello"));
  // A bounds answer 4000 points wide or more is rejected.
  EXPECT_FALSE(ContextCollector::boundsForRange(0, 5, desk.axElement("none")));
  EXPECT_TRUE(ContextCollector::boundsForRange(0, 5, desk.axElement("wide")));
}

TEST_F(AXAccessTest, ReadsAreTypedAndEveryElementCarriesTheTimeOut) {
  auto desk = loadText(kField);
  auto app = platform::AXElement::application(desk.pid("com.example.app"));
  auto focused = ContextCollector::copyAttribute("AXFocusedUIElement", app);
  ASSERT_TRUE(focused);
  EXPECT_FLOAT_EQ(app.messagingTimeout(), 0.08f);
  EXPECT_FLOAT_EQ(focused->messagingTimeout(), 0.08f);
  for (const auto& child : ContextCollector::copyElementsAttribute("AXChildren", desk.axElement("w"))) {
    EXPECT_FLOAT_EQ(child.messagingTimeout(), 0.08f);
  }
  EXPECT_FALSE(ContextCollector::copyStringAttribute("AXSelectedTextRange", *focused));
  EXPECT_EQ(ContextCollector::selectedTextRange(*focused), (TextRange{5, 0}));
  mac.accessibility().setAttribute(desk.pid("com.example.app"), desk.element("w"), "AXSelectedTextRange",
                                   std::string("not a range"));
  EXPECT_FALSE(ContextCollector::selectedTextRange(desk.axElement("w")));
  EXPECT_TRUE(ContextCollector::copyElementsAttribute("AXValue", *focused).empty());
}

TEST_F(AXAccessTest, WindowFrameEstimateFromDescendants) {
  auto desk =
      loadText(R"({"apps": [{"bundle": "a.b", "windows": [{"id": "w", "frame": [0, 0, 1, 1], "children": [
      {"role": "AXGroup", "frame": [100, 50, 400, 600]},
      {"role": "AXGroup", "children": [{"role": "AXGroup", "frame": [500, 50, 400, 300]}]}]},
    {"id": "thin", "frame": [0, 0, 1, 1], "children": [{"role": "AXGroup", "frame": [0, 0, 90, 500]}]}]}]})");
  EXPECT_EQ(ContextCollector::estimatedWindowFrame(desk.axElement("w")), (Rect{76, 26, 848, 648}));
  EXPECT_FALSE(ContextCollector::estimatedWindowFrame(desk.axElement("thin")));
}

// Both coordinate systems hang off the primary display: a frame read from a window on a secondary screen
// (above the primary, or beside it with another top edge) converts to where that screen shows it, and the
// inverse the click path uses lands back on the element.
TEST_F(AXAccessTest, ConvertedFramesRoundTripOnSecondaryScreens) {
  mac.screens().attach(Rect{0, 0, 1440, 900});
  mac.screens().attach(Rect{0, 900, 1920, 1080});    // above the primary
  mac.screens().attach(Rect{1440, 100, 1280, 720});  // beside it, its top 80 pt lower
  struct Case {
    Rect ax;
    Rect screen;
  } cases[] = {
      {{200, -1000, 300, 20}, {200, 1880, 300, 20}},  // on the screen above
      {{200, 10, 300, 20}, {200, 870, 300, 20}},      // on the primary
      {{2000, 300, 300, 20}, {2000, 580, 300, 20}},   // on the shorter screen beside
  };
  for (const Case& c : cases) {
    Rect converted = ContextCollector::convertAccessibilityRect(c.ax);
    EXPECT_EQ(converted, c.screen);
    platform::Point click{converted.midX(), converted.midY()};
    EXPECT_EQ(ContextCollector::accessibilityPointFromScreen(click),
              (platform::Point{c.ax.midX(), c.ax.midY()}));
  }
  EXPECT_EQ(ContextCollector::convertAccessibilityRect(Rect{1, 2, -3, 4}), (Rect{1, 2, -3, 4}));
}

TEST_F(AXAccessTest, FocusedWindowScreenPrefersTheScreenHoldingMoreOfTheWindow) {
  auto primary = mac.screens().attach(Rect{0, 0, 1000, 800});
  auto right = mac.screens().attach(Rect{1000, 0, 1000, 800});
  (void)primary;
  auto desk =
      loadText(R"({"apps": [{"bundle": "a.b", "windows": [{"id": "w", "frame": [750, 100, 600, 300]}]}],
                           "frontmost": "a.b"})");
  EXPECT_EQ(ContextCollector::focusedWindowScreen()->id, right);
  mac.accessibility().setAttribute(desk.pid("a.b"), desk.element("w"), "AXPosition",
                                   platform::Point{5000, 0});
  mac.screens().moveMouse(platform::Point{10, 10});
  EXPECT_EQ(ContextCollector::focusedWindowScreen()->id, primary);
}

TEST_F(AXAccessTest, VisibleTextFilterAndJoin) {
  EXPECT_FALSE(ContextCollector::isUsefulVisibleText("OK", "AXStaticText", ""));
  EXPECT_FALSE(ContextCollector::isUsefulVisibleText("Ok", "AXButton", ""));
  std::string long2000(2000, 'x');
  EXPECT_TRUE(ContextCollector::isUsefulVisibleText(long2000, "AXStaticText", long2000));
  EXPECT_FALSE(ContextCollector::isUsefulVisibleText("abcd", "AXTextField", ""));
  EXPECT_TRUE(ContextCollector::isUsefulVisibleText("abcde", "AXTextField", ""));
  EXPECT_FALSE(ContextCollector::isUsefulVisibleText("——！", "AXStaticText", ""));
  EXPECT_FALSE(ContextCollector::isUsefulVisibleText("标题", "AXStaticText", "标题"));
  EXPECT_EQ(ContextCollector::joinDistinctTexts({"The quick fox", "QUICK", "The quick fox"}),
            "The quick fox\nThe quick fox");
  EXPECT_EQ(ContextCollector::compactTextKey(" A b\tC\n"), "abc");
}

}  // namespace
}  // namespace tavik
