#include "context/own_text_view_access.h"

#include "base/text.h"
#include "context/onboarding_practice_target.h"
#include "context/write_guard.h"

namespace tavik {
namespace {

std::weak_ptr<OwnTextView>& storedPracticeTextView() {
  static std::weak_ptr<OwnTextView> view;
  return view;
}

}  // namespace

std::shared_ptr<OwnTextView> livePracticeTextView() {
  std::shared_ptr<OwnTextView> view = activePracticeTextView();
  if (!view || !view->isInWindow() || !view->isWindowVisible() || !view->isApplicationActive() ||
      !view->isWindowKey() || !view->isFirstResponder()) {
    return nullptr;
  }
  return view;
}

namespace {

std::string unifyLineEnds(const std::string& text) {
  return text::replaceAll(text::replaceAll(text, "\r\n", "\n"), "\r", "\n");
}

bool isNewlineString(char32_t c) {
  return c == U'\n';
}

// The line feeds among the leading white space of `text`, in their number.
std::string leadingLineFeeds(const std::string& text) {
  std::string feeds;
  for (char32_t c : text::toCodePoints(text)) {
    if (!text::isWhitespace(c)) break;
    if (isNewlineString(c)) feeds += '\n';
  }
  return feeds;
}

}  // namespace

std::shared_ptr<OwnTextView> activePracticeTextView() {
  return storedPracticeTextView().lock();
}

void setActivePracticeTextView(std::weak_ptr<OwnTextView> view) {
  storedPracticeTextView() = std::move(view);
}

std::string normalizeOwnTextViewText(const std::string& text) {
  return text::trim(text::regexReplaceAll(text::replaceAll(text, "\r\n", "\n"), "[\\t ]+", " "));
}

std::optional<std::string> ownTextViewSnapshot() {
  std::shared_ptr<OwnTextView> view = livePracticeTextView();
  if (!view) return std::nullopt;
  const std::string whole = view->string();
  const Utf16Range selection = view->selectedRange();
  const std::string full = normalizeOwnTextViewText(whole);
  if (selection.length >= 1 && selection.location + selection.length <= text::utf16Length(whole)) {
    const std::string selected =
        normalizeOwnTextViewText(text::utf16Substring(whole, selection.location, selection.length));
    if (!selected.empty()) return selected;
  }
  if (full.empty()) return std::nullopt;
  return full;
}

std::optional<WriteResult> insertIntoOwnTextView(const std::string& text, PreparedTextDelivery delivery,
                                                 const WriteGuard& guard) {
  std::shared_ptr<OwnTextView> view = livePracticeTextView();
  if (!view) return std::nullopt;
  const std::string lineEnds = unifyLineEnds(text);
  const std::string trimmed = text::trim(lineEnds);
  if (trimmed.empty()) return std::nullopt;
  // What the text replaces there is what the turn read of it, as in every other field.
  if (const WriteResult allowed = guard.check(); allowed != WriteResult::written) return allowed;
  std::string candidate =
      delivery == PreparedTextDelivery::insertAtCursor ? leadingLineFeeds(lineEnds) + trimmed : trimmed;
  view->makeFirstResponder();

  const Utf16Range selection = view->selectedRange();
  if (delivery == PreparedTextDelivery::insertAtCursor && !candidate.starts_with("\n")) {
    // The practice page expects its result on a line of its own after the text already there.
    if (auto target = TavikOnboardingPracticeTarget::current()) {
      const std::string expected = unifyLineEnds(target->expectedOutput);
      const std::string run = expected.substr(0, expected.find_first_not_of('\n'));
      if (!run.empty() && selection.length == 0 && selection.location >= 1) candidate = run + candidate;
    }
  }

  const Utf16Range whole{0, text::utf16Length(view->string())};
  Utf16Range range = selection;
  if (delivery == PreparedTextDelivery::replaceAllDraft) {
    range = whole;
  } else if (delivery == PreparedTextDelivery::replaceSelection && selection.length == 0) {
    range = whole;
  }
  view->insertText(candidate, range);
  view->scrollRangeToVisible(view->selectedRange());
  return WriteResult::written;
}

}  // namespace tavik
