// Delivering a turn's text: the click point before a paste into a chat or assistant input, the click landing
// in the field on every screen arrangement, a chat input without a readable field, and a paste completion
// that arrives after the next turn has started.
#include <gtest/gtest.h>

#include <ostream>

#include "app/turn_result_fixture.h"
#include "base/text.h"
#include "context/own_text_view_access.h"

namespace tavik {
namespace {

using platform::Point;
using platform::Rect;

class TurnResultInsertTest : public testing::TurnResultTest {};

TEST_F(TurnResultInsertTest, ClickPointBeforeAPasteIntoAChatOrAssistant) {
  load(R"({"screens": [{"frame": [0, 0, 1440, 900], "visibleFrame": [0, 0, 1440, 875]}]})");
  struct Case {
    const char* name;
    std::string reason;
    InputContext context;
    bool targetScreen;
    std::optional<Point> point;
    std::string source;  // the metrics' point source ("" when none is written)
  };
  auto context = [](std::optional<Rect> caret, std::optional<Rect> focused, bool settable) {
    InputContext c;
    c.caretFrame = caret;
    c.focusedFrame = focused;
    c.focusedValueSettable = settable;
    return c;
  };
  const Case cases[] = {
      {"caret", "wechat-chat", context(Rect{500, 100, 2, 18}, std::nullopt, false), false, Point{503, 109},
       "caret"},
      {"wide caret", "wechat-chat", context(Rect{500, 100, 30, 18}, std::nullopt, false), false, std::nullopt,
       ""},
      {"chat without anchor", "work-chat", context(std::nullopt, std::nullopt, false), false, std::nullopt,
       "optimistic-no-precise-anchor"},
      {"assistant frame", "claude-ai-chat", context(std::nullopt, Rect{0, 100, 1000, 300}, true), false,
       Point{500, 168}, "focused-frame-bottom"},
      {"tall assistant frame", "claude-ai-chat", context(std::nullopt, Rect{0, 100, 1000, 1000}, true), false,
       Point{500, 196}, "focused-frame-bottom"},
      {"assistant screen", "claude-ai-chat", context(std::nullopt, std::nullopt, true), true,
       Point{720, 91.875}, "target-screen-bottom"},
      {"small assistant frame", "claude-ai-chat", context(std::nullopt, Rect{0, 100, 400, 300}, true), false,
       std::nullopt, ""},
      {"assistant prompt", "claude-ai-chat", context(std::nullopt, Rect{0, 100, 1000, 300}, false), false,
       std::nullopt, ""},
      {"codex", "codex-ai-chat", context(std::nullopt, Rect{0, 100, 1000, 300}, true), false, std::nullopt,
       ""},
      {"text field", "focused-text-role", context(Rect{500, 100, 2, 18}, std::nullopt, true), false,
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    beginTurn(RecordingMode::dictation(), InputContext::empty());
    state.currentTargetScreen =
        c.targetScreen ? platform::screens().front() : std::optional<platform::Screen>();
    const std::optional<Point> point = result->pasteFocusPoint(c.context, c.reason);
    ASSERT_EQ(point.has_value(), c.point.has_value());
    if (point) {
      EXPECT_DOUBLE_EQ(point->x, c.point->x);
      EXPECT_DOUBLE_EQ(point->y, c.point->y);
      EXPECT_EQ(*state.currentMetrics->value("pasteFocusPoint"),
                AnyValue(std::to_string(static_cast<int64_t>(c.point->x)) + "," +
                         std::to_string(static_cast<int64_t>(c.point->y))));
    }
    const std::optional<AnyValue> source = state.currentMetrics->value("pasteFocusPointSource");
    EXPECT_EQ(source ? *source->textValue() : "", c.source);
  }
}

struct Arrangement {
  const char* name;
  Rect second;  // screen coordinates, origin at the primary screen's bottom left; empty: one screen
};

void PrintTo(const Arrangement& arrangement, std::ostream* out) {
  *out << arrangement.name;
}

class TurnResultScreensTest : public testing::TurnResultTest,
                              public ::testing::WithParamInterface<Arrangement> {};

// A chat window on a second screen; the user clicked into the search box after the recording, and the click
// before the paste puts the focus back into the chat input, wherever the second screen lies.
TEST_P(TurnResultScreensTest, TheClickLandsInTheChatInput) {
  const Rect second = GetParam().second;
  const bool secondScreen = second.width > 0;
  // The window's frames in Accessibility coordinates (origin at the primary screen's top left, y downwards).
  const Rect area = secondScreen ? second : Rect{0, 0, 1440, 900};
  const double top = 900 - area.maxY();
  auto frame = [&](double x, double y, double w, double h) {
    return "[" + std::to_string(area.x + x) + ", " + std::to_string(top + y) + ", " + std::to_string(w) +
           ", " + std::to_string(h) + "]";
  };
  std::string screens = R"([{"frame": [0, 0, 1440, 900]})";
  if (secondScreen) {
    screens += ", {\"frame\": [" + std::to_string(second.x) + ", " + std::to_string(second.y) + ", " +
               std::to_string(second.width) + ", " + std::to_string(second.height) + "]}";
  }
  screens += "]";
  const std::string desktop = R"({"screens": )" + screens +
                              R"(, "apps": [{"bundle": "com.tencent.xinWeChat", "name": "微信", "windows": [
      {"id": "window", "title": "微信", "frame": )" +
                              frame(50, 50, 1000, 700) + R"(, "children": [
        {"id": "search", "role": "AXTextField", "field": "plain", "title": "搜索", "frame": )" +
                              frame(60, 60, 200, 30) + R"(},
        {"id": "input", "role": "AXTextArea", "field": "chat", "frame": )" +
                              frame(350, 550, 700, 140) + R"(, "value": "", "selectedRange": [0, 0]}]}],
      "focus": "input"}], "frontmost": "com.tencent.xinWeChat"})";
  const sim::DesktopHandles desk = load(desktop);
  const InputContext context = collectFront();
  ASSERT_TRUE(context.caretFrame.has_value());
  mac.accessibility().focus(desk.pid("com.tencent.xinWeChat"), desk.element("search"));

  beginTurn(RecordingMode::dictation(), context);
  const std::optional<Point> point = result->pasteFocusPoint(context, "wechat-chat");
  ASSERT_TRUE(point.has_value());
  inserter->paste("晚上七点见", "com.tencent.xinWeChat", point);
  mac.clock().runFor(1);
  EXPECT_EQ(field(desk, "com.tencent.xinWeChat", "input"), "晚上七点见");
  EXPECT_EQ(field(desk, "com.tencent.xinWeChat", "search"), "");
}

