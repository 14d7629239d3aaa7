// The plain text view's Command keys and the turn's access to the practice field (reading the text an edit
// works on and typing a result into it), with the simulated Mac's pasteboard and virtual time.
#include "hud/plain_text_view.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "context/onboarding_practice_target.h"
#include "onboarding/onboarding_ui_fixture.h"
#include "platform/pasteboard.h"

namespace tavik {
namespace {

constexpr uint64_t kCommand = 0x100000, kShift = 0x20000;

class PlainTextViewTest : public testing::OnboardingUiTest {
 protected:
  PlainTextViewTest() {
    view->onCommandMutation = [this] {
      ++notices;
      textsSeen.push_back(view->toPlainText().toStdString());
    };
  }
  bool command(const std::string& key, uint64_t flags = kCommand) {
    return view->performKeyEquivalent({flags, key});
  }
  void copyToPasteboard(const std::string& text) {
    platform::Pasteboard::general().clearContents();
    platform::Pasteboard::general().setString(text);
  }

  std::unique_ptr<TavikPlainTextView> view = std::make_unique<TavikPlainTextView>();
  int notices = 0;
  std::vector<std::string> textsSeen;
};

TEST_F(PlainTextViewTest, PasteAndCutNotifyOnALaterTurnSelectAllAndCopyDoNot) {
  copyToPasteboard("你好");
  EXPECT_TRUE(command("V", kCommand | kShift));  // Command-Shift-V pastes like Command-V
  EXPECT_EQ(notices, 0) << "the notice comes on a later turn of the main queue";
  EXPECT_TRUE(command("v"));
  mac.clock().runUntilIdle();
  EXPECT_EQ(view->toPlainText().toStdString(), "你好你好");
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(textsSeen.front(), "你好你好") << "the owner sees the new text";

  EXPECT_TRUE(command("a"));
  EXPECT_TRUE(command("c"));
  EXPECT_EQ(platform::Pasteboard::general().stringForType(), "你好你好");
  EXPECT_TRUE(command("x"));
  mac.clock().runUntilIdle();
  EXPECT_EQ(view->toPlainText().toStdString(), "");
  EXPECT_EQ(notices, 3);

  // Other Command keys and keys without Command go on to the view itself.
  EXPECT_FALSE(command("z"));
  EXPECT_FALSE(view->performKeyEquivalent({0, "v"}));
  EXPECT_FALSE(view->performKeyEquivalent({kCommand, std::nullopt}));
}

TEST_F(PlainTextViewTest, ReadOnlyViewsLeavePasteAndCutToTheView) {
  view->setPlainText("密文");
  view->setReadOnly(true);
  copyToPasteboard("x");
  EXPECT_FALSE(command("v"));
  EXPECT_FALSE(command("x"));
  EXPECT_TRUE(command("a"));
  EXPECT_TRUE(command("c"));
  mac.clock().runUntilIdle();
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(view->toPlainText().toStdString(), "密文");
  EXPECT_EQ(platform::Pasteboard::general().stringForType(), "密文");
}

TEST_F(PlainTextViewTest, RealKeyPressesAndReleasedViews) {
  copyToPasteboard("abc");
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
  QApplication::sendEvent(view.get(), &paste);
  mac.clock().runUntilIdle();
  EXPECT_EQ(view->toPlainText().toStdString(), "abc");
  EXPECT_EQ(notices, 1);
  // A view released before its notice runs gets none; one without an owner's closure runs nothing.
  EXPECT_TRUE(command("v"));
  view.reset();
  mac.clock().runUntilIdle();
  EXPECT_EQ(notices, 1);
  TavikPlainTextView plain;
  EXPECT_TRUE(plain.performKeyEquivalent({kCommand, "v"}));
  mac.clock().runUntilIdle();
  EXPECT_EQ(plain.toPlainText().toStdString(), "abc");
}

// ---- The practice field as the turn's target

class OwnTextViewAccessTest : public testing::OnboardingUiTest {
 protected:
  OwnTextViewAccessTest() {
    auto* layout = new QVBoxLayout(&window);
    field = new TavikPlainTextView;
    other = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(other);
    window.resize(400, 300);
    activate(window);
    field->setFocus();
    setActivePracticeTextView(field->ownTextAccess());
  }
  ~OwnTextViewAccessTest() override {
    TavikOnboardingPracticeTarget::setCurrent(std::nullopt);
    deactivateApplication();
  }
  std::string text() const { return field->toPlainText().toStdString(); }
  void setText(const std::string& value, int caret) {
    field->setPlainText(QString::fromStdString(value));
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(caret);
    field->setTextCursor(cursor);
  }
  void select(int from, int to) {
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
  }

