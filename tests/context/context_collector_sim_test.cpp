// `ContextCollector::collect` on fixture desktops: the field split at the caret, the deep scan and its
// scores, hung applications, the window walk, the browser probe, the plain-log line and the debug journal.
#include "context_fixture.h"

#include "base/text.h"

namespace tavik {
namespace {

using platform::TextRange;

class CollectTest : public testing::ContextTest {};

TEST_F(CollectTest, PlainEditorSplitsTheFieldAtTheCaret) {
  load("editor.json");
  InputContext c = collectFront();
  EXPECT_EQ(c.appName, "TextEdit");
  EXPECT_EQ(c.windowTitle, "会议纪要");
  EXPECT_EQ(c.focusedRole, "AXTextArea");
  EXPECT_TRUE(c.focusedValueSettable);
  EXPECT_EQ(c.textBeforeCursor, "a");
  EXPECT_EQ(c.textAfterCursor, "bc");
  EXPECT_EQ(c.source, "accessibility");
  EXPECT_EQ(c.visibleText, "已保存到 文稿 文件夹");  // "Close" is chrome, the field's own text is left out
  ASSERT_TRUE(c.focusedFrame);
  EXPECT_EQ(*c.focusedFrame, (platform::Rect{120, 900 - 160 - 500, 760, 500}));
  ASSERT_TRUE(c.caretFrame);
  EXPECT_EQ(c.caretFrame->x, 132);  // 120 + 4 + one 8 pt character
  EXPECT_EQ(c.browserURL, "");
  EXPECT_NE(plainLog().find("context collected app=TextEdit scene=general role=AXTextArea settable=true "
                            "webEditable=false pasteReason=focused-text-role source=accessibility chars=18 "
                            "beforeChars=1 visibleChars=11"),
            std::string::npos)
      << plainLog();
  // Nothing is cached: the same state collects the same record.
  EXPECT_EQ(collectFront(), c);
}

TEST_F(CollectTest, WindowedSplitKeeps900UnitsAndNeverHalfASurrogatePair) {
  std::string text = std::string(1000, 'a') + "|" + std::string(5, 'b');
  auto [before, after] = ContextCollector::windowedTextAroundCaret(text, TextRange{1000, 0});
  EXPECT_EQ(before, std::string(900, 'a'));
  EXPECT_EQ(after, "|bbbbb");
  auto [whole, none] = ContextCollector::windowedTextAroundCaret("abc", std::nullopt);
  EXPECT_EQ(whole, "abc");
  EXPECT_EQ(none, "");
  // The 900-unit window starts inside an emoji: the whole emoji is kept, not half of it.
  std::string emoji = "x😀" + std::string(899, 'y');
  auto [kept, rest] = ContextCollector::windowedTextAroundCaret(emoji, TextRange{902, 0});
  EXPECT_TRUE(text::isValidUTF8(kept));
  EXPECT_EQ(kept, "😀" + std::string(899, 'y'));
  // Nor half of a longer character: a flag (two pairs), a letter and its mark, at either edge.
  std::string flag = "x🇨🇳" + std::string(898, 'y');
  EXPECT_EQ(ContextCollector::windowedTextAroundCaret(flag, TextRange{903, 0}).first,
            "🇨🇳" + std::string(898, 'y'));
  std::string mark = "|" + std::string(899, 'y') + "e\u0301z";
  EXPECT_EQ(ContextCollector::windowedTextAroundCaret(mark, TextRange{1, 0}).second,
            std::string(899, 'y') + "e\u0301");
}

TEST_F(CollectTest, DeepScanTextGoesBeforeTheCaretForListsAndMiddleCarets) {
  auto list = ContextCollector::textAroundCaret("1. 买菜\n2. 做饭", TextRange{5, 0});
  EXPECT_EQ(list, (std::pair<std::string, std::string>{"1. 买菜\n2. 做饭", ""}));
  auto middle = ContextCollector::textAroundCaret("abcdefghij", TextRange{5, 0});
  EXPECT_EQ(middle, (std::pair<std::string, std::string>{"abcdefghij", ""}));
  auto early = ContextCollector::textAroundCaret("abcdefghij", TextRange{1, 0});
  EXPECT_EQ(early, (std::pair<std::string, std::string>{"a", "bcdefghij"}));
  EXPECT_EQ(ContextCollector::textAroundCaret("abc", std::nullopt).first, "abc");
}

// The scores of the worked cases: a settable text area with a range and 20 characters; a 200-character
// static text read from its value, and the same read from its title.
TEST_F(CollectTest, DeepScanScores) {
  const std::string twenty = "明天下午三点在三楼会议室开会请准时参加";  // 19 + one more below
  const std::string two00 = std::string(200, 'z');
  struct Case {
    std::string element;
    bool focusIt;
    int64_t score;
  } cases[] = {
      {R"({"id": "t", "role": "AXTextArea", "field": "plain", "value": ")" + twenty +
           R"(！", "selectedRange": [0, 0]})",
       false, 294},
      {R"({"id": "t", "role": "AXTextArea", "field": "plain", "value": ")" + twenty +
           R"(！", "selectedRange": [0, 0]})",
       true, 384},
      {R"({"id": "t", "role": "AXStaticText", "value": ")" + two00 + R"("})", false, 268},
      {R"({"id": "t", "role": "AXStaticText", "title": ")" + two00 + R"("})", false, 52},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string bundle = "a.case" + std::to_string(index++);
    auto desk =
        loadText(R"({"apps": [{"bundle": ")" + bundle + R"(", "windows": [{"id": "w)" + bundle +
                 R"(", "children": [)" + c.element + "]}]" + (c.focusIt ? R"(, "focus": "t")" : "") + "}]}");
    auto app = platform::AXElement::application(desk.pid(bundle));
    std::optional<platform::AXElement> focused;
    if (c.focusIt) focused = desk.axElement("t");
    auto scan = ContextCollector::focusedTextDeepScan(focused, desk.axElement("w" + bundle), app, "");
    ASSERT_TRUE(scan) << c.element;
    EXPECT_EQ(scan->score, c.score) << c.element;
  }
}

