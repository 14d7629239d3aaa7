#include "onboarding/keyboard_picture.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "hud/dashboard_palette.h"
#include "hud/hud_style.h"

namespace tavik {
namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

TavikLayerView::TavikLayerView(QWidget* parent) : QWidget(parent) {}

void TavikLayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(alphaValue);
  const double inset = borderWidth / 2;
  const QRectF body = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  if (shadowOpacity > 0 && shadowRadius > 0) {
    // A few widening, fading outlines below the view stand in for the platform's blurred shadow.
    painter.setPen(Qt::NoPen);
    const int steps = 4;
    for (int i = steps; i >= 1; --i) {
      const double spread = shadowRadius * i / steps / 3;
      painter.setBrush(withAlpha(shadowColor, shadowOpacity / steps));
      painter.drawRoundedRect(body.adjusted(-spread, -spread + 2, spread, spread + 2), cornerRadius + spread,
                              cornerRadius + spread);
    }
  }
  painter.setBrush(backgroundColor);
  painter.setPen(borderWidth > 0 ? QPen(borderColor, borderWidth) : QPen(Qt::NoPen));
  painter.drawRoundedRect(body, cornerRadius, cornerRadius);
}

TavikKeyboardKeyView::TavikKeyboardKeyView(const std::string& title, bool compact, QWidget* parent)
    : TavikLayerView(parent), label(new QLabel(this)), compact_(compact) {
  cornerRadius = compact ? 7 : 9;
  label->setText(qs(title));
  label->setAlignment(Qt::AlignCenter);
  fontSize_ = keyboardKeyFontSize(title, compact);
  label->setFont(systemFont(fontSize_, FontWeight::semibold));
  label->setWordWrap(false);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TavikKeyboardKeyView::resizeEvent(QResizeEvent*) {
  const QStringList lines = label->text().split(QLatin1Char('\n'));
  auto widest = [&lines](const QFont& font) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
  };
  auto tallest = [&lines](const QFont& font) { return QFontMetricsF(font).height() * lines.size(); };
  QFont font = systemFont(fontSize_, FontWeight::semibold);
  // Every title shows whole. One too wide for the keycap first gives up the insets down to a hairline, then
  // is set narrower (down to 70 % of its width); only a keycap drawn smaller still (a crop on a small
  // picture) gets a smaller size.
  const double natural = widest(font);
  double inset = compact_ ? 3 : 6;
  if (natural > width() - 2 * inset)
    inset = std::max(compact_ ? 1.0 : 2.0, std::floor((width() - natural) / 2));
  const double available = std::max(width() - 2 * inset, 0.0);
  if (natural > available && natural > 0) {
    font.setStretch(std::max(70, static_cast<int>(std::floor(100 * available / natural))));
  }
  for (int step = 0; step < 24 && (widest(font) > available || tallest(font) > height()); ++step) {
    font.setPointSizeF(font.pointSizeF() * 0.92);
  }
  label->setFont(font);
  label->setGeometry(static_cast<int>(inset), 0, static_cast<int>(std::ceil(available)), height());
}

TavikKeyboardKeyView* makeKeyboardKeyView(const std::string& title, KeyHighlightState state, bool compact) {
  auto* view = new TavikKeyboardKeyView(title, compact);
  styleKeyboardKeyView(*view, state);
  return view;
}

void styleKeyboardKeyView(TavikKeyboardKeyView& view, KeyHighlightState state) {
  const QColor& accent = paletteAccentBlueColor();
  view.state = state;
  view.shadowColor = accent;
  QColor labelColor;
  switch (state) {
    case KeyHighlightState::normal:
      view.backgroundColor = whiteAlpha(0.82);
      view.borderColor = QColor::fromRgbF(0.78f, 0.78f, 0.78f, 1.0f);
      view.borderWidth = 1.0;
      labelColor = paletteInkColor();
      view.shadowOpacity = 0;
      view.shadowRadius = 0;
      break;
    case KeyHighlightState::target:
      view.backgroundColor = withAlpha(accent, 0.16);
      view.borderColor = withAlpha(accent, 0.36);
      view.borderWidth = 1.5;
      labelColor = accent;
      view.shadowOpacity = 0;
      view.shadowRadius = 0;
      break;
    case KeyHighlightState::pressed:
      view.backgroundColor = accent;
      view.borderColor = accent;
      view.borderWidth = 1.5;
      labelColor = Qt::white;
      view.shadowOpacity = 0.2;
      view.shadowRadius = 10;
      break;
  }
  setLabelColor(*view.label, labelColor);
  view.update();
}

TavikKeyboardCanvasView::TavikKeyboardCanvasView(
    TavikKeyboardLayoutSpec spec, double padding, std::set<std::string> cropKeyIDs, bool cropsToFocus,
    TavikKeyboardCropMode cropMode,
    std::vector<std::pair<TavikKeyboardKeySpec, TavikKeyboardKeyView*>> keyViews)
    : spec(std::move(spec)),
      padding(padding),
      cropKeyIDs(std::move(cropKeyIDs)),
      cropsToFocus(cropsToFocus),
      cropMode(cropMode),
      keyViews(std::move(keyViews)) {
  setAttribute(Qt::WA_TranslucentBackground);
  for (const auto& [keySpec, view] : this->keyViews) view->setParent(this);
}

QSize TavikKeyboardCanvasView::sizeHint() const {
  return QSize(static_cast<int>(std::lround(spec.width * kKeyboardPointsPerUnit)),
               static_cast<int>(std::lround(spec.height * kKeyboardPointsPerUnit)));
}

void TavikKeyboardCanvasView::layoutKeys() {
  const std::vector<platform::Rect> frames = keyboardCanvasKeyFrames(
      spec, width(), height(), KeyboardCanvasParameters{padding, cropKeyIDs, cropsToFocus, cropMode});
  if (frames.size() != keyViews.size()) return;
  for (size_t i = 0; i < frames.size(); ++i) {
    TavikKeyboardKeyView* view = keyViews[i].second;
    const platform::Rect& f = frames[i];
    view->setGeometry(QRectF(f.x, f.y, f.width, f.height).toRect());
    view->cornerRadius = keyboardKeyCornerRadius(f.height);
  }
}

void TavikKeyboardCanvasView::resizeEvent(QResizeEvent*) {
  layoutKeys();
}

TavikKeyboardPictureView::TavikKeyboardPictureView(TavikKeyboardCanvasView* canvas, bool compact)
    : canvas(canvas) {
  backgroundColor = whiteAlpha(0.58);
  cornerRadius = compact ? 12 : 18;
  canvas->setParent(this);
}

void TavikKeyboardPictureView::resizeEvent(QResizeEvent*) {
  canvas->setGeometry(rect());
  // Keys the crop leaves outside fall beyond the rounded bounds and are clipped.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace tavik
