// The dashboard's palette and rounded card as the history views use them: the colours, `TavikCardView`, a
// label factory and the Qt string conversion. The names and signatures are the dashboard's own, so the
// history views build unchanged on the dashboard's palette when both are in one program.
//
// Main thread only. Nothing here fails.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>

#include "hud/hud_style.h"

namespace tavik {

const QColor& paletteBackgroundColor();    // (0.962, 0.96, 0.948)
const QColor& paletteCardColor();          // (0.996, 0.996, 0.99)
const QColor& paletteSoftSurfaceColor();   // (0.93, 0.94, 0.925)
const QColor& paletteInkColor();           // (0.095, 0.095, 0.09)
const QColor& paletteMutedInkColor();      // (0.405, 0.4, 0.375)
const QColor& paletteCardBorderColor();    // (0.18, 0.18, 0.16) at alpha 0.12
const QColor& paletteAccentBlueColor();    // (0.14, 0.38, 0.78)
const QColor& paletteSuccessGreenColor();  // (0.22, 0.5, 0.34)

// A rounded container: fill, 1 pt hairline border and a soft shadow below it, content not clipped.
class TavikCardView : public QWidget {
 public:
  TavikCardView(const QColor& color, double cornerRadius, QWidget* parent = nullptr);

  QColor fillColor;
  double cornerRadius;
  QColor borderColor = paletteCardBorderColor();
  double shadowOpacity = 0.045;
  double shadowRadius = 18;
  double shadowOffsetY = -8;  // the platform's offset: negative is downwards

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label: `points` in the system font, wrapping by word when asked, eliding nothing.
QLabel* makeLabel(const std::string& text, double points, FontWeight weight, const QColor& color,
                  bool wraps = false, QWidget* parent = nullptr);
void setLabelColor(QLabel& label, const QColor& color);

QString qs(const std::string& text);
// No background of its own: what lies behind shows through (scroll areas' viewports and documents).
void makeTransparent(QWidget& widget);

}  // namespace tavik
