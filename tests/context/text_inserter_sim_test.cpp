// The text inserter on the simulated desktop: the paste timeline in virtual time, the pasted text landing in
// the focused field through the keyboard's routing, the user's pasteboard coming back item by item and type
// by type (overlapping pastes, another application writing in between, an empty pasteboard), select-all then
// paste, and the Accessibility replacements with their caret positions.
#include <memory>

#include "context/text_inserter.h"
#include "context_fixture.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

using platform::PasteboardItem;

constexpr std::string_view kDesk = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [
    {"bundle": "com.apple.Notes", "name": "Notes", "windows": [{"frame": [0, 0, 800, 600], "children": [
      {"id": "field", "role": "AXTextArea", "field": "plain", "value": "你好世界", "selectedRange": [2, 0],
       "frame": [10, 10, 700, 500]},
      {"id": "secret", "role": "AXTextField", "subrole": "AXSecureTextField", "field": "plain",
       "value": "pw", "selectedRange": [2, 0], "frame": [10, 520, 300, 24]}]}], "focus": "field"},
    {"bundle": "com.apple.finder", "name": "Finder", "windows": [{"frame": [900, 0, 400, 300], "children": [
      {"id": "list", "role": "AXList"}]}], "focus": "list"}],
  "frontmost": "com.apple.finder"})";

class TextInserterTest : public testing::ContextTest {
 protected:
  void SetUp() override {
    desk = loadText(kDesk);
    mac.connectKeyboardToDesktop();
  }
  void TearDown() override {
    mac.clock().runFor(2);  // every pending restore has run: the next test starts without one
  }

  std::string field() {
    return mac.accessibility()
        .fieldValue(desk.pid("com.apple.Notes"), desk.element("field"))
        .value_or("<none>");
  }
  // The user's clipboard: a file with its icon and a name, and a rich text with its plain form.
  static std::vector<PasteboardItem> userClipboard() {
    PasteboardItem file;
    file.setData("public.file-url", "file:///Users/me/report.pdf");
    file.setData("com.apple.icns", std::string("icns\0\x01\xff\x80", 8));
    file.setString("report.pdf");
    PasteboardItem rich;
    rich.setData("public.rtf", "{\\rtf1 **粗体**}");
    rich.setString("粗体");
    return {file, rich};
  }
  void copyAsUser(const std::vector<PasteboardItem>& items) {
    mac.pasteboard().clear("com.apple.finder");
    mac.pasteboard().write(items, "com.apple.finder");
  }
  // Times (virtual seconds) of the Command-V key-downs and the left-button downs that were posted.
  std::vector<double> postedTimes(uint32_t type, uint16_t keyCode = 0) {
    std::vector<double> times;
    for (const auto& posted : mac.keyboard().posted()) {
      if (posted.event.type == type &&
          (type != platform::eventtype::keyDown || posted.event.keyCode == keyCode))
        times.push_back(posted.time);
    }
    return times;
  }
  // Times our application cleared the pasteboard (the write of the text, then every restore).
  std::vector<double> ownClears() {
    std::vector<double> times;
    for (const auto& e : mac.pasteboard().events(sim::PasteboardEvent::Kind::clear))
      if (e.actor == sim::Pasteboard::kOwnApp) times.push_back(e.time);
    return times;
  }

  sim::DesktopHandles desk;
  TextInserter inserter;
};

