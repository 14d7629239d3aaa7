// ResultCopyPanel: the fallback card shown when a finished text was not delivered into a field (or may not
// have arrived). It names the problem in a title and a message, previews the start of the text, and offers a
// button that copies the whole text to the general pasteboard so the user can paste it by hand; 0.85 s after
// copying it closes itself. It never takes key focus, so the frontmost application keeps its focused field.
//
// The card is centred on the screen that was the main screen when it was built and never moves, but for a show
// that keeps clear of the controls the person is told to use (`setHudKeepClearArea`). A `show` that
// comes while an earlier copy's delayed close (or a close's fade-out) is pending wins: that close does not
// touch the new card (the panel's show generation).
//
// Thread: main thread only; the delayed close and the fade completion hold the panel weakly. Nothing here
// fails.
#pragma once

#include <memory>
#include <string>

#include "hud/hud_control_button.h"
#include "hud/hud_panel.h"
#include "hud/hud_view.h"

namespace tavik {

class ResultCopyPanel : public HudPanel {
 public:
  static constexpr double kWidth = 392;
  static constexpr double kHeight = 172;

  ResultCopyPanel();
  ~ResultCopyPanel() override;

  // The preview of a text: line feeds as spaces, "请重新说一遍。" when nothing is left, and the first 120
  // characters followed by "..." from 121 characters on.
  static std::string previewText(const std::string& text);

  void show(const std::string& text, const std::string& title, const std::string& message, bool canCopy);
  void copyPressed();
  void closePressed();
  void close();

  HudView container;
  HudLabel titleLabel;
  HudLabel messageLabel;
  HudLabel previewLabel;
  HudTextButton* copyButton;      // owned by the panel (Qt parent)
  HUDControlButton* closeButton;  // owned by the panel (Qt parent)
  std::string text;

 protected:
  void layoutContent() override;

 private:
  void setCopyButtonTitle(const std::string& title);
  // Where it was built: each show puts it there again (a show that had to keep clear of the controls the
  // person is told to use moved it for that show only).
  platform::Rect home_;
};

}  // namespace tavik
