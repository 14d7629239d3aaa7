// ShortcutNudgeWindow: a one-line hint ("Tavik：按 Fn 说更快") that floats near the bottom of the screen for
// a few seconds to remind a typing user that dictation would be faster. A dark pill that never takes focus
// and hides itself after the duration; the turn orchestration hides it when a recording starts.
//
// Its width follows the message as measured with the 12 pt semibold system font stand-in, between 166 and 260
// pt; a message too long for the pill ends in an ellipsis.
//
// Thread: main thread only; the pending hide and the fade completion hold the panel weakly. Nothing here
// fails.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hud/hud_panel.h"
#include "hud/hud_view.h"

namespace tavik {

class ShortcutNudgeWindow : public HudPanel {
 public:
  static constexpr double kHeight = 38;
  static constexpr double kMinimumWidth = 166;
  static constexpr double kMaximumWidth = 260;

  ShortcutNudgeWindow();
  ~ShortcutNudgeWindow() override;

  // The panel's frame for `message` on a visible frame: centred, just above the bottom (above the Dock).
  platform::Rect nudgeFrame(const std::string& message, const platform::Rect& visibleFrame) const;
  void show(const std::string& message, double duration, const std::optional<platform::Screen>& screen);
  void hide();

  HudVisualEffectView visualEffect;
  HudView capsule;
  HudLabel label;
  std::shared_ptr<platform::WorkItem> hideWorkItem;

 protected:
  void layoutContent() override;

 private:
  void cancelPendingHide();
};

}  // namespace tavik