TEST_F(TextInserterTest, TimelineInVirtualTime) {
  struct Case {
    const char* name;
    std::string bundle;
    bool click;
    std::optional<double> clickAt;
    double chordAt, completionAt, restoreAt;
  };
  const std::vector<Case> cases = {
      {"activated, with click point", "com.apple.Notes", true, 0.12, 0.28, 0.40, 0.63},
      {"activated, no click point", "com.apple.Notes", false, std::nullopt, 0.12, 0.24, 0.47},
      {"not activated, with click point", "com.example.absent", true, 0.0, 0.16, 0.28, 0.51},
      {"not activated, no click point", "", false, std::nullopt, 0.0, 0.12, 0.35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac.applications().activate(desk.pid("com.apple.finder"));
    const double start = mac.clock().elapsed();
    const size_t clicksBefore = postedTimes(platform::eventtype::leftMouseDown).size();
    const size_t chordsBefore = postedTimes(platform::eventtype::keyDown, 9).size();
    const size_t clearsBefore = ownClears().size();
    std::optional<double> completedAt;
    inserter.paste("文字", c.bundle,
                   c.click ? std::optional<platform::Point>(platform::Point{100, 800}) : std::nullopt,
                   [&](bool) { completedAt = mac.clock().elapsed() - start; });
    mac.clock().runFor(1);
    auto clicks = postedTimes(platform::eventtype::leftMouseDown);
    auto chords = postedTimes(platform::eventtype::keyDown, 9);
    auto clears = ownClears();
    ASSERT_EQ(chords.size(), chordsBefore + 1);
    EXPECT_NEAR(chords.back() - start, c.chordAt, 1e-9);
    ASSERT_EQ(clicks.size(), clicksBefore + (c.clickAt ? 1 : 0));
    if (c.clickAt) {
      EXPECT_NEAR(clicks.back() - start, *c.clickAt, 1e-9);
    }
    ASSERT_TRUE(completedAt);
    EXPECT_NEAR(*completedAt, c.completionAt, 1e-9);
    ASSERT_EQ(clears.size(), clearsBefore + 2);  // the write at 0 and the restore
    EXPECT_NEAR(clears[clearsBefore] - start, 0, 1e-9);
    EXPECT_NEAR(clears.back() - start, c.restoreAt, 1e-9);
  }
  EXPECT_EQ(events("paste_inserter_target_activated").size(), 2u);
  EXPECT_EQ(events("paste_inserter_target_activation_skipped").back()["bundle"], "");
  EXPECT_EQ(events("paste_inserter_sent_command_v").front()["activationDelayMs"], 120);
  EXPECT_EQ(events("paste_inserter_clicked_target").front()["y"], 800);
  EXPECT_EQ(events("paste_inserter_restored_pasteboard").size(), 4u);
}

TEST_F(TextInserterTest, ChordAndClickEvents) {
  TextInserter::pasteChord(TextInserter::kKeyCodeV);
  TextInserter::postLeftClick({100.9, 800.2});
  auto posted = mac.keyboard().posted();
  ASSERT_EQ(posted.size(), 6u);
  const std::vector<std::tuple<uint32_t, uint16_t, uint64_t>> expected = {
      {platform::eventtype::keyDown, 55, 0x100000},
      {platform::eventtype::keyDown, 9, 0x100000},
      {platform::eventtype::keyUp, 9, 0x100000},
      {platform::eventtype::keyUp, 55, 0},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(posted[i].event.type, std::get<0>(expected[i]));
    EXPECT_EQ(posted[i].event.keyCode, std::get<1>(expected[i]));
    EXPECT_EQ(posted[i].event.flags, std::get<2>(expected[i]));
    EXPECT_EQ(posted[i].location, platform::EventTapLocation::hid);
  }
  EXPECT_EQ(posted[4].event.type, platform::eventtype::leftMouseDown);
  EXPECT_EQ(posted[5].event.type, platform::eventtype::leftMouseUp);
  // Flipped against the screen's top: 900 - 800.2.
  EXPECT_NEAR(posted[4].event.location.y, 99.8, 1e-9);
  EXPECT_NEAR(posted[4].event.location.x, 100.9, 1e-9);
}

// The pasted text lands at the caret of the target's field; the time from the call to its landing is the
// activation wait (0.12 s) when the target had to be brought to the front.
TEST_F(TextInserterTest, PastedTextLandsInTheField) {
  const double start = mac.clock().elapsed();
  inserter.paste("😀汉字", std::string("com.apple.Notes"));
  mac.clock().runFor(0.119);
  EXPECT_EQ(field(), "你好世界");
  mac.clock().runFor(0.002);
  EXPECT_EQ(field(), "你好😀汉字世界");
  auto pastes = mac.pasteboard().events(sim::PasteboardEvent::Kind::paste);
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_NEAR(pastes[0].time - start, 0.12, 1e-9);
  // The caret is after the emoji and the two characters: 2 + 2 + 2 UTF-16 units.
  EXPECT_EQ(mac.accessibility().fieldSelection(desk.pid("com.apple.Notes"), desk.element("field")),
            (platform::TextRange{6, 0}));
}

TEST_F(TextInserterTest, TheUsersClipboardComesBackByteForByte) {
  copyAsUser(userClipboard());
  mac.pasteboard().setUnreadableTypes({"com.apple.icns"});
  const auto readable = TextInserter::snapshotPasteboardItems();
  ASSERT_EQ(readable.size(), 2u);
  EXPECT_EQ(readable[0].types(), (std::vector<std::string>{"public.file-url", "public.utf8-plain-text"}));
  mac.pasteboard().setUnreadableTypes({});

  inserter.paste("新的文字", std::string("com.apple.Notes"));
  mac.clock().runFor(0.2);
  EXPECT_EQ(mac.pasteboard().currentString(), "新的文字");
  mac.clock().runFor(1);
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  EXPECT_EQ(field(), "你好新的文字世界");
  EXPECT_FALSE(TextInserter::hasPendingRestore());
}

TEST_F(TextInserterTest, AnEmptyPasteboardStaysEmpty) {
  inserter.paste("文字");
  mac.clock().runFor(1);
  EXPECT_TRUE(mac.pasteboard().currentItems().empty());
  EXPECT_EQ(events("paste_inserter_prepared_pasteboard").at(0)["newChangeCount"], 1);
}

TEST_F(TextInserterTest, TwoPastesATenthApart) {
  mac.applications().activate(desk.pid("com.apple.Notes"));
  copyAsUser(userClipboard());
  inserter.paste("第一段");
  mac.clock().runFor(0.1);
  inserter.paste("第二段");
  mac.clock().runFor(0.3);
  EXPECT_EQ(mac.pasteboard().currentString(), "第二段");  // the first restore was cancelled
  mac.clock().runFor(1);
  EXPECT_EQ(field(), "你好第一段第二段世界");
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  EXPECT_EQ(events("paste_inserter_restored_pasteboard").size(), 1u);
}

// A second insertion inside the first one's activation wait, before its chord: the user's clipboard still
// comes back (the first restore was pending from the moment the pasteboard was written).
TEST_F(TextInserterTest, OverlappingInsertionBeforeTheFirstChord) {
  // The first waits for its click (chord at 0.16 s), the second for the activation (chord at 0.17 s): had
  // the restores been registered with the chords, the second's (holding the first text) would run last.
  copyAsUser(userClipboard());
  inserter.paste("第一段", std::string("com.example.absent"), platform::Point{100, 800});
  mac.clock().runFor(0.05);
  inserter.paste("第二段", std::string("com.apple.Notes"));
  mac.clock().runFor(2);
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  inserter.replaceAll("全部");
  mac.clock().runFor(0.01);
  inserter.paste("第三段", std::string("com.apple.Notes"));
  mac.clock().runFor(2);
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
}

// Someone writes the pasteboard after ours (another application between our write and our Command-V, the
// user copying right after it): what they wrote is newer than the clipboard from before the paste and
// stays; the skipped restore is logged. Without such a write the restore runs as usual.
TEST_F(TextInserterTest, ANewerCopyIsNeverOverwrittenByTheRestore) {
  struct Case {
    const char* name;
    double copyAt;  // after the call; the chord goes out at 0.12 s, the restore at 0.47 s
  };
  const std::vector<Case> cases = {{"between the write and Command-V", 0.06},
                                   {"right after Command-V", 0.2},
                                   {"just before the restore", 0.46}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copyAsUser(userClipboard());
    const size_t skippedBefore = events("paste_inserter_restore_skipped_user_changed").size();
    inserter.paste("我们的文字", std::string("com.apple.Notes"));
    mac.clock().runFor(c.copyAt);
    mac.pasteboard().copyStringAsApp("用户新复制的", "com.example.other");
    mac.clock().runFor(1);
    EXPECT_EQ(mac.pasteboard().currentString(), "用户新复制的");
    EXPECT_EQ(events("paste_inserter_restore_skipped_user_changed").size(), skippedBefore + 1);
    EXPECT_FALSE(TextInserter::hasPendingRestore());
  }
  EXPECT_EQ(field(), "你好用户新复制的我们的文字我们的文字世界");  // the first copy came before its Command-V
  EXPECT_TRUE(events("paste_inserter_restored_pasteboard").empty());
}

// Pastes that overlap (each called before the previous one's Command-V went out) land once each, in the
// order they were asked for, and the user's clipboard comes back after the last.
TEST_F(TextInserterTest, OverlappingPastesLandOnceInOrder) {
  struct Case {
    const char* name;
    std::optional<platform::Point> firstClick;
    double secondAfter;
    bool secondReplacesAll;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"inside the activation wait", std::nullopt, 0.05, false, "你好第一段第二段世界"},
      {"inside the click wait", platform::Point{100, 800}, 0.2, false, "你好第一段第二段世界"},
      {"at once", std::nullopt, 0, false, "你好第一段第二段世界"},
      {"a select-all replacement", std::nullopt, 0.05, true, "第二段"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ax = mac.accessibility();
    ax.setAttribute(desk.pid("com.apple.Notes"), desk.element("field"), "AXValue", std::string("你好世界"));
    ax.setAttribute(desk.pid("com.apple.Notes"), desk.element("field"), "AXSelectedTextRange",
                    platform::TextRange{2, 0});
    mac.applications().activate(desk.pid("com.apple.finder"));
    copyAsUser(userClipboard());
    const size_t pastesBefore = mac.pasteboard().events(sim::PasteboardEvent::Kind::paste).size();
    std::vector<std::string> completed;
    inserter.paste("第一段", std::string("com.apple.Notes"), c.firstClick,
                   [&](bool) { completed.push_back("第一段"); });
    mac.clock().runFor(c.secondAfter);
    if (c.secondReplacesAll) {
      inserter.replaceAll("第二段");
    } else {
      inserter.paste("第二段", std::string("com.apple.Notes"), std::nullopt,
                     [&](bool) { completed.push_back("第二段"); });
    }
    mac.clock().runFor(2);
    EXPECT_EQ(field(), c.field);
    std::vector<std::string> pasted;
    auto pastes = mac.pasteboard().events(sim::PasteboardEvent::Kind::paste);
    for (size_t i = pastesBefore; i < pastes.size(); ++i) pasted.push_back(pastes[i].text.value_or(""));
    EXPECT_EQ(pasted, (std::vector<std::string>{"第一段", "第二段"}));
    if (!c.secondReplacesAll) {
      EXPECT_EQ(completed, (std::vector<std::string>{"第一段", "第二段"}));
    }
    EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  }
}

TEST_F(TextInserterTest, EmptyTextsDoNothing) {
  copyAsUser(userClipboard());
  bool completed = false;
  inserter.paste("", std::string("com.apple.Notes"), platform::Point{1, 1}, [&](bool) { completed = true; });
  EXPECT_TRUE(completed);
  inserter.replaceAll("");
  mac.clock().runFor(2);
  EXPECT_TRUE(mac.keyboard().posted().empty());
  EXPECT_EQ(events("paste_inserter_ignored_empty").size(), 1u);
  EXPECT_EQ(events("replace_all_ignored_empty").size(), 1u);
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  EXPECT_FALSE(inserter.replaceFocusedValue(""));
}

TEST_F(TextInserterTest, ReplaceAllSelectsThenPastes) {
  mac.applications().activate(desk.pid("com.apple.Notes"));
  copyAsUser(userClipboard());
  inserter.replaceAll("整段替换");
  mac.clock().runFor(0.044);
  EXPECT_EQ(field(), "你好世界");
  mac.clock().runFor(0.002);
  EXPECT_EQ(field(), "整段替换");
  mac.clock().runFor(0.9);
  EXPECT_EQ(mac.pasteboard().currentString(), "整段替换");
  mac.clock().runFor(0.01);
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  EXPECT_EQ(events("replace_all_restored_pasteboard").size(), 1u);
}

// The focus is checked when Command-V is due (after the target came forward and was clicked): a paste never
// lands in a password field other than the one the guard names, and a guarded replacement only in its own
// field. A refused paste posts no key, gives the user's pasteboard back at once and says so in its completion.
TEST_F(TextInserterTest, AGuardedPasteLandsOnlyWhereItMay) {
  const int32_t notes = desk.pid("com.apple.Notes");
  const platform::AXElement field = platform::AXElement::make(notes, desk.element("field"));
  const platform::AXElement secret = platform::AXElement::make(notes, desk.element("secret"));
  struct Case {
    const char* name;
    const char* focusAt50ms;  // the element that takes the focus while the target is brought forward
    TextInserter::PasteGuard guard;
    bool pasted;
  };
  const Case cases[] = {
      {"into the field", "field", {}, true},
      {"focus moved to a password field", "secret", {}, false},
      {"the password field the user started in", "secret", {secret, std::nullopt}, true},
      {"a replacement whose field lost the focus", "secret", {std::nullopt, field}, false},
      {"a replacement in its own field", "field", {std::nullopt, field}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXValue", std::string("你好"));
    mac.accessibility().setAttribute(notes, desk.element("secret"), "AXValue", std::string("pw"));
    mac.accessibility().focus(notes, desk.element("field"));
    mac.applications().activate(desk.pid("com.apple.finder"));
    copyAsUser(userClipboard());
    const size_t chords = postedTimes(platform::eventtype::keyDown, 9).size();
    std::optional<bool> completed;
    inserter.paste(
        "文字", std::string("com.apple.Notes"), std::nullopt, [&](bool pasted) { completed = pasted; },
        c.guard);
    mac.clock().runFor(0.05);
    mac.accessibility().focus(notes, desk.element(c.focusAt50ms));
    mac.clock().runFor(0.1);  // the chord is due 0.12 s after the call
    EXPECT_EQ(postedTimes(platform::eventtype::keyDown, 9).size(), chords + (c.pasted ? 1 : 0));
    if (!c.pasted) {
      EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
    }
    mac.clock().runFor(1);
    EXPECT_EQ(completed, c.pasted);
    const std::string secretValue =
        mac.accessibility().fieldValue(notes, desk.element("secret")).value_or("");
    EXPECT_EQ(secretValue, c.pasted && std::string(c.focusAt50ms) == "secret" ? "pw文字" : "pw");
    EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  }
  EXPECT_EQ(events("paste_inserter_refused").size(), 2u);

  // Select-all and paste by keys: refused before Command-A when the focus is already elsewhere.
  mac.applications().activate(notes);
  mac.accessibility().focus(notes, desk.element("secret"));
  inserter.replaceAll("整段", {std::nullopt, field});
  mac.clock().runFor(1);
  EXPECT_EQ(mac.accessibility().fieldValue(notes, desk.element("secret")), "pw");
  EXPECT_EQ(events("replace_all_refused").back()["reason"], "focus-moved");
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
}

class ReplaceTest : public TextInserterTest {
 protected:
  void SetUp() override {
    TextInserterTest::SetUp();
    mac.applications().activate(desk.pid("com.apple.Notes"));
  }
  void setField(const std::string& value, platform::TextRange selection) {
    auto& ax = mac.accessibility();
    ax.setAttribute(desk.pid("com.apple.Notes"), desk.element("field"), "AXValue", value);
    ax.setAttribute(desk.pid("com.apple.Notes"), desk.element("field"), "AXSelectedTextRange", selection);
  }
  platform::TextRange selection() {
    return mac.accessibility()
        .fieldSelection(desk.pid("com.apple.Notes"), desk.element("field"))
        .value_or(platform::TextRange{-1, -1});
  }
};

TEST_F(ReplaceTest, ReplaceSelection) {
  // A caret without selected characters and the expected text once in the value.
  setField("今天😀开会，明天休息", {0, 0});
  EXPECT_TRUE(inserter.replaceSelection("下午🎉", std::string(" 明天 ")));
  EXPECT_EQ(field(), "今天😀开会，下午🎉休息");
  EXPECT_EQ(selection(), (platform::TextRange{11, 0}));  // 6 units before, then 下午🎉 (4 units)
  EXPECT_EQ(events("replace_selection_succeeded").back()["source"], "unique-expected-selection");

  // The expected text twice: nothing changes.
  setField("明天明天", {0, 0});
  EXPECT_FALSE(inserter.replaceSelection("后天", std::string("明天")));
  EXPECT_EQ(field(), "明天明天");
  EXPECT_EQ(events("replace_selection_range_unavailable").back()["currentChars"], 4);

  // A real selection is the range while it holds the expected text; one made since (another text) is not
  // overwritten: the expected text is replaced where it stands.
  setField("一二三四", {1, 2});
  EXPECT_TRUE(inserter.replaceSelection("X", std::string("二三")));
  EXPECT_EQ(field(), "一X四");
  EXPECT_EQ(events("replace_selection_succeeded").back()["source"], "selected-range");
  setField("一二三四", {1, 2});
  EXPECT_TRUE(inserter.replaceSelection("X", std::string("四")));
  EXPECT_EQ(field(), "一二三X");
  EXPECT_EQ(events("replace_selection_succeeded").back()["source"], "unique-expected-selection");

  // A decomposed expected text finds its composed spelling.
  setField("café ok", {0, 0});
  EXPECT_TRUE(inserter.replaceSelection("bar", std::string("cafe\xcc\x81")));
  EXPECT_EQ(field(), "bar ok");
  mac.clock().runFor(0.1);
  EXPECT_EQ(events("replace_ax_cursor_set").back()["reason"], "selection-replace-delayed-50ms");
}

TEST_F(ReplaceTest, ReplaceFocusedValue) {
  EXPECT_TRUE(inserter.replaceFocusedValue("全新的内容😀"));
  EXPECT_EQ(field(), "全新的内容😀");
  EXPECT_EQ(selection(), (platform::TextRange{7, 0}));
  mac.clock().runFor(0.2);
  EXPECT_EQ(events("replace_ax_cursor_end_set").size(), 3u);

  mac.applications().activate(desk.pid("com.apple.finder"));
  EXPECT_FALSE(inserter.replaceFocusedValue("不行"));
  EXPECT_EQ(events("replace_ax_value_not_settable").size(), 1u);
  EXPECT_FALSE(inserter.replaceSelection("不行", std::nullopt));
  EXPECT_EQ(events("replace_selection_not_settable").size(), 1u);
}

}  // namespace
}  // namespace tavik