INSTANTIATE_TEST_SUITE_P(Arrangements, TurnResultScreensTest,
                         ::testing::Values(Arrangement{"primaryOnly", Rect{0, 0, 0, 0}},
                                           Arrangement{"above", Rect{0, 900, 1920, 1080}},
                                           Arrangement{"below", Rect{-200, -1080, 1920, 1080}},
                                           Arrangement{"rightTaller", Rect{1440, -300, 1920, 1200}}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr std::string_view kChatWithoutField = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [{"bundle": "com.tencent.xinWeChat", "name": "微信", "windows": [{"id": "window", "frame": [100, 50, 1000, 700],
    "children": [{"id": "input", "role": "AXGroup", "field": "chat", "settable": [], "bounds": "none",
                  "frame": [400, 600, 700, 140]}]}], "focus": "input"}],
  "frontmost": "com.tencent.xinWeChat"})";

TEST_F(TurnResultInsertTest, AChatInputWithoutAReadableFieldIsPastedOptimistically) {
  const sim::DesktopHandles desk = load(kChatWithoutField);
  beginTurn(RecordingMode::dictation());
  ASSERT_EQ(state.currentContext.pasteTargetReason(), "wechat-chat");
  stopAndRun("好的收到");

  EXPECT_EQ(field(desk, "com.tencent.xinWeChat", "input"), "好的收到");
  EXPECT_EQ(lastValues("paste_target_decided").value("optimisticFallback", false), true);
  EXPECT_EQ(lastValues("paste_focus_point_skipped").value("source", ""), "optimistic-no-precise-anchor");
  EXPECT_EQ(lastValues("paste_done").value("insertMethod", ""), "paste-at-cursor-target-activate");
  EXPECT_EQ(history().front().status, "paste-unverified");
  const json::Json record = turnRecords().back();
  EXPECT_EQ(status(record), "paste-unverified");
  EXPECT_EQ(record.value("values", json::Json::object()).value("pasteDeliveryConfidence", ""),
            "optimistic-fallback");
}