TEST_F(CollectTest, ChatWindowWithAnEmptyInputUsesTheDeepScan) {
  auto desk = load("wechat.json");
  InputContext c = collectFront();
  EXPECT_EQ(c.source, "accessibility+focused-text-deep-scan");
  EXPECT_EQ(c.textBeforeCursor, "周五的聚餐改到晚上七点");
  EXPECT_EQ(c.pasteTargetReason(), "focused-text-role");
  auto used = events("context_focused_text_deep_scan_used");
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0]["score"], 90 + 11);  // eleven characters: no bonus for more than 12
  EXPECT_EQ(used[0]["app"], "微信");
  // While recording the deep scan and the visible text are skipped.
  InputContext recording = collectFront(true);
  EXPECT_EQ(recording.source, "accessibility");
  EXPECT_EQ(recording.visibleText, "");
}

TEST_F(CollectTest, AHungApplicationIsBoundedByTheTimeOuts) {
  auto desk = load("editor.json");
  mac.accessibility().setHung(desk.pid("com.apple.TextEdit"), true);
  const double before = mac.clock().elapsed();
  InputContext c = collectFront();
  const double spent = mac.clock().elapsed() - before;
  EXPECT_EQ(c.appName, "TextEdit");
  EXPECT_EQ(c.source, "accessibility");
  EXPECT_EQ(c.focusedRole, "");
  EXPECT_FALSE(c.focusedFrame);
  EXPECT_FALSE(c.caretFrame);
  // Focused element, focused and main window, the windows list, the visible-text root: a handful of
  // messages at 0.08 s each, never more.
  EXPECT_GT(spent, 0.3);
  EXPECT_LT(spent, 1.0);
}

TEST_F(CollectTest, TheWindowIsFoundByWalkingUpFromTheFocusedElement) {
  auto desk =
      loadText(R"({"apps": [{"bundle": "a.b", "name": "B", "unsupported": ["AXFocusedWindow", "AXMainWindow"],
    "windows": [{"id": "w", "title": "窗口标题", "frame": [0, 0, 400, 300], "children": [
      {"role": "AXGroup", "children": [{"id": "f", "role": "AXTextField", "field": "plain", "value": "hi"}]}]}],
    "focus": "f"}], "frontmost": "a.b"})");
  EXPECT_EQ(collectFront().windowTitle, "窗口标题");
}

TEST_F(CollectTest, BrowsersAnswerTheTabProbe) {
  load("browser.json");
  InputContext c = collectFront();
  EXPECT_EQ(c.browserURL, "https://docs.qq.com/doc/DWEEK");
  EXPECT_EQ(c.browserTitle, "周报 - 腾讯文档");
  EXPECT_TRUE(c.browserEditableFocused);
  EXPECT_EQ(c.pasteTargetReason(), "browser-dom-editable");
  ASSERT_EQ(mac.scripting().runs().size(), 1u);
  EXPECT_EQ(mac.scripting().runs()[0].source, *ContextCollector::browserProbeScript("com.google.Chrome"));
}

