// The write check over a field that does not say where its selection is (no "AXSelectedTextRange"): the turn
// reads the field as the context collector does, the user acts while it processes, and the check right before
// the Command-V decides. Only the selected text and the field's value can be read there, so a selection the
// turn read is confirmed only where the field still holds the value read then and its selected text (blanks
// and all) stands there once: anything else might be another selection than the one the user chose.
#include <functional>

#include "context/write_guard.h"
#include "context_fixture.h"

namespace tavik {
namespace {

constexpr std::string_view kDesk = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [
    {"bundle": "com.apple.TextEdit", "name": "TextEdit", "windows": [{"frame": [0, 0, 800, 600], "children": [
      {"id": "doc", "role": "AXTextArea", "field": "plain", "value": "", "selectedRange": [0, 0],
       "unsupported": ["AXSelectedTextRange"], "frame": [10, 10, 700, 500]}]}], "focus": "doc"}],
  "frontmost": "com.apple.TextEdit"})";

class RangelessWriteGuardTest : public testing::ContextTest {
 protected:
  void SetUp() override { desk = loadText(kDesk); }
  int32_t pid() { return desk.pid("com.apple.TextEdit"); }
  void show(const std::string& value, platform::TextRange selection) {
    mac.accessibility().setAttribute(pid(), desk.element("doc"), "AXValue", value);
    mac.accessibility().setAttribute(pid(), desk.element("doc"), "AXSelectedTextRange", selection);
  }
  sim::DesktopHandles desk;
};

TEST_F(RangelessWriteGuardTest, ASelectionIsConfirmedOnlyWhereTheFieldStillPlacesIt) {
  const std::string kPlans = "甲方案需要修改。乙方案保持不变。";
  const std::string kTwice = "甲方案需要修改。甲方案保持不变。";
  const std::string kBlanks = "甲方案需要修改。  乙方案保持不变。";
  struct Case {
    const char* name;
    std::string value;                // what the field shows when the turn reads it
    platform::TextRange selection;    // and its selection then
    std::function<void()> whileBusy;  // what the user does before the Command-V
    WriteResult result;
  };
  auto select = [&](platform::TextRange range) {
    return [&, range] {
      mac.accessibility().setAttribute(pid(), desk.element("doc"), "AXSelectedTextRange", range);
    };
  };
  auto rewrite = [&](std::string value, platform::TextRange range) {
    return [&, value, range] { show(value, range); };
  };
  const std::vector<Case> cases = {
      {"the selection it read, left alone", kPlans, {0, 3}, [] {}, WriteResult::written},
      {"another text selected", kPlans, {0, 3}, select({8, 3}), WriteResult::selectionChanged},
      {"the same text selected at its other place",
       kTwice,
       {0, 3},
       select({8, 3}),
       WriteResult::selectionChanged},
      {"a text that stands twice, left alone: which one is unknown",
       kTwice,
       {0, 3},
       [] {},
       WriteResult::selectionChanged},
      {"blanks it read, left alone", kBlanks, {8, 2}, [] {}, WriteResult::written},
      {"blanks it read, the caret put elsewhere", kBlanks, {8, 2}, select({3, 0}), WriteResult::written},
      {"the field rewritten so the same text stands elsewhere, selected there",
       kPlans,
       {0, 3},
       rewrite("丁方案需要修改。甲方案保持不变。", {8, 3}),
       WriteResult::selectionChanged},
      {"the field changed beside the selection",
       kPlans,
       {0, 3},
       rewrite(kPlans + "补充", {0, 3}),
       WriteResult::selectionChanged},
      {"a caret it read, the field typed into",
       kPlans,
       {16, 0},
       rewrite(kPlans + "补充", {18, 0}),
       WriteResult::written},
      {"a caret it read, blanks selected since",
       kBlanks,
       {18, 0},
       select({8, 2}),
       WriteResult::selectionChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.value, c.selection);
    const InputContext read = collectFront(true);
    ASSERT_FALSE(read.selectedRange.has_value()) << "the field gives no range";
    const WriteGuard guard = WriteGuard::atCaret(read, std::nullopt);
    c.whileBusy();
    EXPECT_EQ(guard.check(), c.result);
  }
}

}  // namespace
}  // namespace tavik
