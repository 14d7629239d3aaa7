// The pieces of an onboarding page: the shortcuts page's demo rows (`TavikOnboardingShortcutDemoView`), the
// step badge, and the small label factory the page column and the cards share.
//
// Main thread only; nothing fails.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "hud/hud_style.h"
#include "onboarding/keyboard_picture.h"

class QLabel;

namespace tavik {

// One demo row of the shortcuts page: a keycap with the entry's shortcut beside the entry's name. The whole
// row takes the click (its keycap and label never do).
class TavikOnboardingShortcutDemoView : public TavikLayerView {
 public:
  explicit TavikOnboardingShortcutDemoView(QWidget* parent = nullptr);

  std::function<void()> onPress;
  std::function<void()> onRelease;
  bool isPressed = false;
  bool isSelected = false;
  bool isCoached = false;
  TavikKeyboardKeyView* keycap = nullptr;
  QLabel* titleLabel = nullptr;

  // Recolours from the three flags.
  void updateAppearance();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The rounded step badge: soft surface, the text in 12 pt medium, 14 in from both sides, 30 high.
QWidget* makeGuideBadge(const std::string& text);

// A label in the system font; `lines` 0 wraps by word without a limit, 1 keeps one line, eliding at the end.
QLabel* makeOnboardingLabel(const std::string& text, double points, FontWeight weight, const QColor& color,
                            int lines);

}  // namespace tavik
