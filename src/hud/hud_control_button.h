// HUDControlButton: the circular icon button of the HUD panels (close, cancel, confirm), and HudTextButton,
// the plain borderless text button of the copy panel.
//
// Both are real Qt buttons so mouse tracking is the platform's: the action is sent only when the mouse goes
// up inside the button; a press released outside sends nothing. Their look is plain state (tint and border
// alphas, colours, corner radius) applied when painting, so tests read it. The owner places and sizes them;
// drawn inside a panel, they take the panel's alpha.
//
// Thread: main thread only. Nothing here fails.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>

#include <functional>
#include <string>

namespace tavik {

class HUDControlButton : public QAbstractButton {
 public:
  enum class Style { cancel, confirm };

  // Symbol names the button can draw: "xmark" and "checkmark".
  HUDControlButton(Style style, std::string symbolName, QWidget* parent = nullptr);

  const Style controlStyle;
  const std::string symbolName;

  // The look of the pressed or idle state: tint white at 1.0 / 0.94, fill `hudCapsuleFillColor`, border white
  // at the alpha of the style's row (confirm 0.72 / 0.42, cancel 0.58 / 0.32), border width 1.25.
  void applyAppearance(bool pressed);

  // The symbol image's configuration: 15.3 pt, semibold, drawn as a template in the tint colour.
  static constexpr double kSymbolPointSize = 15.3;

  // Applied when painting.
  bool showsPressedLook = false;
  double contentTintAlpha = 0.94;
  QColor backgroundColor;
  QColor borderColor;
  double borderWidth = 1.25;
  double cornerRadius = 0;  // half the shorter side, set on every layout
  double alpha = 1;

  // Border alpha of a style in a state.
  static double borderAlpha(Style style, bool pressed);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the button was last drawn with, and that drawing at full opacity: a paint with the same look blits
  // it at the panel's alpha instead of filling the circle, its border and the symbol again (Qt hands fills
  // of that size to its thread pool, several tasks each, every time the overlay shows).
  struct Look {
    QSize pixels;
    double scale = 0;
    double cornerRadius = 0;
    QColor fill;
    QColor border;
    double borderWidth = 0;
    double tintAlpha = 0;
    bool operator==(const Look&) const = default;
  };
  Look drawnLook_;
  QImage drawing_;
};

// A borderless button whose title is drawn as an attributed string (text, font, colour) over a rounded fill.
class HudTextButton : public QAbstractButton {
 public:
  explicit HudTextButton(QWidget* parent = nullptr);

  void setAttributedTitle(const std::string& title, const QFont& font, const QColor& color);
  const std::string& title() const { return title_; }
  const QFont& titleFont() const { return titleFont_; }
  const QColor& titleColor() const { return titleColor_; }

  QColor backgroundColor;
  QColor borderColor;
  double borderWidth = 0;
  double cornerRadius = 0;
  double alpha = 1;  // multiplies the panel's alpha

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string title_;
  QFont titleFont_;
  QColor titleColor_;
};

}  // namespace tavik
