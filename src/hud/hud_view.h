// The views the HUD panels are made of, standing in for layer-backed platform views.
//
// A view is plain state that tests read (frame, hidden, alpha, colours, corner radius, border) and that the
// panel paints with QPainter: background, then content, then subviews in order (bottom first), then the
// border on top, everything clipped to the rounded bounds when `masksToBounds` is set, each view's alpha
// multiplying its parent's. Frames are in the parent's coordinates with the origin at the top left (Qt's), in
// points. Panels lay their views out in code from the constants of their layout constraints
// (`LayoutConstraint`).
//
// A view draws only inside its bounds (content included), so a repaint of part of a panel skips every view
// that lies outside the repainted area, and a view the area lies wholly inside of fills that area plainly
// instead of rasterising its rounded shape and clip.
//
// Thread: main thread only. Views are owned by their panel and never copied (subviews are held by pointer).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace tavik {

// The adjustable part of a layout constraint: panels lay out from `constant`, animations change it.
struct LayoutConstraint {
  double constant = 0;
};

class HudView {
 public:
  HudView() = default;
  virtual ~HudView() = default;
  HudView(const HudView&) = delete;
  HudView& operator=(const HudView&) = delete;

  QRectF frame;
  bool hidden = false;
  double alpha = 1;
  QColor backgroundColor = QColor(0, 0, 0, 0);
  QColor borderColor = QColor(0, 0, 0, 0);
  double borderWidth = 0;
  double cornerRadius = 0;
  bool masksToBounds = false;
  // Keeps the rounded background and the border as drawn once and blits them whenever the whole view is
  // painted again (a capsule shown, its border pulsing): Qt hands every large antialiased fill to its thread
  // pool, a blit it does not. Drawn anew when the size, the scale, the radius, the background colour, or the
  // border's colour (its alpha apart: that is the blit's opacity) or width change.
  bool cachesChrome = false;

  // Adds `view` on top of the existing subviews. The caller keeps ownership and keeps it alive.
  void addSubview(HudView& view) { subviews_.push_back(&view); }
  const std::vector<HudView*>& subviews() const { return subviews_; }
  QRectF bounds() const { return QRectF(0, 0, frame.width(), frame.height()); }
  // Visible on screen as far as this view's own flags go (not hidden, alpha above zero).
  bool isDrawn() const { return !hidden && alpha > 0; }

  // Paints the view and its subviews; the painter's origin is the parent's.
  void draw(QPainter& painter) const;
  // Paints only what lies within `dirty` (in the parent's coordinates); the painter is expected to be
  // clipped to it already (a paint event's region is).
  void draw(QPainter& painter, const QRectF& dirty) const;

 protected:
  virtual void drawContent(QPainter& painter) const;
  // Whether `drawContent` paints anything; a view that overrides it says so.
  virtual bool drawsContent() const { return false; }

 private:
  // One cached layer of the chrome and what it was drawn for.
  struct ChromeLayer {
    QImage image;
    QSizeF size;
    double scale = 0;
    double radius = 0;
    quint64 colour = 0;
    double width = 0;
  };
  // The mask cuts nothing when the view paints nothing but its subviews and each of them fills the view's
  // own rounded shape (or a rounder one inside it) and masks itself to it: a backdrop under its capsule.
  bool maskCutsNothing(double radius) const;
  // Draws `layer` at the view's origin at `opacity` times the painter's, first drawing it anew with `paint`
  // (in the view's coordinates) when what it was drawn for changed. Only when the painter antialiases and maps
  // the view onto whole device pixels at one scale (a blit then lands on the pixels a fill would); false, with
  // nothing drawn, otherwise.
  bool blitChrome(QPainter& painter, ChromeLayer& layer, double radius, const QColor& colour, double width,
                  double opacity, const std::function<void(QPainter&)>& paint) const;

  std::vector<HudView*> subviews_;
  mutable ChromeLayer backgroundLayer_, borderLayer_;
};

// A transparent image of `pixels` device pixels at `scale`, with `paint` drawn into it antialiased, its origin
// `margin` device pixels in: the drawing a view or a button keeps and blits at its opacity instead of filling
// its shapes again (Qt hands every large antialiased fill to its thread pool, a blit it does not).
QImage drawnLayer(QSize pixels, double scale, const std::function<void(QPainter&)>& paint, int margin = 0);

// The blurred backdrop of a capsule. No compositor blurs what lies behind a window here, and the capsule
// above it is 98 % opaque, so it draws nothing of its own; it keeps the platform settings it stands for.
class HudVisualEffectView : public HudView {
 public:
  std::string material = "hudWindow";
  std::string blendingMode = "behindWindow";
  std::string state = "active";
};

// A non-editable text field without bezel or background of its own unless set.
class HudLabel : public HudView {
 public:
  std::string text;
  QFont font;
  QColor textColor = QColor(255, 255, 255);
  Qt::Alignment alignment = Qt::AlignLeft;
  bool wraps = false;            // word wrapping over several lines
  int maximumNumberOfLines = 1;  // 0: no limit (only with `wraps`)
  bool truncatesTail = false;    // an ellipsis where the text does not fit

  // The size the text asks for within `widthLimit` (one line: its whole width). Measuring shapes the text,
  // which costs more than the rest of a layout pass, so the last answer is kept until the text, the font,
  // the wrapping settings or the limit change (panels that animate lay out many times a second).
  QSizeF intrinsicSize(double widthLimit = std::numeric_limits<double>::infinity()) const;
  // The lines as drawn in the current frame, after wrapping, the line limit and truncation.
  std::vector<QString> displayedLines() const;
  // Whether those lines leave part of the text out; the panel then offers the whole text as the tool tip
  // over the label (`HudPanel::toolTipAt`).
  bool isCut() const;

 protected:
  void drawContent(QPainter& painter) const override;
  bool drawsContent() const override { return true; }

 private:
  // What the last measurement depended on, and its answer. A QFontMetricsF made from a font alone measures
  // at the font's own resolution, which does not follow the panel's screen, so no scale enters the key.
  struct MeasuredSize {
    std::string text;
    QFont font;
    bool wraps = false;
    int maximumNumberOfLines = 1;
    double widthLimit = 0;
    QSizeF size;
  };
  QSizeF measure(double widthLimit) const;
  mutable std::optional<MeasuredSize> measured_;
};

}  // namespace tavik
