// The visible-text walk and its limits, the Codex header probes, and the reading order (a stable insertion
// sort: the row-tolerant order chains, so it is not a strict weak ordering).
#include "context_fixture.h"

namespace tavik {
namespace {

using platform::Rect;

class VisibleTextTest : public testing::ContextTest {};

// A chain of groups `depth` deep, with a static text at every level.
std::string deepTree(int depth) {
  std::string tree = R"({"role": "AXStaticText", "value": "level )" + std::to_string(depth) + R"("})";
  for (int level = depth - 1; level >= 1; --level) {
    tree = R"({"role": "AXGroup", "title": "level )" + std::to_string(level) + R"(", "children": [)" + tree +
           "]}";
  }
  return tree;
}

TEST_F(VisibleTextTest, TheWalkStopsBelowDepthNine) {
  auto desk = loadText(R"({"apps": [{"bundle": "a.b", "windows": [{"id": "w", "title": "T", "children": [)" +
                       deepTree(12) + "]}]}]}");
  ContextCollector::VisibleTextWalk walk;
  ContextCollector::collectVisibleTexts(desk.axElement("w"), 0, walk, "T", "", "");
  ASSERT_EQ(walk.pieces.size(), 9u);
  EXPECT_EQ(walk.pieces.back(), "level 9");
}

TEST_F(VisibleTextTest, OwnTextsTitlesAndRepeatsAreLeftOut) {
  auto desk = loadText(R"({"apps": [{"bundle": "a.b", "windows": [{"id": "w", "title": "窗口", "children": [
      {"role": "AXStaticText", "value": "窗口"},
      {"role": "AXTextArea", "value": "Field  Text"},
      {"role": "AXStaticText", "value": "selected words"},
      {"role": "AXStaticText", "title": "同一个标签", "description": "同一个标签"},
      {"role": "AXButton", "title": "按钮不读"},
      {"role": "AXGroup", "subrole": "AXTextGroup", "title": "子角色带 Text"}]}]}]})");
  ContextCollector::VisibleTextWalk walk;
  ContextCollector::collectVisibleTexts(desk.axElement("w"), 0, walk, "窗口",
                                        ContextCollector::compactTextKey("field text"),
                                        ContextCollector::compactTextKey("Selected Words"));
  EXPECT_EQ(walk.pieces, (std::vector<std::string>{"同一个标签", "子角色带 Text"}));
}

TEST_F(VisibleTextTest, TheWalkCountsAtMost700Elements) {
  std::string children;
  for (int i = 0; i < 800; ++i) {
    children += (i ? "," : "") + std::string(R"({"role": "AXRow", "children": [{"role": "AXCell"}]})");
  }
  auto desk =
      loadText(R"({"apps": [{"bundle": "a.b", "windows": [{"id": "w", "children": [)" + children + "]}]}]}");
  ContextCollector::VisibleTextWalk walk;
  ContextCollector::collectVisibleTexts(desk.axElement("w"), 0, walk, "", "", "");
  EXPECT_EQ(walk.visited, 700);
}

TEST_F(VisibleTextTest, HeaderProbesFindTheThreadTitle) {
  auto desk = load("codex.json");
  const Rect window{0, 0, 1200, 800};
  EXPECT_EQ(ContextCollector::codexHeaderTitle(window, desk.axElement("window"), "Codex"),
            "修复登录页的崩溃");
  auto app = platform::AXElement::application(desk.pid("com.openai.codex"));
  EXPECT_EQ(ContextCollector::codexHeaderTitleByHitTest(window, app, "Codex"), "修复登录页的崩溃");
  // Narrower than 460 points: no hit test, the window title.
  EXPECT_EQ(ContextCollector::codexHeaderTitleByHitTest(Rect{0, 0, 459, 800}, app, " Codex "), "Codex");
  // Only noise and excluded titles in the band: the window title.
  mac.accessibility().setAttribute(desk.pid("com.openai.codex"), desk.element("thread"), "AXValue",
                                   std::string("New Chat"));
  EXPECT_EQ(ContextCollector::codexHeaderTitle(window, desk.axElement("window"), "Codex"), "Codex");
  EXPECT_TRUE(ContextCollector::isCodexHeaderNoise("9:05"));
  EXPECT_FALSE(ContextCollector::isCodexHeaderNoise("9:05 会议"));
  EXPECT_TRUE(ContextCollector::isCodexHeaderNoise("打开 Context-Debug 面板"));
}

TEST_F(VisibleTextTest, LabelTextJoinsDistinctAttributes) {
  auto desk = loadText(R"({"apps": [{"bundle": "a.b", "windows": [{"children": [
      {"id": "same", "role": "AXStaticText", "title": "词", "description": "词"},
      {"id": "two", "role": "AXStaticText", "title": "标题", "value": "值\r行"}]}]}]})");
  EXPECT_EQ(ContextCollector::elementSummaryText(desk.axElement("same")), "词");
  EXPECT_EQ(ContextCollector::elementSummaryText(desk.axElement("two")), "标题 | 值\n行");
}

TEST_F(VisibleTextTest, ReadingOrderIsAStableInsertionSortWithTheRowTolerance) {
  using Item = std::pair<std::string, Rect>;
  auto sorted = [](std::vector<Item> items, double tolerance) {
    ContextCollector::sortReadingOrder(items, tolerance, [](const Item& i) { return i.second; });
    std::string order;
    for (const Item& i : items) order += i.first;
    return order;
  };
  // 5 pt apart: one row, left to right; 10 pt apart: the upper first.
  EXPECT_EQ(sorted({{"b", {200, 5, 10, 10}}, {"a", {100, 0, 10, 10}}}, 8), "ab");
  EXPECT_EQ(sorted({{"b", {100, 10, 10, 10}}, {"a", {200, 0, 10, 10}}}, 8), "ab");
  // A chain of rows (0, 5, 10): the result is the insertion sort's, deterministic and stable for ties.
  EXPECT_EQ(sorted({{"c", {50, 10, 10, 10}}, {"b", {300, 5, 10, 10}}, {"a", {100, 0, 10, 10}}}, 8), "acb");
  EXPECT_EQ(sorted({{"x", {0, 0, 10, 10}}, {"y", {0, 0, 10, 10}}}, 6), "xy");
  // Many chained items never break the sort (std::sort with this order would be undefined).
  std::vector<Item> chain;
  for (int i = 0; i < 200; ++i)
    chain.push_back({std::to_string(i % 10), Rect{double((i * 37) % 500), double(i * 5 % 97), 1, 1}});
  EXPECT_EQ(sorted(chain, 8).size(), 200u);
}

}  // namespace
}  // namespace tavik
