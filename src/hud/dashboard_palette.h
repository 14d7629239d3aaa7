// The dashboard's light, warm palette and the small views its sections (and the other windows of the
// application) are built from: the rounded card, the sidebar button, the painted background of the
// signed-out welcome card, the brand and section headers, the metric card, the two push buttons, the
// read-only information row and a plain label factory.
//
// Views are Qt widgets laid out with Qt layouts; their look is plain state applied when painting. Thread:
// main thread only. Nothing here fails: a missing icon image leaves an empty rounded area, a missing symbol a
// button without icon.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

#include "app/dashboard/dashboard_texts.h"
#include "hud/hud_style.h"

namespace tavik {

// ---- Palette (created once, on first use)
const QColor& paletteBackgroundColor();
const QColor& paletteSidebarColor();
const QColor& paletteCardColor();
const QColor& paletteSoftSurfaceColor();
const QColor& paletteInkColor();
const QColor& paletteMutedInkColor();
const QColor& paletteCardBorderColor();
const QColor& paletteAccentBlueColor();
const QColor& paletteSuccessGreenColor();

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

// One of the five sidebar entries: icon, title and the active look of the selected section.
class TavikSidebarButton : public QPushButton {
 public:
  TavikSidebarButton(TavikDashboardSection section, QWidget* parent = nullptr);

  const std::string menuTitle;
  const std::string identifier;  // the section's raw value
  bool isActive = false;
  // Restyles for `isActive`: background, tint, weight and title colour.
  void applyActiveStyle();

  QColor backgroundColor() const { return background_; }
  QColor tintColor() const { return tint_; }
  bool hasIcon() const { return hasIcon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TavikDashboardSection section_;
  QColor background_;
  QColor tint_;
  bool hasIcon_ = false;
};

// The painted background of the signed-out welcome card: a soft blue-to-cream gradient, seven faint ribbons
// and a warm glow at the top.
class TavikWelcomeBackgroundView : public QWidget {
 public:
  explicit TavikWelcomeBackgroundView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label: `points` in the system font, wrapping by word when asked, eliding nothing.
QLabel* makeLabel(const std::string& text, double points, FontWeight weight, const QColor& color,
                  bool wraps = false, QWidget* parent = nullptr);
void setLabelColor(QLabel& label, const QColor& color);

// The icon (the bundle's "tavik-preview" image, or an empty rounded square) and the word mark "Tavik".
QWidget* makeBrandHeader(double imageSize, double fontSize, double spacing);
// Title (30 pt semibold) over subtitle (13 pt), wrapping.
QWidget* makeSectionHeader(const std::string& title, const std::string& subtitle);
struct MetricCard {
  TavikCardView* card;
  QLabel* valueLabel;
  QLabel* captionLabel;
};
MetricCard makeMetricCard(const std::string& title, const std::string& value, const std::string& caption);
// Push buttons of the dashboard: the primary one semibold with the accent tint, the secondary one medium.
QPushButton* makePrimaryButton(const std::string& title, std::function<void()> action);
QPushButton* makeSecondaryButton(const std::string& title, std::function<void()> action);
// Title (12 pt semibold, muted) over value (15 pt semibold, ink), 42 pt high.
QWidget* makeInfoRow(const std::string& title, const std::string& value);

QString qs(const std::string& text);

}  // namespace tavik
