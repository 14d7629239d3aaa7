// Reading and typing into a text view of our own: the onboarding panel's practice field. When a turn's target
// is that field, neither Accessibility nor synthetic keystrokes are needed: the turn reads the text an edit
// works on (`ownTextViewSnapshot`) and delivers its result (`insertIntoOwnTextView`) directly. Both answer
// nothing (or false) unless the field is the live target (it exists, is in a visible window that is the key
// window of the active application, and is that window's first responder); the caller then goes on with its
// Accessibility and pasteboard paths.
//
// The field is reached through the process-wide weak reference `activePracticeTextView` (the onboarding panel
// sets and clears it) as an `OwnTextView`, which the view layer implements. Main thread only. Nothing fails.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tavik {

struct WriteGuard;
enum class WriteResult;

// How the turn delivers a prepared text.
enum class PreparedTextDelivery { insertAtCursor, replaceAllDraft, replaceSelection };

// A range of a text view's string in UTF-16 code units (the view's own units).
struct Utf16Range {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const Utf16Range&) const = default;
};

// What the turn needs of a text view of our own.
class OwnTextView {
 public:
  virtual ~OwnTextView() = default;
  virtual bool isInWindow() const = 0;
  virtual bool isWindowVisible() const = 0;
  virtual bool isApplicationActive() const = 0;
  virtual bool isWindowKey() const = 0;
  // The window's first responder is this very view.
  virtual bool isFirstResponder() const = 0;
  virtual std::string string() const = 0;
  virtual Utf16Range selectedRange() const = 0;
  virtual void makeFirstResponder() = 0;
  // Replaces `range` with `text` the way typed text arrives (the view's text-input path); the caret ends
  // after the inserted text.
  virtual void insertText(const std::string& text, Utf16Range range) = 0;
  virtual void scrollRangeToVisible(Utf16Range range) = 0;
};

// `TavikOnboardingPanel.activePracticeTextView`: the practice field on screen, none when no practice page is
// shown (or the field is gone).
std::shared_ptr<OwnTextView> activePracticeTextView();
void setActivePracticeTextView(std::weak_ptr<OwnTextView> view);

// The practice field when it is the live target; none otherwise.
std::shared_ptr<OwnTextView> livePracticeTextView();

// Normalises a text for the snapshot: "\r\n" → "\n", runs of tabs and spaces → one space, trimmed.
std::string normalizeOwnTextViewText(const std::string& text);

// The selected text (normalised) when it is not empty, else the whole text, else none; none unless the
// practice field is the live target.
std::optional<std::string> ownTextViewSnapshot();

// Types `text` into the practice field within `guard` (`WriteGuard::inOwnView`, checked right before the text
// goes in): none (and no change) unless the field is the live target and the text holds more than white
// space, so the caller goes on with its other paths; else how the write went (`written`, or why nothing of it
// went in: the user selected or changed something there since the turn read it).
std::optional<WriteResult> insertIntoOwnTextView(const std::string& text, PreparedTextDelivery delivery,
                                                 const WriteGuard& guard);

}  // namespace tavik
