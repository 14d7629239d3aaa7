// The text inserter on the simulated desktop: the paste timeline in virtual time, the pasted text landing in
// the focused field through the keyboard's routing, the user's pasteboard coming back item by item and type
// by type (overlapping pastes, another application writing in between, an empty pasteboard), select-all then
// paste, and the Accessibility replacements with their caret positions.
#include <functional>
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
       "value": "pw", "selectedRange": [2, 0], "frame": [10, 520, 300, 24]},
      {"id": "keys", "role": "AXTextArea", "field": "plain", "value": "", "selectedRange": [0, 0],
       "settable": ["AXSelectedTextRange"], "frame": [10, 550, 700, 40]},
      {"id": "web", "role": "AXTextArea", "field": "plain", "value": "", "selectedRange": [0, 0],
       "ignoresValueWrites": true, "frame": [10, 595, 700, 40]}]}], "focus": "field"},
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

  platform::AXElement fieldElement() {
    return platform::AXElement::make(desk.pid("com.apple.Notes"), desk.element("field"));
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
                   [&](WriteResult) { completedAt = mac.clock().elapsed() - start; });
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
    std::optional<WriteResult> completed;
    inserter.paste("我们的文字", std::string("com.apple.Notes"), std::nullopt,
                   [&](WriteResult result) { completed = result; });
    mac.clock().runFor(c.copyAt);
    mac.pasteboard().copyStringAsApp("用户新复制的", "com.example.other");
    mac.clock().runFor(1);
    EXPECT_EQ(mac.pasteboard().currentString(), "用户新复制的");
    EXPECT_EQ(events("paste_inserter_restore_skipped_user_changed").size(), skippedBefore + 1);
    EXPECT_FALSE(TextInserter::hasPendingRestore());
    // A Command-V after the copy would paste what the user copied, not our text: it never goes out.
    EXPECT_EQ(completed, c.copyAt < 0.12 ? WriteResult::pasteboardChanged : WriteResult::written);
  }
  EXPECT_EQ(field(), "你好我们的文字我们的文字世界");
  EXPECT_EQ(events("paste_inserter_refused").size(), 1u);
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
      // The click lands on the caret (the field's text grid: 8 pt a unit from x 14).
      {"inside the click wait", platform::Point{31, 880}, 0.2, false, "你好第一段第二段世界"},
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
                   [&](WriteResult) { completed.push_back("第一段"); });
    mac.clock().runFor(c.secondAfter);
    if (c.secondReplacesAll) {
      // Command-A waits for the first paste: it selects the field as that paste leaves it.
      inserter.replaceAll("第二段", WriteGuard::exactly(fieldElement(), {0, 7}, "你好第一段世界", true));
    } else {
      inserter.paste("第二段", std::string("com.apple.Notes"), std::nullopt,
                     [&](WriteResult) { completed.push_back("第二段"); });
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
  std::optional<WriteResult> completed;
  inserter.paste("", std::string("com.apple.Notes"), platform::Point{1, 1},
                 [&](WriteResult result) { completed = result; });
  EXPECT_EQ(completed, WriteResult::written);
  inserter.replaceAll("");
  mac.clock().runFor(2);
  EXPECT_TRUE(mac.keyboard().posted().empty());
  EXPECT_EQ(events("paste_inserter_ignored_empty").size(), 1u);
  EXPECT_EQ(events("replace_all_ignored_empty").size(), 1u);
  EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
}

