// ModePaletteWindow: the card near the top of the screen shown while the user holds the style shortcut's
// modifier. It lists the eight voice styles with their digits in two rows of four, highlights the style whose
// digit is held, and tells the user to release the keys to start. It only displays: the keys are watched by
// the style-key monitor and the styled turn is started by the application delegate.
//
// The modifier named in the subtitle is read from the shortcut settings at every update: the style action's
// display text ("已禁用", or the modifier symbols followed by " + 1-8") without its " + 1-8".
//
// Thread: main thread only; the fade completion holds the palette weakly. Nothing here fails.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/recording_mode.h"
#include "hud/hud_panel.h"
#include "hud/hud_view.h"

namespace tavik {

class ModePaletteWindow : public HudPanel {
 public:
  static constexpr double kWidth = 468;
  static constexpr double kHeight = 156;

  // One style's cell: the digit badge with its digit and the style's title.
  struct ModeCell : HudView {
    HudView badge;
    HudLabel digitLabel;
    HudLabel titleLabel;
  };

  ModePaletteWindow();
  ~ModePaletteWindow() override;

  // The palette's frame on a visible frame: centred, its top edge 68 pt below the visible frame's top.
  static platform::Rect placement(const platform::Rect& visibleFrame);

  void show(const std::optional<platform::Screen>& screen);
  void update(std::optional<VoiceStylePreset> selected);
  void hide();

  HudView capsule;
  HudLabel titleLabel;
  HudLabel subtitleLabel;
  std::map<VoiceStylePreset, std::unique_ptr<ModeCell>> modeCells;

 protected:
  void layoutContent() override;

 private:
  static std::string modifierText();
};

}  // namespace tavik
