#include "hud/dashboard_palette.h"
#include "hud/line_limited_label.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace tavik {
namespace {

QColor calibrated(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(a));
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The sidebar's five icons, drawn as line art in an 18 × 18 box: the symbols the platform would supply.
void drawSectionSymbol(QPainter& painter, TavikDashboardSection section, const QRectF& box,
                       const QColor& tint) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(tint, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const double x = box.x();
  const double y = box.y();
  switch (section) {
    case TavikDashboardSection::overview:
      painter.drawLine(QPointF(x + 2, y + 16), QPointF(x + 16, y + 16));
      painter.setBrush(tint);
      painter.drawRoundedRect(QRectF(x + 3.5, y + 9, 2.6, 5.5), 1, 1);
      painter.drawRoundedRect(QRectF(x + 7.7, y + 4, 2.6, 10.5), 1, 1);
      painter.drawRoundedRect(QRectF(x + 11.9, y + 7, 2.6, 7.5), 1, 1);
      break;
    case TavikDashboardSection::history:
      painter.drawArc(QRectF(x + 2, y + 2, 14, 14), 200 * 16, 290 * 16);
      painter.drawLine(QPointF(x + 9, y + 5.5), QPointF(x + 9, y + 9));
      painter.drawLine(QPointF(x + 9, y + 9), QPointF(x + 11.8, y + 10.8));
      painter.drawLine(QPointF(x + 1.8, y + 7.5), QPointF(x + 3.2, y + 10.6));
      painter.drawLine(QPointF(x + 3.2, y + 10.6), QPointF(x + 5.8, y + 8.6));
      break;
    case TavikDashboardSection::dictionary:
      painter.drawRoundedRect(QRectF(x + 3.5, y + 2, 11, 14), 1.8, 1.8);
      painter.drawLine(QPointF(x + 6, y + 2.5), QPointF(x + 6, y + 15.5));
      painter.drawLine(QPointF(x + 8.5, y + 6), QPointF(x + 12, y + 6));
      break;
    case TavikDashboardSection::settings:
      for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4;
        painter.drawLine(QPointF(x + 9 + 5.6 * std::cos(angle), y + 9 + 5.6 * std::sin(angle)),
                         QPointF(x + 9 + 7.4 * std::cos(angle), y + 9 + 7.4 * std::sin(angle)));
      }
      painter.drawEllipse(QPointF(x + 9, y + 9), 5.2, 5.2);
      painter.drawEllipse(QPointF(x + 9, y + 9), 2, 2);
      break;
    case TavikDashboardSection::account:
      painter.drawEllipse(QPointF(x + 9, y + 9), 7.4, 7.4);
      painter.drawEllipse(QPointF(x + 9, y + 7), 2.6, 2.6);
      painter.drawArc(QRectF(x + 4.2, y + 11, 9.6, 7), 20 * 16, 140 * 16);
      break;
  }
  painter.restore();
}

QPushButton* makeDashboardButton(const std::string& title, std::function<void()> action, FontWeight weight) {
  auto* button = new QPushButton(qs(title));
  button->setFont(systemFont(13, weight));
  button->setMinimumHeight(30);
  button->setCursor(Qt::PointingHandCursor);
  if (action)
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

}  // namespace

QString qs(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QColor& paletteBackgroundColor() {
  static const QColor color = calibrated(0.962, 0.96, 0.948);
  return color;
}
const QColor& paletteSidebarColor() {
  static const QColor color = calibrated(0.925, 0.923, 0.9);
  return color;
}
const QColor& paletteCardColor() {
  static const QColor color = calibrated(0.996, 0.996, 0.99);
  return color;
}
const QColor& paletteSoftSurfaceColor() {
  static const QColor color = calibrated(0.93, 0.94, 0.925);
  return color;
}
const QColor& paletteInkColor() {
  static const QColor color = calibrated(0.095, 0.095, 0.09);
  return color;
}
const QColor& paletteMutedInkColor() {
  static const QColor color = calibrated(0.405, 0.4, 0.375);
  return color;
}
const QColor& paletteCardBorderColor() {
  static const QColor color = calibrated(0.18, 0.18, 0.16, 0.12);
  return color;
}
const QColor& paletteAccentBlueColor() {
  static const QColor color = calibrated(0.14, 0.38, 0.78);
  return color;
}
const QColor& paletteSuccessGreenColor() {
  static const QColor color = calibrated(0.22, 0.5, 0.34);
  return color;
}

TavikCardView::TavikCardView(const QColor& color, double radius, QWidget* parent)
    : QWidget(parent), fillColor(color), cornerRadius(radius) {}

void TavikCardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The shadow: a few widening, fading outlines below the card stand in for the platform's blurred shadow.
  painter.setPen(Qt::NoPen);
  const int steps = 6;
  for (int i = steps; i >= 1; --i) {
    const double spread = shadowRadius * i / steps / 3;
    QColor shade(0, 0, 0);
    shade.setAlphaF(static_cast<float>(shadowOpacity / steps));
    painter.setBrush(shade);
    painter.drawPath(
        roundedPath(body.adjusted(-spread, -spread - shadowOffsetY / 2, spread, spread - shadowOffsetY / 2),
                    cornerRadius + spread));
  }
  painter.setBrush(fillColor);
  painter.setPen(QPen(borderColor, 1));
  painter.drawPath(roundedPath(body, cornerRadius));
}

