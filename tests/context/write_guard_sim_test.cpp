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
       "unsupported": ["AXSelectedTextRange"], "frame": [10, 10, 700, 500]},
      {"id": "bare", "role": "AXTextArea", "field": "plain", "value": "", "selectedRange": [0, 0],
       "unsupported": ["AXSelectedTextRange", "AXValue"], "frame": [10, 520, 700, 60]}]}], "focus": "doc"}],
  "frontmost": "com.apple.TextEdit"})";

class RangelessWriteGuardTest : public testing::ContextTest {
 protected:
  void SetUp() override { desk = loadText(kDesk); }
  int32_t pid() { return desk.pid("com.apple.TextEdit"); }
  void show(const std::string& value, platform::TextRange selection, const char* id = "doc") {
    mac.accessibility().setAttribute(pid(), desk.element(id), "AXValue", value);
    mac.accessibility().setAttribute(pid(), desk.element(id), "AXSelectedTextRange", selection);
  }
  sim::DesktopHandles desk;
};

TEST_F(RangelessWriteGuardTest, ASelectionIsConfirmedOnlyWhereTheFieldStillPlacesIt) {
  const std::string kPlans = "甲方案需要修改。乙方案保持不变。";
  const std::string kTwice = "甲方案需要修改。甲方案保持不变。";
  const std::string kBlanks = "甲方案需要修改。  乙方案保持不变。";
  const std::string kEmoji = "👍🏽好的，收到👨‍👩‍👧。";
  const std::string kAccents = "cafe\u0301 caf\u00e9";
  const std::string kCrlf = "第一行\r\n第二行\r\n";
  std::string kLong = "甲方案";
  for (int i = 0; i < 3000; ++i) kLong += "这一段只是正文的填充。";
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
      // Texts whose bytes are not their characters: a selection is confirmed as the very text read, never
      // as one that reads alike.
      {"an emoji sequence selected, left alone", kEmoji, {9, 8}, [] {}, WriteResult::written},
      {"one person of an emoji sequence, left alone", kEmoji, {12, 2}, [] {}, WriteResult::written},
      {"the composed twin of a decomposed selection selected since",
       kAccents,
       {0, 5},
       select({6, 4}),
       WriteResult::selectionChanged},
      {"a decomposed selection, left alone", kAccents, {0, 5}, [] {}, WriteResult::written},
      {"a line break that stands twice, left alone", kCrlf, {3, 2}, [] {}, WriteResult::selectionChanged},
      {"a line break that stands once, left alone", kCrlf.substr(0, 11), {3, 2}, [] {}, WriteResult::written},
      {"the whole value selected, left alone", kPlans, {0, 16}, [] {}, WriteResult::written},
      {"the whole value selected, typed after",
       kPlans,
       {0, 16},
       rewrite(kPlans + "补充", {0, 16}),
       WriteResult::selectionChanged},
      // A long document is read whole: a second place far beyond any window of context counts, and so does a
      // change there.
      {"a long document, the selection left alone", kLong, {0, 3}, [] {}, WriteResult::written},
      {"a long document where the text stands again at its end",
       kLong + "甲方案",
       {0, 3},
       [] {},
       WriteResult::selectionChanged},
      {"a long document changed at its end",
       kLong,
       {0, 3},
       rewrite(kLong + "。", {0, 3}),
       WriteResult::selectionChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.value, c.selection);
    const InputContext read = collectFront(true);
    ASSERT_FALSE(read.selectedRange.has_value()) << "the field gives no range";
    const WriteGuard guard = WriteGuard::atCaret(read, std::nullopt);
    c.whileBusy();
    std::optional<platform::TextRange> placed;
    EXPECT_EQ(guard.check(std::nullopt, nullptr, &placed), c.result);
    // A selection it confirms is one it places: the paste goes there, and the paste check looks there after.
    const platform::TextRange now = *mac.accessibility().fieldSelection(pid(), desk.element("doc"));
    if (c.result == WriteResult::written && now.length > 0) {
      EXPECT_TRUE(placed && *placed == now) << (placed ? placed->location : -1);
    } else {
      EXPECT_FALSE(placed.has_value());
    }
  }
}

// A field that gives neither its selection's range nor its value: only its selected text can be read, which
// tells nothing of where the selection stands. A caret the turn read takes the text; a selection, even the one
// it read, cannot be confirmed.
TEST_F(RangelessWriteGuardTest, WithoutAValueOnlyACaretIsWrittenAt) {
  const std::string kPlans = "甲方案需要修改。乙方案保持不变。";
  struct Case {
    const char* name;
    platform::TextRange read, now;
    WriteResult result;
  };
  mac.accessibility().focus(pid(), desk.element("bare"));
  for (const Case& c :
       {Case{"a caret, left alone", {16, 0}, {16, 0}, WriteResult::written},
        Case{"a caret, moved", {16, 0}, {3, 0}, WriteResult::written},
        Case{"a caret, a text selected since", {16, 0}, {8, 3}, WriteResult::selectionChanged},
        Case{"a selection, left alone", {0, 3}, {0, 3}, WriteResult::selectionChanged},
        Case{"the whole value selected, left alone", {0, 16}, {0, 16}, WriteResult::selectionChanged}}) {
    SCOPED_TRACE(c.name);
    show(kPlans, c.read, "bare");
    const InputContext read = collectFront(true);
    ASSERT_FALSE(read.selectedRange.has_value());
    // What the turn keeps of it: the selected text alone, its value unread.
    ASSERT_EQ(read.unplacedSelection.has_value(), c.read.length > 0);
    if (read.unplacedSelection) {
      EXPECT_FALSE(read.unplacedSelection->value.has_value());
    }
    const WriteGuard guard = WriteGuard::atCaret(read, std::nullopt);
    show(kPlans, c.now, "bare");
    EXPECT_EQ(guard.check(), c.result);
  }
}

}  // namespace
}  // namespace tavik
