// InputListeningBadgeWindow: a small capsule that says the system is listening ("tavik 正在听") with four
// mini level bars. Nothing in the system shows it or starts its timer, so it stays hidden: the owner hides it
// at every step of a turn, feeds it the input level and reports `isVisible` and `lastAnchorSource` in its
// state log.
//
// Thread: main thread only; the fade completion holds the badge weakly. Nothing here fails.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "hud/hud_panel.h"
#include "hud/hud_view.h"

namespace tavik {

class InputListeningBadgeWindow : public HudPanel {
 public:
  static constexpr double kWidth = 132;
  static constexpr double kHeight = 30;
  static constexpr int kBarCount = 4;

  InputListeningBadgeWindow();
  ~InputListeningBadgeWindow() override;

  // The value the owner stores for a level report of the speech engine: clamped to 0.02…1.
  static double levelFromReport(double level);

  void hide();

  HudView capsule;
  HudLabel label;
  std::array<HudView, kBarCount> bars;
  std::array<LayoutConstraint, kBarCount> barHeightConstraints;
  std::unique_ptr<platform::Timer> timer;  // only ever invalidated
  int tick = 0;
  double audioLevel = 0.05;
  double smoothedAudioLevel = 0.05;
  std::string lastAnchorSource = "none";

 protected:
  void layoutContent() override;
};

}  // namespace tavik
