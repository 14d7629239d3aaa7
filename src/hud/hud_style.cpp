#include "hud/hud_style.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tavik {

namespace {

int screenSaverLevelPlusOne() {
  return platform::windowLevelForKey(platform::WindowLevelKey::screenSaver) + 1;
}

std::atomic<int>& hudLevelSlot() {
  static std::atomic<int> level{screenSaverLevelPlusOne()};
  return level;
}

QColor rgba(double r, double g, double b, double a) {
  QColor color;
  color.setRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
  return color;
}

// Bézier coordinate for parameter t with control values p1, p2 (end points 0 and 1).
double bezier(double t, double p1, double p2) {
  double u = 1 - t;
  return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

}  // namespace

int hudWindowLevel() {
  return hudLevelSlot().load();
}

void installHudWindowLevel() {
  hudLevelSlot().store(screenSaverLevelPlusOne());
}

int floatingWindowLevel() {
  return platform::windowLevelForKey(platform::WindowLevelKey::floating);
}

const QColor& hudCapsuleFillColor() {
  static const QColor color = rgba(0.118, 0.13, 0.136, 0.98);
  return color;
}

const QColor& hudCapsuleBorderColor() {
  static const QColor color = whiteAlpha(0.28);
  return color;
}

const QColor& hudShimmerColor() {
  static const QColor color = whiteAlpha(0.10);
  return color;
}

QColor whiteAlpha(double alpha) {
  return rgba(1, 1, 1, std::clamp(alpha, 0.0, 1.0));
}

QColor blackAlpha(double alpha) {
  return rgba(0, 0, 0, std::clamp(alpha, 0.0, 1.0));
}

QColor systemBlueAlpha(double alpha) {
  return rgba(0, 122.0 / 255, 1, std::clamp(alpha, 0.0, 1.0));
}

QFont systemFont(double points, FontWeight weight) {
  QFont font;
  // The colour emoji family comes before the symbol family: DejaVu Sans has monochrome outlines of some
  // emoji (the faces among them), and an emoji should look the same whichever font would have it.
  font.setFamilies(QStringList{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Color Emoji"),
                               QStringLiteral("DejaVu Sans")});
  // Qt sizes points against the screen's logical DPI; scale so one platform point is one logical pixel.
  double dpi = 96;
  if (QGuiApplication::primaryScreen() != nullptr)
    dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  font.setPointSizeF(points * 72.0 / dpi);
  switch (weight) {
    case FontWeight::regular:
      font.setWeight(QFont::Normal);
      break;
    case FontWeight::medium:
      font.setWeight(QFont::Medium);
      break;
    case FontWeight::semibold:
      // The installed CJK family has a regular face only, and fontconfig synthesises a heavier one from
      // bold on: asked for as demibold, semibold text would draw as regular. Synthetic emboldening leaves
      // the advances alone, so measured widths are those of the regular face either way.
      font.setWeight(QFont::Bold);
      break;
    case FontWeight::bold:
      font.setWeight(QFont::Bold);
      break;
  }
  font.setHintingPreference(QFont::PreferNoHinting);  // widths close to the unhinted platform metrics
  return font;
}

double easeOut(double fraction) {
  if (fraction <= 0) return 0;
  if (fraction >= 1) return 1;
  // Control points (0, 0) and (0.58, 1): solve x(t) = fraction by bisection (x is monotonic), answer y(t).
  double low = 0;
  double high = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (low + high) / 2;
    if (bezier(mid, 0, 0.58) < fraction) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return bezier((low + high) / 2, 0, 1);
}

platform::Rect hudVisibleFrame(const std::optional<platform::Screen>& screen) {
  if (screen) return screen->visibleFrame;
  if (auto main = platform::mainScreen()) return main->visibleFrame;
  return kFallbackVisibleFrame;
}

double hudBottomOffset(double visibleHeight) {
  double d = visibleHeight * 0.055;
  if (d < 30) return 8;
  if (d >= 64) return 26;
  return std::max(d - 38, 8.0);
}

}  // namespace tavik