TEST_F(TextInserterTest, ReplaceAllSelectsThenPastes) {
  mac.applications().activate(desk.pid("com.apple.Notes"));
  copyAsUser(userClipboard());
  inserter.replaceAll("整段替换", WriteGuard::exactly(fieldElement(), {0, 4}, "你好世界", true));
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

// Every write is checked against what the turn read of its target when its keys are due (after the target
// came forward and was clicked): never into a password field other than the one the user started in, only
// while the application it is for is in front (and the field it is bound to has the focus), and only over
// the selection the turn saw (a caret anywhere for a dictation). A refused paste posts no key, gives the
// user's pasteboard back at once and says why in its completion, at once.
TEST_F(TextInserterTest, AGuardedPasteLandsOnlyWhereItMay) {
  const int32_t notes = desk.pid("com.apple.Notes");
  const platform::AXElement notesField = fieldElement();
  const platform::AXElement secret = platform::AXElement::make(notes, desk.element("secret"));
  WriteGuard inNotes;
  inNotes.bundleIdentifier = "com.apple.Notes";
  WriteGuard startedInSecret = inNotes;
  startedInSecret.secureField = secret;
  InputContext sawSelection;
  sawSelection.bundleIdentifier = "com.apple.Notes";
  sawSelection.focusedElement = notesField;
  sawSelection.selectedText = "你好";
  sawSelection.selectedRange = platform::TextRange{0, 2};
  const WriteGuard overSeenSelection = WriteGuard::atCaret(sawSelection, std::nullopt);
  InputContext sawCaret = sawSelection;
  sawCaret.selectedText.clear();
  sawCaret.selectedRange = platform::TextRange{4, 0};
  const WriteGuard atNotesCaret = WriteGuard::atCaret(sawCaret, std::nullopt);
  struct Case {
    const char* name;
    WriteGuard guard;
    std::function<void()> at50ms;  // what the user does while the target is brought forward
    WriteResult result;
    const char* field;
    const char* secret;
  };
  auto focus = [&](const char* element) {
    return [&, element] { mac.accessibility().focus(notes, desk.element(element)); };
  };
  auto select = [&](platform::TextRange range) {
    return [&, range] {
      mac.accessibility().setAttribute(notes, desk.element("field"), "AXSelectedTextRange", range);
    };
  };
  const std::vector<Case> cases = {
      {"at the caret", inNotes, [] {}, WriteResult::written, "你好世界文字", "pw"},
      {"the caret moved", inNotes, select({1, 0}), WriteResult::written, "你文字好世界", "pw"},
      {"focus moved to a password field", inNotes, focus("secret"), WriteResult::secureField, "你好世界",
       "pw"},
      {"the password field the user started in", startedInSecret, focus("secret"), WriteResult::written,
       "你好世界", "pw文字"},
      {"another application in front", inNotes,
       [&] { mac.applications().activate(desk.pid("com.apple.finder")); }, WriteResult::focusMoved,
       "你好世界", "pw"},
      {"a selection made since", inNotes, select({0, 2}), WriteResult::selectionChanged, "你好世界", "pw"},
      {"the selection the turn saw", overSeenSelection, select({0, 2}), WriteResult::written, "文字世界",
       "pw"},
      {"another selection than the one it saw", overSeenSelection, select({2, 2}),
       WriteResult::selectionChanged, "你好世界", "pw"},
      {"the seen selection's text retyped", overSeenSelection,
       [&] {
         mac.accessibility().setAttribute(notes, desk.element("field"), "AXValue", std::string("您好世界"));
         select({0, 2})();
       },
       WriteResult::selectionChanged, "您好世界", "pw"},
      // Keys with nothing focused reach no field: refused but for a chat input's window, which may take them.
      {"nothing focused", atNotesCaret, [&] { mac.accessibility().focus(notes, 0); }, WriteResult::noField,
       "你好世界", "pw"},
      {"nothing focused, a chat input's window", inNotes, [&] { mac.accessibility().focus(notes, 0); },
       WriteResult::written, "你好世界", "pw"},
      {"an edit in its own field", WriteGuard::exactly(notesField, {0, 2}, "你好", false), select({0, 2}),
       WriteResult::written, "文字世界", "pw"},
      {"an edit whose field lost the focus", WriteGuard::exactly(notesField, {0, 2}, "你好", false),
       focus("secret"), WriteResult::focusMoved, "你好世界", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXValue", std::string("你好世界"));
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXSelectedTextRange",
                                     platform::TextRange{4, 0});
    mac.accessibility().setAttribute(notes, desk.element("secret"), "AXValue", std::string("pw"));
    mac.accessibility().focus(notes, desk.element("field"));
    mac.applications().activate(desk.pid("com.apple.finder"));
    copyAsUser(userClipboard());
    const size_t chords = postedTimes(platform::eventtype::keyDown, 9).size();
    std::optional<WriteResult> completed;
    std::optional<double> completedAt;
    const double start = mac.clock().elapsed();
    inserter.paste(
        "文字", std::string("com.apple.Notes"), std::nullopt,
        [&](WriteResult result) {
          completed = result;
          completedAt = mac.clock().elapsed() - start;
        },
        c.guard);
    mac.clock().runFor(0.05);
    c.at50ms();
    mac.clock().runFor(0.1);  // the chord is due 0.12 s after the call
    const bool written = c.result == WriteResult::written;
    EXPECT_EQ(postedTimes(platform::eventtype::keyDown, 9).size(), chords + (written ? 1 : 0));
    if (!written) {
      EXPECT_EQ(completed, c.result);
      EXPECT_NEAR(completedAt.value_or(-1), 0.12, 1e-9) << "a refusal is told at once";
      EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
    }
    mac.clock().runFor(1);
    EXPECT_EQ(completed, c.result);
    EXPECT_EQ(field(), c.field);
    EXPECT_EQ(mac.accessibility().fieldValue(notes, desk.element("secret")).value_or(""), c.secret);
    EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  }
  EXPECT_EQ(events("paste_inserter_refused").size(), 7u);
  EXPECT_EQ(events("paste_inserter_refused").front()["reason"], "secure-field");
}

// The click a chat target takes before its paste goes into the target as the keys do: it passes the same check
// first, so it never lands in another application nor clicks away a selection the user made since.
TEST_F(TextInserterTest, TheClickBeforeAPastePassesTheCheckFirst) {
  const int32_t notes = desk.pid("com.apple.Notes");
  WriteGuard inNotes;
  inNotes.bundleIdentifier = "com.apple.Notes";
  struct Case {
    const char* name;
    std::function<void()> at50ms;  // while the target comes forward
    WriteResult result;
    const char* field;
    platform::TextRange selection;
  };
  const std::vector<Case> cases = {
      {"nothing happens: the click puts the caret, the text lands there",
       [] {},
       WriteResult::written,
       "你好文字世界",
       {4, 0}},
      {"a selection made since",
       [&] {
         mac.accessibility().setAttribute(notes, desk.element("field"), "AXSelectedTextRange",
                                          platform::TextRange{0, 3});
       },
       WriteResult::selectionChanged,
       "你好世界",
       {0, 3}},
      {"another application in front",
       [&] { mac.applications().activate(desk.pid("com.apple.finder")); },
       WriteResult::focusMoved,
       "你好世界",
       {4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXValue", std::string("你好世界"));
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXSelectedTextRange",
                                     platform::TextRange{4, 0});
    mac.accessibility().focus(notes, desk.element("field"));
    mac.applications().activate(desk.pid("com.apple.finder"));
    copyAsUser(userClipboard());
    const size_t clicks = postedTimes(platform::eventtype::leftMouseDown).size();
    std::optional<WriteResult> completed;
    // The point lies on the field's second character boundary (its text grid: 8 pt a unit from x 14).
    inserter.paste(
        "文字", std::string("com.apple.Notes"), platform::Point{31, 880},
        [&](WriteResult result) { completed = result; }, inNotes);
    mac.clock().runFor(0.05);
    c.at50ms();
    mac.clock().runFor(1);
    EXPECT_EQ(completed, c.result);
    EXPECT_EQ(postedTimes(platform::eventtype::leftMouseDown).size(),
              clicks + (c.result == WriteResult::written ? 1 : 0));
    EXPECT_EQ(field(), c.field);
    EXPECT_EQ(mac.accessibility().fieldSelection(notes, desk.element("field")), c.selection);
    EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
  }
}

// Select-all then paste by keys: checked before Command-A (the field the guard names has the focus and holds
// exactly its value) and again before Command-V (the selection Command-A made is still the whole of that
// value): focus moved, typing, or a click in the 45 ms between them stops the paste, and the field gets back
// the caret it had unless the user put their own.
TEST_F(TextInserterTest, ASelectAllPasteStopsWhenTheFieldChangesBetweenItsKeys) {
  const int32_t notes = desk.pid("com.apple.Notes");
  mac.applications().activate(notes);
  struct Case {
    const char* name;
    std::function<void()> inTheGap;
    WriteResult result;
    const char* field;
    platform::TextRange selection;
  };
  const std::vector<Case> cases = {
      {"nothing happens", [] {}, WriteResult::written, "整段", {2, 0}},
      {"the focus moves to a password field",
       [&] { mac.accessibility().focus(notes, desk.element("secret")); },
       WriteResult::focusMoved,
       "你好世界",
       {3, 0}},
      {"another application comes forward",
       [&] { mac.applications().activate(desk.pid("com.apple.finder")); },
       WriteResult::focusMoved,
       "你好世界",
       {3, 0}},
      {"someone copies",
       [&] { mac.pasteboard().copyStringAsApp("别处复制的", "com.example.other"); },
       WriteResult::pasteboardChanged,
       "你好世界",
       {3, 0}},
      {"a click leaves a caret",
       [&] {
         mac.accessibility().setAttribute(notes, desk.element("field"), "AXSelectedTextRange",
                                          platform::TextRange{1, 0});
       },
       WriteResult::selectionChanged,
       "你好世界",
       {1, 0}},
      {"the user types over the selection",
       [&] { mac.accessibility().edit(notes, desk.element("field"), sim::FieldAction::typeText, "啊"); },
       WriteResult::selectionChanged,
       "啊",
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac.applications().activate(notes);
    mac.accessibility().focus(notes, desk.element("field"));
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXValue", std::string("你好世界"));
    mac.accessibility().setAttribute(notes, desk.element("field"), "AXSelectedTextRange",
                                     platform::TextRange{3, 0});
    mac.accessibility().setAttribute(notes, desk.element("secret"), "AXValue", std::string("pw"));
    copyAsUser(userClipboard());
    std::optional<WriteResult> completed;
    WriteGuard guard = WriteGuard::exactly(fieldElement(), {0, 4}, "你好世界", true);
    guard.bundleIdentifier = "com.apple.Notes";
    inserter.replaceAll("整段", guard, [&](WriteResult result) { completed = result; });
    mac.clock().runFor(0.02);
    c.inTheGap();
    mac.clock().runFor(0.03);  // Command-V is due 0.045 s after Command-A
    if (c.result != WriteResult::written) {
      EXPECT_EQ(completed, c.result) << "a refusal is told at once";
      if (c.result != WriteResult::pasteboardChanged) {
        EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
      }
    }
    mac.clock().runFor(1.2);
    EXPECT_EQ(completed, c.result);
    EXPECT_EQ(field(), c.field);
    EXPECT_EQ(mac.accessibility().fieldSelection(notes, desk.element("field")), c.selection);
    EXPECT_EQ(mac.accessibility().fieldValue(notes, desk.element("secret")).value_or(""), "pw");
    if (c.result == WriteResult::pasteboardChanged) {
      EXPECT_EQ(mac.pasteboard().currentString(), "别处复制的") << "the newer copy stays";
    } else {
      EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
    }
  }
  // Refused before Command-A: the focus is already elsewhere, no key goes out.
  mac.accessibility().focus(notes, desk.element("secret"));
  const size_t keys = mac.keyboard().posted().size();
  std::optional<WriteResult> completed;
  inserter.replaceAll("整段", WriteGuard::exactly(fieldElement(), {0, 4}, "你好世界", true),
                      [&](WriteResult result) { completed = result; });
  EXPECT_EQ(completed, WriteResult::focusMoved);
  EXPECT_EQ(mac.keyboard().posted().size(), keys);
  EXPECT_EQ(events("replace_all_refused").back()["reason"], "focus-moved");
}

// A quit waits for the paste in flight (`finishThen`), or, when it cannot, ends it (`endForQuit`): a
// Command-V not yet sent never goes out and says `quit`, one already sent is complete; either way the user's
// pasteboard is back before the application is gone.
TEST_F(TextInserterTest, AQuitFinishesOrEndsThePasteInFlight) {
  struct Case {
    const char* name;
    double quitAt;  // after the call: the target comes forward at 0, Command-V at 0.12, the restore at 0.47
    bool waits;
    WriteResult result;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"waits, before Command-V", 0.05, true, WriteResult::written, "你好世界文字"},
      {"waits, after Command-V", 0.2, true, WriteResult::written, "你好世界文字"},
      {"ends, before Command-V", 0.05, false, WriteResult::quit, "你好世界"},
      {"ends, after Command-V", 0.2, false, WriteResult::written, "你好世界文字"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mac.accessibility().setAttribute(desk.pid("com.apple.Notes"), desk.element("field"), "AXValue",
                                     std::string("你好世界"));
    mac.accessibility().setAttribute(desk.pid("com.apple.Notes"), desk.element("field"),
                                     "AXSelectedTextRange", platform::TextRange{4, 0});
    mac.applications().activate(desk.pid("com.apple.finder"));
    copyAsUser(userClipboard());
    std::optional<WriteResult> completed;
    inserter.paste("文字", std::string("com.apple.Notes"), std::nullopt,
                   [&](WriteResult result) { completed = result; });
    mac.clock().runFor(c.quitAt);
    bool ended = false;
    if (c.waits) {
      TextInserter::finishThen(2, [&] { ended = true; });
      EXPECT_FALSE(ended);
      while (!ended) mac.clock().runFor(0.01);
    } else {
      TextInserter::endForQuit();
    }
    // What the application leaves as it ends: nothing of it runs any more.
    EXPECT_EQ(completed, c.result);
    EXPECT_TRUE(TextInserter::isIdle());
    EXPECT_EQ(field(), c.field);
    EXPECT_EQ(mac.pasteboard().currentItems(), userClipboard());
    mac.clock().runFor(1);
    EXPECT_EQ(field(), c.field) << "nothing more is pasted";
  }
  bool ended = false;
  TextInserter::finishThen(2, [&] { ended = true; });
  EXPECT_TRUE(ended) << "nothing in flight: at once";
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

// An edit's range is replaced through the field's value when it can be set (and the field shows the value
// written), else by selecting the range and pasting; only in the field the guard names, only while it holds
// exactly the sent text there, and the caret lands after the new text (UTF-16 units: after an emoji, not
// inside it).
TEST_F(ReplaceTest, ReplaceRangeWritesOnlyTheSentRange) {
  const int32_t notes = desk.pid("com.apple.Notes");
  using How = TextInserter::RangeWrite;
  const std::string sent = "今天😀开会，明天休息", retyped = "今天😀开会，后天休息";
  const std::string edited = "今天😀开会，下午🎉休息";
  struct Case {
    const char* name;
    const char*
        element;  // "field" takes its value, "keys" only keys, "web" reports a value set and keeps its own
    std::string value;
    bool focusMoves;
    How how;
    WriteResult result;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"by value", "field", sent, false, How::value, WriteResult::written, edited},
      {"by value, the field retyped since", "field", retyped, false, How::value, WriteResult::fieldChanged,
       retyped},
      {"by value, the focus moved", "field", sent, true, How::value, WriteResult::focusMoved, sent},
      {"by keys", "keys", sent, false, How::keys, WriteResult::written, edited},
      {"by keys, the field retyped since", "keys", retyped, false, How::value, WriteResult::fieldChanged,
       retyped},
      {"a value write the field keeps to itself: by keys", "web", sent, false, How::keys,
       WriteResult::written, edited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ax = mac.accessibility();
    ax.focus(notes, desk.element(c.element));
    ax.setAttribute(notes, desk.element(c.element), "AXValue", c.value);
    ax.setAttribute(notes, desk.element(c.element), "AXSelectedTextRange", platform::TextRange{0, 0});
    if (c.focusMoves) ax.focus(notes, desk.element("secret"));
    std::optional<std::pair<How, WriteResult>> done;
    inserter.replaceRange(
        "下午🎉",
        WriteGuard::exactly(platform::AXElement::make(notes, desk.element(c.element)), {7, 2}, "明天", false),
        [&](How how, WriteResult result) {
          done = {how, result};
        });
    mac.clock().runFor(1);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->first, c.how);
    EXPECT_EQ(done->second, c.result);
    EXPECT_EQ(ax.fieldValue(notes, desk.element(c.element)), c.after);
    if (c.result == WriteResult::written) {
      // 7 units before, then 下午🎉 (4 units): the caret is after the emoji, not inside it.
      EXPECT_EQ(ax.fieldSelection(notes, desk.element(c.element)), (platform::TextRange{11, 0}));
    }
  }
  EXPECT_EQ(events("replace_range_refused").size(), 3u);
}

// By keys, an insertion in flight holds the select-range paste back, and the range is selected only when its
// turn comes: the earlier paste's keys land where they were meant, not over the edit's selection, and the
// edit replaces exactly its range.
TEST_F(ReplaceTest, ASelectRangePasteSelectsWhenItsTurnComes) {
  const int32_t notes = desk.pid("com.apple.Notes");
  auto& ax = mac.accessibility();
  ax.focus(notes, desk.element("keys"));
  ax.setAttribute(notes, desk.element("keys"), "AXValue", std::string("甲方案需要修改。乙方案保持不变。"));
  ax.setAttribute(notes, desk.element("keys"), "AXSelectedTextRange", platform::TextRange{16, 0});
  inserter.paste("先来的");  // in flight: the next insertion waits for its completion, 0.12 s later
  std::optional<WriteResult> done;
  inserter.replaceRange("丙",
                        WriteGuard::exactly(platform::AXElement::make(notes, desk.element("keys")), {8, 8},
                                            "乙方案保持不变。", false),
                        [&](TextInserter::RangeWrite, WriteResult result) { done = result; });
  mac.clock().runFor(1);
  EXPECT_EQ(done, WriteResult::written);
  EXPECT_EQ(ax.fieldValue(notes, desk.element("keys")), "甲方案需要修改。丙先来的");
}

}  // namespace
}  // namespace tavik
