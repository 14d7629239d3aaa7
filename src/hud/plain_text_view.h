// `TavikPlainTextView`: the plain text view of the onboarding practice field and of the cipher decode panel's
// two text boxes. It handles Command-A, -C, -X and -V itself (through the system pasteboard), and after a cut
// or paste made that way tells its owner through `onCommandMutation`, on a later turn of the main queue, so
// the owner sees the new text.
//
// On this platform the Control key of a key press stands for Command. The view also serves as a text view of
// our own for the turn's insertion path (`ownTextAccess()`, see context/own_text_view_access.h).
//
// Main thread only. Nothing fails: a paste with an empty pasteboard inserts nothing (and still notifies).
#pragma once

#include "hud/plain_text_edit.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/own_text_view_access.h"

namespace tavik {

class TavikPlainTextView : public PlainTextEdit {
 public:
  explicit TavikPlainTextView(QWidget* parent = nullptr);
  ~TavikPlainTextView() override;

  // A key equivalent as the window system hands it to the view: modifier flags (platform bits; Command is
  // 0x100000) and the characters ignoring modifiers.
  struct KeyEquivalent {
    uint64_t modifierFlags = 0;
    std::optional<std::string> charactersIgnoringModifiers;
  };
  // True when the view handled the event; false hands it on (the base view's own key handling).
  bool performKeyEquivalent(const KeyEquivalent& event);

  // Run after a cut or paste made with a Command key; empty until the owner sets it.
  std::function<void()> onCommandMutation;

  // The pasteboard actions (also those of the context menus).
  void copyToPasteboard();
  void cutToPasteboard();
  void pasteFromPasteboard();

  // The view as a text view of our own for the insertion path; the weak references to it empty themselves
  // when the view goes.
  std::shared_ptr<OwnTextView> ownTextAccess() const { return ownText_; }

  // Whether the view may be edited (the platform's `isEditable`).
  bool isEditable() const { return !isReadOnly(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void queueMutationNotice();

  std::shared_ptr<OwnTextView> ownText_;
};

// Whether the application is in front (one of its windows is active).
bool isApplicationActiveNow();

}  // namespace tavik
