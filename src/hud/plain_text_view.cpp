#include "hud/plain_text_view.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTextBlock>

#include "base/text.h"
#include "hud/key_window.h"
#include "platform/dispatch.h"
#include "platform/pasteboard.h"

namespace tavik {
namespace {

constexpr uint64_t kCommandFlag = 0x100000;
constexpr uint64_t kShiftFlag = 0x20000;
constexpr uint64_t kOptionFlag = 0x80000;
constexpr uint64_t kControlFlag = 0x40000;

// The view as the insertion path sees it. Positions of the document are UTF-16 code units, as the platform's.
class PlainTextViewAccess : public OwnTextView {
 public:
  explicit PlainTextViewAccess(TavikPlainTextView* view) : view_(view) {}

  bool isInWindow() const override { return view_ != nullptr && view_->window() != view_; }
  bool isWindowVisible() const override { return view_ != nullptr && view_->window()->isVisible(); }
  bool isApplicationActive() const override { return isApplicationActiveNow(); }
  bool isWindowKey() const override { return isKeyWindow(view_); }
  bool isFirstResponder() const override {
    return view_ != nullptr && view_->window()->focusWidget() == view_.data();
  }
  std::string string() const override { return view_ ? view_->toPlainText().toStdString() : std::string(); }
  Utf16Range selectedRange() const override {
    if (!view_) return {};
    const QTextCursor cursor = view_->textCursor();
    return Utf16Range{static_cast<size_t>(cursor.selectionStart()),
                      static_cast<size_t>(cursor.selectionEnd() - cursor.selectionStart())};
  }
  void makeFirstResponder() override {
    if (view_) view_->setFocus(Qt::OtherFocusReason);
  }
  void insertText(const std::string& text, Utf16Range range) override {
    if (!view_) return;
    QTextCursor cursor = view_->textCursor();
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.location + range.length), QTextCursor::KeepAnchor);
    cursor.insertText(QString::fromStdString(text));
    view_->setTextCursor(cursor);
  }
  void scrollRangeToVisible(Utf16Range) override {
    if (view_) view_->ensureCursorVisible();
  }

 private:
  QPointer<TavikPlainTextView> view_;
};

uint64_t platformFlags(Qt::KeyboardModifiers modifiers) {
  uint64_t flags = 0;
  if (modifiers & Qt::ControlModifier) flags |= kCommandFlag;
  if (modifiers & Qt::ShiftModifier) flags |= kShiftFlag;
  if (modifiers & Qt::AltModifier) flags |= kOptionFlag;
  if (modifiers & Qt::MetaModifier) flags |= kControlFlag;
  return flags;
}

// The characters of a key ignoring its modifiers: the key's own letter or digit.
std::optional<std::string> charactersIgnoringModifiers(const QKeyEvent& event) {
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return std::string(1, static_cast<char>(key));
  if (!event.text().isEmpty()) return event.text().toStdString();
  return std::nullopt;
}

}  // namespace

bool isApplicationActiveNow() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

TavikPlainTextView::TavikPlainTextView(QWidget* parent)
    : PlainTextEdit(parent), ownText_(std::make_shared<PlainTextViewAccess>(this)) {}

TavikPlainTextView::~TavikPlainTextView() = default;

bool TavikPlainTextView::performKeyEquivalent(const KeyEquivalent& event) {
  if ((event.modifierFlags & kCommandFlag) == 0 || !event.charactersIgnoringModifiers) return false;
  const std::string key = text::lowercase(*event.charactersIgnoringModifiers);
  if (key == "a") {
    selectAll();
    return true;
  }
  if (key == "v") {
    if (!isEditable()) return false;
    pasteFromPasteboard();
    queueMutationNotice();
    return true;
  }
  if (key == "x") {
    if (!isEditable()) return false;
    cutToPasteboard();
    queueMutationNotice();
    return true;
  }
  if (key == "c") {
    copyToPasteboard();
    return true;
  }
  return false;
}

void TavikPlainTextView::keyPressEvent(QKeyEvent* event) {
  const uint64_t flags = platformFlags(event->modifiers());
  if ((flags & kCommandFlag) != 0 && performKeyEquivalent({flags, charactersIgnoringModifiers(*event)})) {
    event->accept();
    return;
  }
  // Command keys the view does not handle itself never reach the base view's own clipboard shortcuts.
  if ((flags & kCommandFlag) != 0 &&
      (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
       event->matches(QKeySequence::Copy))) {
    event->ignore();
    return;
  }
  PlainTextEdit::keyPressEvent(event);
}

void TavikPlainTextView::queueMutationNotice() {
  QPointer<TavikPlainTextView> weak(this);
  platform::DispatchQueue::main().async([weak] {
    if (weak && weak->onCommandMutation) weak->onCommandMutation();
  });
}

void TavikPlainTextView::copyToPasteboard() {
  const QString selected = textCursor().selectedText();
  if (selected.isEmpty()) return;
  // The document's paragraph separators are line feeds on the pasteboard.
  std::string text = selected.toStdString();
  text = text::replaceAll(text, "\u2029", "\n");
  platform::Pasteboard& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString(text);
}

void TavikPlainTextView::cutToPasteboard() {
  if (!isEditable() || !textCursor().hasSelection()) return;
  copyToPasteboard();
  textCursor().removeSelectedText();
}

void TavikPlainTextView::pasteFromPasteboard() {
  if (!isEditable()) return;
  const std::optional<std::string> text =
      platform::Pasteboard::general().stringForType(platform::kPasteboardTypeString);
  if (!text) return;
  insertPlainText(QString::fromStdString(*text));
}

}  // namespace tavik