TavikSidebarButton::TavikSidebarButton(TavikDashboardSection section, QWidget* parent)
    : QPushButton(parent),
      menuTitle(section.rawValue()),
      identifier(section.rawValue()),
      section_(section),
      hasIcon_(true) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(44);
  setText(qs(menuTitle));
  setAccessibleName(qs(menuTitle));
  applyActiveStyle();
}

void TavikSidebarButton::applyActiveStyle() {
  background_ = isActive ? QColor::fromRgbF(1, 1, 1, 0.78f) : QColor(0, 0, 0, 0);
  tint_ = isActive ? paletteInkColor() : paletteMutedInkColor();
  setFont(systemFont(15, isActive ? FontWeight::semibold : FontWeight::medium));
  update();
}

void TavikSidebarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background_);
  painter.drawPath(roundedPath(QRectF(rect()), 13));
  // Icon in a 30 × 18 image drawn at x 8 of it, then two spaces before the title.
  const double iconLeft = 10;
  if (hasIcon_)
    drawSectionSymbol(painter, section_, QRectF(iconLeft + 8, (height() - 18) / 2.0, 18, 18), tint_);
  painter.setFont(font());
  painter.setPen(tint_);
  const QString title = QStringLiteral("  ") + qs(menuTitle);
  painter.drawText(QRectF(iconLeft + 30, 0, width() - iconLeft - 30, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, title);
}

TavikWelcomeBackgroundView::TavikWelcomeBackgroundView(QWidget* parent) : QWidget(parent) {}

void TavikWelcomeBackgroundView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  QPainterPath clip = roundedPath(bounds, 24);
  painter.setClipPath(clip);
  // The platform's −18° gradient angle in flipped coordinates: from the left edge slightly downwards.
  const double angle = -18 * M_PI / 180;
  const QPointF center = bounds.center();
  const double half = bounds.width() / 2;
  QLinearGradient gradient(center - QPointF(half * std::cos(angle), -half * std::sin(angle)),
                           center + QPointF(half * std::cos(angle), -half * std::sin(angle)));
  gradient.setColorAt(0, calibrated(0.965, 0.982, 1.0));
  gradient.setColorAt(0.5, calibrated(0.996, 0.995, 0.985));
  gradient.setColorAt(1, calibrated(0.915, 0.96, 0.995));
  painter.fillRect(bounds, gradient);
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Screen);
  const double w = bounds.width();
  const double h = bounds.height();
  for (int i = 0; i <= 6; ++i) {
    const double t = i / 6.0;
    // Unflipped y of the platform turned into the widget's flipped y.
    auto flip = [&](double y) { return h - y; };
    const double y0 = (0.18 + 0.66 * t) * h;
    QPainterPath ribbon(QPointF(-90, flip(y0)));
    ribbon.cubicTo(QPointF(0.24 * w, flip(y0 - 105 + 36 * t)), QPointF(0.68 * w, flip(y0 + 125 - 52 * t)),
                   QPointF(w + 110, flip(y0 - 28 + 42 * t)));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(0.18 - 0.06 * t)), 18 + 22 * t));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ribbon);
  }
  painter.restore();
  // The warm glow at the top centre (the platform's maxY − 190 is the top edge here).
  painter.setPen(Qt::NoPen);
  painter.setBrush(calibrated(1.0, 0.72, 0.54, 0.1));
  painter.drawEllipse(QRectF(bounds.center().x() - 170, 0, 360, 190));
}