TEST_F(CollectTest, BrowserProbeTemplatesAndAnswers) {
  EXPECT_FALSE(ContextCollector::browserProbeScript("com.google.Chrome.canary"));
  EXPECT_FALSE(ContextCollector::browserProbeScript("com.microsoft.edgemac"));
  std::string arc = *ContextCollector::browserProbeScript("company.thebrowser.Browser");
  EXPECT_TRUE(
      text::startsWith(arc, "tell application id \"company.thebrowser.Browser\"\n  if (count of windows)"));
  EXPECT_NE(arc.find("execute theTab javascript \"(function () {"), std::string::npos);
  std::string safari = *ContextCollector::browserProbeScript("com.apple.Safari");
  EXPECT_NE(safari.find("set theTab to current tab of front window"), std::string::npos);
  EXPECT_TRUE(text::endsWith(safari, "(name of theTab) & linefeed & editableFocused\nend tell"));
  // The snippet sits inside one string literal: no line feed, every quote escaped.
  std::string snippet = ContextCollector::escapedBrowserSnippet();
  EXPECT_EQ(snippet.find('\n'), std::string::npos);
  for (size_t at = snippet.find('"'); at != std::string::npos; at = snippet.find('"', at + 1)) {
    EXPECT_EQ(snippet[at - 1], '\\');
  }
  using R = BrowserProbeResult;
  EXPECT_EQ(ContextCollector::parseBrowserProbeAnswer(""), (R{"", "", false}));
  EXPECT_EQ(ContextCollector::parseBrowserProbeAnswer("u\nt"), (R{"u", "t", false}));
  EXPECT_EQ(ContextCollector::parseBrowserProbeAnswer("u\nt\nTRUE"), (R{"u", "t", true}));
  EXPECT_EQ(ContextCollector::parseBrowserProbeAnswer("u\nti\ntle\ntrue"), (R{"u", "ti", false}));
  // A browser without windows or that fails the script: the empty result.
  loadText(R"({"apps": [{"bundle": "com.apple.Safari", "browser": {"windows": 0}},
                        {"bundle": "com.google.Chrome", "browser": {"fails": true}}]})");
  EXPECT_EQ(ContextCollector::runBrowserProbe(safari), R{});
  EXPECT_EQ(ContextCollector::runBrowserProbe(*ContextCollector::browserProbeScript("com.google.Chrome")),
            R{});
}

TEST_F(CollectTest, DebugJournalOnlyWithItsMarker) {
  load("editor.json");
  const auto journal = mac.home().path() / "Library/Logs/Tavik/context-debug.jsonl";
  collectFront();
  EXPECT_FALSE(platform::files::exists(journal));
  ASSERT_TRUE(platform::files::createDirectories(mac.home().path() / "Library/Application Support/Tavik"));
  ASSERT_TRUE(platform::files::append(
      mac.home().path() / "Library/Application Support/Tavik/context-debug.enabled", ""));
  collectFront();
  collectFront();
  auto lines = platform::files::readAll(journal);
  ASSERT_TRUE(lines);
  auto first = json::parseObject(lines->substr(0, lines->find('\n')));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["textAfterCursor"], "bc");
  EXPECT_EQ((*first)["contextChars"], 18);
  EXPECT_EQ((*first)["date"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(std::count(lines->begin(), lines->end(), '\n'), 2);
}

TEST_F(CollectTest, TextSummaryAndProfiles) {
  auto empty = contextTextSummary("");
  EXPECT_EQ(empty.chars, 0);
  EXPECT_EQ(empty.lines, 0);
  EXPECT_EQ(empty.hash, "cbf29ce484222325");
  auto crlf = contextTextSummary("a\r\n\r\n\r\n\r\nb");
  EXPECT_EQ(crlf.chars, 4);
  EXPECT_EQ(crlf.lines, 2);
  EXPECT_EQ(contextTextSummary(std::string(5000, 'q')).chars, 3600);

  EXPECT_EQ(ContextCollector::conversationProfile("企业微信", "com.tencent.WeWorkMac", "Codex 讨论")->id,
            "codex");
  EXPECT_EQ(ContextCollector::conversationProfile("X", "COM.TENCENT.WXWORK", "")->id, "wecom");
  EXPECT_FALSE(ContextCollector::conversationProfile("微信", "com.tencent.xinWeChat", "聊天"));
  EXPECT_TRUE(isGenericConversationTitle("  New Chat "));
  EXPECT_FALSE(isGenericConversationTitle("New Chat about tests"));
}

TEST_F(CollectTest, ConversationRootsWithoutAWindow) {
  loadText(
      R"({"apps": [{"bundle": "com.tencent.WeWorkMac", "name": "企业微信"}], "frontmost": "com.tencent.WeWorkMac"})");
  InputContext c = collectFront();
  EXPECT_EQ(c.conversationContext, "");
  auto skipped = events("context_conversation_skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["reason"], "missing-window-root");
  // The application element was still tried: it has no frame, so the reader reports that.
  EXPECT_EQ(events("context_wecom_conversation_empty").size(), 1u);
}

}  // namespace
}  // namespace tavik