constexpr std::string_view kEditor = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [{"bundle": "com.apple.TextEdit", "name": "TextEdit", "windows": [{"id": "window", "title": "纪要",
    "frame": [100, 100, 800, 600], "children": [
      {"id": "doc", "role": "AXTextArea", "field": "plain", "frame": [120, 160, 760, 500], "value": ""}]}],
    "focus": "doc"}],
  "frontmost": "com.apple.TextEdit"})";

// The paste of turn A completes after turn B has started (the stop clears processing before the paste, so
// the user may start again at once): A finishes its own metrics and history record and leaves B's alone.
TEST_F(TurnResultInsertTest, APasteCompletionOfAnOlderTurnLeavesTheNewerTurnAlone) {
  const sim::DesktopHandles desk = load(kEditor);
  beginTurn(RecordingMode::dictation());
  const std::shared_ptr<TurnMetrics> first = state.currentMetrics;
  stop("第一句话");
  for (int step = 0; step < 300 && state.isProcessing; ++step) mac.clock().runFor(0.01);
  ASSERT_FALSE(state.isProcessing);  // the paste is in flight
  ASSERT_FALSE(first->isFinished());

  beginTurn(RecordingMode::quickAsk());
  const std::shared_ptr<TurnMetrics> second = state.currentMetrics;
  state.explicitEditStartContext = InputContext::empty();
  mac.clock().runFor(3);

  EXPECT_EQ(field(desk, "com.apple.TextEdit", "doc"), "第一句话");
  EXPECT_EQ(state.currentMetrics, second);
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::quickAsk());
  EXPECT_TRUE(state.explicitEditStartContext.has_value());
  EXPECT_FALSE(second->marks().contains("pasteDone"));
  EXPECT_FALSE(second->value("insertMethod").has_value());
  EXPECT_FALSE(second->isFinished());
  EXPECT_TRUE(prewarms.empty());
  EXPECT_EQ(turnsEnded, 0);

  EXPECT_TRUE(first->marks().contains("pasteDone"));
  EXPECT_EQ(events("paste_done").back().value("turnID", ""), first->id);
  const json::Json record = turnRecords().back();
  EXPECT_EQ(record.value("id", ""), first->id);
  EXPECT_EQ(status(record), "pasted");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].id, first->id);
  EXPECT_GT(history()[0].stopToPasteMs, 0);
}

// The onboarding panel's practice field of our own application.
class PracticeField : public OwnTextView {
 public:
  bool isInWindow() const override { return true; }
  bool isWindowVisible() const override { return true; }
  bool isApplicationActive() const override { return true; }
  bool isWindowKey() const override { return true; }
  bool isFirstResponder() const override { return true; }
  std::string string() const override { return value; }
  Utf16Range selectedRange() const override { return {text::utf16Length(value), 0}; }
  void makeFirstResponder() override {}
  void insertText(const std::string& inserted, Utf16Range range) override {
    const std::u16string units = text::toUTF16(value);
    value = text::fromUTF16(units.substr(0, range.location)) + inserted +
            text::fromUTF16(units.substr(range.location + range.length));
  }
  void scrollRangeToVisible(Utf16Range) override {}
  std::string value = "练习";
};

TEST_F(TurnResultInsertTest, ThePracticeFieldTakesTheTextDirectly) {
  load(kEditor);
  auto practice = std::make_shared<PracticeField>();
  setActivePracticeTextView(practice);
  struct Case {
    RecordingMode mode;
    std::string spoken, inField, doneEvent;
  };
  const Case cases[] = {
      {RecordingMode::dictation(), "第一句", "练习第一句", "onboarding_practice_insert_done"},
      {RecordingMode::quickAsk(), "北京明天天气怎么样", "关于「北京明天天气怎么样」：这是替身服务的回答。",
       "quick_ask_onboarding_practice_insert_done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.taskName());
    beginTurn(c.mode);
    mac.clock().runFor(0.5);
    stopAndRun(c.spoken);
    EXPECT_EQ(practice->value, c.inField);
    EXPECT_EQ(events(c.doneEvent).size(), 1u);
    EXPECT_EQ(history().front().status, "pasted");
    EXPECT_GT(history().front().totalMs, 0);
    EXPECT_EQ(status(turnRecords().back()), "pasted");
  }
  EXPECT_TRUE(events("paste_done").empty());  // no paste, no verification, no edit observation
  EXPECT_EQ(views.calls.back(), "qa-hide");
  setActivePracticeTextView({});
}

}  // namespace
}  // namespace tavik