  QWidget window;
  TavikPlainTextView* field = nullptr;
  QLineEdit* other = nullptr;
};

TEST_F(OwnTextViewAccessTest, OnlyTheFocusedFieldOfTheActiveKeyWindowIsATarget) {
  setText("草稿", 2);
  ASSERT_TRUE(isApplicationActiveNow());
  EXPECT_EQ(ownTextViewSnapshot(), "草稿");
  // Another control of the window has the focus.
  other->setFocus();
  EXPECT_EQ(ownTextViewSnapshot(), std::nullopt);
  EXPECT_EQ(testing::insertReadingFirst("词", PreparedTextDelivery::insertAtCursor), std::nullopt);
  field->setFocus();
  // Another application is in front: the window is visible but not key.
  deactivateApplication();
  EXPECT_EQ(ownTextViewSnapshot(), std::nullopt);
  EXPECT_EQ(testing::insertReadingFirst("词", PreparedTextDelivery::insertAtCursor), std::nullopt);
  activate(window);
  field->setFocus();
  EXPECT_EQ(testing::insertReadingFirst("词", PreparedTextDelivery::insertAtCursor), WriteResult::written);
  EXPECT_EQ(text(), "草稿词");
  // The field is gone: the reference empties itself.
  delete field;
  field = nullptr;
  EXPECT_EQ(activePracticeTextView(), nullptr);
  EXPECT_EQ(ownTextViewSnapshot(), std::nullopt);
}

// The practice field is held to the same check as every other field: what the text replaces there is what the
// turn read of it; anything else keeps the field as the user left it and says why.
TEST_F(OwnTextViewAccessTest, TheTextReplacesOnlyWhatTheTurnReadThere) {
  using D = PreparedTextDelivery;
  struct Case {
    const char* name;
    // Location and length (UTF-16 units); none: the field was not read (it was not the live target).
    std::optional<std::pair<int, int>> readSelection;
    std::pair<int, int> selectionNow;
    std::string textNow;  // "" : as read
    D delivery;
    WriteResult result;
    std::string after;
  };
  const Case cases[] = {
      {"the caret read", std::pair{4, 0}, {4, 0}, "", D::insertAtCursor, WriteResult::written, "练习原文词"},
      {"the caret moved", std::pair{4, 0}, {1, 0}, "", D::insertAtCursor, WriteResult::written, "练词习原文"},
      {"a selection made since",
       std::pair{4, 0},
       {0, 2},
       "",
       D::insertAtCursor,
       WriteResult::selectionChanged,
       "练习原文"},
      {"the selection read", std::pair{0, 2}, {0, 2}, "", D::insertAtCursor, WriteResult::written, "词原文"},
      {"another selection than the one read",
       std::pair{0, 2},
       {2, 2},
       "",
       D::insertAtCursor,
       WriteResult::selectionChanged,
       "练习原文"},
      {"nothing read, a caret",
       std::nullopt,
       {4, 0},
       "",
       D::insertAtCursor,
       WriteResult::written,
       "练习原文词"},
      {"nothing read, a selection",
       std::nullopt,
       {0, 2},
       "",
       D::insertAtCursor,
       WriteResult::selectionChanged,
       "练习原文"},
      {"a draft replaced as read",
       std::pair{4, 0},
       {4, 0},
       "",
       D::replaceAllDraft,
       WriteResult::written,
       "词"},
      {"a draft selected since", std::pair{4, 0}, {0, 2}, "", D::replaceAllDraft, WriteResult::written, "词"},
      {"an edit of another selection than the one read",
       std::pair{0, 2},
       {2, 2},
       "",
       D::replaceSelection,
       WriteResult::fieldChanged,
       "练习原文"},
      {"an edit of the selection read",
       std::pair{0, 2},
       {0, 2},
       "",
       D::replaceSelection,
       WriteResult::written,
       "词原文"},
      {"a draft typed into since",
       std::pair{4, 0},
       {5, 0},
       "练习原文又",
       D::replaceAllDraft,
       WriteResult::fieldChanged,
       "练习原文又"},
      {"a draft with nothing read",
       std::nullopt,
       {4, 0},
       "",
       D::replaceAllDraft,
       WriteResult::fieldChanged,
       "练习原文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TavikOnboardingPracticeTarget::setCurrent(std::nullopt);
    setText("练习原文", 4);
    std::optional<WriteGuard::OwnView> read;
    if (c.readSelection) {
      select(c.readSelection->first, c.readSelection->first + c.readSelection->second);
      read = WriteGuard::readOwnView();
      ASSERT_TRUE(read);
    }
    if (!c.textNow.empty()) setText(c.textNow, c.selectionNow.first);
    select(c.selectionNow.first, c.selectionNow.first + c.selectionNow.second);
    EXPECT_EQ(insertIntoOwnTextView("词", c.delivery, WriteGuard::inOwnView(read, c.delivery)), c.result);
    EXPECT_EQ(text(), c.after);
  }
}

TEST_F(OwnTextViewAccessTest, SnapshotNormalisesSelectionThenWholeText) {
  setText("", 0);
  EXPECT_EQ(ownTextViewSnapshot(), std::nullopt) << "an empty practice area";
  setText("第一行\r\n  第二\t\t行  ", 0);
  select(3, 6);  // spaces only
  EXPECT_EQ(ownTextViewSnapshot(), "第一行\n 第二 行");
  select(0, 3);
  EXPECT_EQ(ownTextViewSnapshot(), "第一行");
}

TEST_F(OwnTextViewAccessTest, InsertionKeepsLeadingLineFeedsAndThePracticePrefix) {
  struct Case {
    std::string before;
    int caret;
    std::optional<std::pair<int, int>> selection;
    std::string inserted;
    PreparedTextDelivery delivery;
    std::optional<std::string> expectedOutput;  // of the practice target
    std::string after;
  };
  using D = PreparedTextDelivery;
  const Case cases[] = {
      {"ab", 2, std::nullopt, "\n\n  word  ", D::insertAtCursor, std::nullopt, "ab\n\nword"},
      {"ab", 2, std::nullopt, "\n\n  word  ", D::replaceAllDraft, std::nullopt, "word"},
      {"ab", 1, std::nullopt, "x", D::replaceSelection, std::nullopt, "x"},
      {"abcd", 0, std::pair{1, 3}, "x", D::replaceSelection, std::nullopt, "axd"},
      {"abcd", 0, std::pair{1, 3}, "x", D::insertAtCursor, std::nullopt, "axd"},
      // The page's expected output starts with a line feed: a word after existing text starts a new line.
      {"1. 先完成", 6, std::nullopt, "第三点", D::insertAtCursor, "\n3. 第三点", "1. 先完成\n第三点"},
      {"1. 先完成", 0, std::nullopt, "第三点", D::insertAtCursor, "\n3. 第三点", "第三点1. 先完成"},
      {"ab", 2, std::nullopt, "\r\nx", D::insertAtCursor, "\n\nexpected", "ab\nx"},
      // Characters outside the Basic Multilingual Plane count as two units.
      {"😀", 2, std::nullopt, "好", D::insertAtCursor, std::nullopt, "😀好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    TavikOnboardingPracticeTarget::setCurrent(
        c.expectedOutput
            ? std::optional(TavikOnboardingPracticeTarget::PracticeContext{"t", "g", *c.expectedOutput, "m"})
            : std::nullopt);
    setText(c.before, c.caret);
    if (c.selection) select(c.selection->first, c.selection->second);
    EXPECT_EQ(testing::insertReadingFirst(c.inserted, c.delivery), WriteResult::written);
    EXPECT_EQ(text(), c.after);
  }
  setText("原文", 2);
  EXPECT_EQ(testing::insertReadingFirst(" \r\n\t ", D::insertAtCursor), std::nullopt);
  EXPECT_EQ(text(), "原文");
}

}  // namespace
}  // namespace tavik
