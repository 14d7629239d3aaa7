// The answer area of the Quick Ask panel: a selectable, non-editable rich-text view showing a styled answer
// (`QuickAskAttributedText`: runs of text with a style and an optional link), and the scroll view around it.
//
// The view keeps its storage, its selected range and its layout as plain state that tests read. Ranges are in
// UTF-16 code units, as the platform's text views count. A selection change calls `onSelectionChange`, a
// click on a link `onLinkClick` with the link's URL (the panel is the view's delegate). Layout and painting
// go through one QTextDocument built from the runs: word wrapping at the view's width, a vertical inset of 6
// pt, no line-fragment padding.
//
// Thread: main thread only. Nothing here fails.
#pragma once

#include <QTextDocument>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/quick_ask_answer_text.h"
#include "hud/hud_view.h"

namespace tavik {

class QuickAskAnswerTextView : public HudView {
 public:
  static constexpr double kVerticalInset = 6;

  QuickAskAnswerTextView();
  ~QuickAskAnswerTextView() override;

  // Replaces the whole storage; the selection collapses to the start without telling the delegate.
  void setAttributedText(QuickAskAttributedText text);
  const QuickAskAttributedText& attributedText() const { return text_; }
  std::string string() const { return text_.string(); }
  size_t utf16Length() const;

  // The user selects (length 0: a caret). Clamped to the text; tells `onSelectionChange`.
  void setSelectedRange(size_t utf16Location, size_t utf16Length);
  size_t selectedUTF16Location() const { return selectedLocation_; }
  size_t selectedUTF16Length() const { return selectedLength_; }
  // The selected substring; none for a caret or a range outside the text.
  std::optional<std::string> selectedSubstring() const;

  // The link over the character at this UTF-16 index, if any.
  std::optional<std::string> linkAt(size_t utf16Index) const;
  // A click on the character at this index: a link goes to `onLinkClick`; answers its result (false off a
  // link).
  bool clickCharacter(size_t utf16Index);

  // Height of the laid-out text for a width (without the insets).
  double usedHeight(double width) const;

  std::function<void()> onSelectionChange;
  std::function<bool(const std::string& url)> onLinkClick;

 protected:
  void drawContent(QPainter& painter) const override;
  bool drawsContent() const override { return true; }

 private:
  std::unique_ptr<QTextDocument> makeDocument(double width) const;

  QuickAskAttributedText text_;
  size_t selectedLocation_ = 0;
  size_t selectedLength_ = 0;
};

}  // namespace tavik