QLabel* makeLabel(const std::string& text, double points, FontWeight weight, const QColor& color, bool wraps,
                  QWidget* parent) {
  auto* label = new QLabel(qs(text), parent);
  label->setFont(systemFont(points, weight));
  label->setWordWrap(wraps);
  label->setTextFormat(Qt::PlainText);
  setLabelColor(*label, color);
  return label;
}

void setLabelColor(QLabel& label, const QColor& color) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  label.setPalette(palette);
}

namespace {

// The application icon: a dark rounded square with a white sound wave.
class BrandIconView : public QWidget {
 public:
  explicit BrandIconView(double size) : size_(size) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size_, size_);
    painter.setClipPath(roundedPath(box, 0.22 * size_));
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, calibrated(0.2, 0.21, 0.22));
    fill.setColorAt(1, calibrated(0.06, 0.06, 0.07));
    painter.fillRect(box, fill);
    const double heights[] = {0.22, 0.42, 0.6, 0.42, 0.22};
    const double barWidth = size_ * 0.085;
    const double gap = size_ * 0.06;
    const double total = 5 * barWidth + 4 * gap;
    painter.setPen(Qt::NoPen);
    painter.setBrush(calibrated(1, 0.96, 0.9));
    for (int i = 0; i < 5; ++i) {
      const double h = heights[i] * size_;
      painter.drawRoundedRect(
          QRectF((size_ - total) / 2 + i * (barWidth + gap), (size_ - h) / 2, barWidth, h), barWidth / 2,
          barWidth / 2);
    }
  }

 private:
  double size_;
};

}  // namespace

QWidget* makeBrandHeader(double imageSize, double fontSize, double spacing) {
  auto* header = new QWidget;
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(static_cast<int>(spacing));
  layout->addWidget(new BrandIconView(imageSize), 0, Qt::AlignVCenter);
  QFont font = systemFont(fontSize, FontWeight::bold);
  if (QFontDatabase::families().contains(QStringLiteral("Optima"))) {
    font.setFamilies({QStringLiteral("Optima")});
    font.setItalic(true);
  }
  auto* wordMark = new QLabel(QStringLiteral("Tavik"));
  wordMark->setFont(font);
  setLabelColor(*wordMark, paletteInkColor());
  wordMark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(wordMark, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return header;
}

QWidget* makeSectionHeader(const std::string& title, const std::string& subtitle) {
  auto* header = new QWidget;
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(makeLabel(title, 30, FontWeight::semibold, paletteInkColor(), true));
  layout->addWidget(makeLabel(subtitle, 13, FontWeight::regular, paletteMutedInkColor(), true));
  return header;
}

MetricCard makeMetricCard(const std::string& title, const std::string& value, const std::string& caption) {
  auto* card = new TavikCardView(paletteCardColor(), 18);
  card->setFixedHeight(118);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(0);
  layout->addWidget(makeLabel(title, 12, FontWeight::semibold, paletteMutedInkColor(), true));
  layout->addSpacing(8);
  QLabel* valueLabel = makeLineLimitedLabel(value, 1, 28, FontWeight::semibold, paletteInkColor());
  layout->addWidget(valueLabel);
  layout->addSpacing(6);
  QLabel* captionLabel = makeLineLimitedLabel(caption, 2, 12, FontWeight::regular, paletteMutedInkColor());
  layout->addWidget(captionLabel);
  layout->addStretch(1);
  return {card, valueLabel, captionLabel};
}

QPushButton* makePrimaryButton(const std::string& title, std::function<void()> action) {
  QPushButton* button = makeDashboardButton(title, std::move(action), FontWeight::semibold);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, paletteAccentBlueColor());
  button->setPalette(palette);
  return button;
}

QPushButton* makeSecondaryButton(const std::string& title, std::function<void()> action) {
  return makeDashboardButton(title, std::move(action), FontWeight::medium);
}

QWidget* makeInfoRow(const std::string& title, const std::string& value) {
  auto* row = new QWidget;
  row->setFixedHeight(42);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  layout->addWidget(makeLabel(title, 12, FontWeight::semibold, paletteMutedInkColor(), true));
  // One line, whole: an e-mail address has no blank to wrap at.
  layout->addWidget(makeLineLimitedLabel(value, 1, 15, FontWeight::semibold, paletteInkColor()));
  layout->addStretch(1);
  return row;
}

}  // namespace tavik
