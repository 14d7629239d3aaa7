#include "hud/screen_area.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "hud/hud_style.h"
#include "platform/screen.h"

namespace tavik {

namespace {

QRect toQt(const platform::Rect& rect, double primaryHeight) {
  return QRect(static_cast<int>(std::lround(rect.x)),
               static_cast<int>(std::lround(primaryHeight - rect.maxY())),
               static_cast<int>(std::lround(rect.width)), static_cast<int>(std::lround(rect.height)));
}

}  // namespace

QRect availableScreenArea(QPoint globalPoint) {
  const std::vector<platform::Screen> screens = platform::screens();
  const double primaryHeight = screens.empty() ? kFallbackVisibleFrame.height : screens.front().frame.height;
  for (const platform::Screen& screen : screens) {
    if (toQt(screen.frame, primaryHeight).contains(globalPoint))
      return toQt(screen.visibleFrame, primaryHeight);
  }
  return toQt(hudVisibleFrame(), primaryHeight);
}

QRect placePopoverBeside(const QRect& anchor, QSize size, const QRect& area) {
  size = size.boundedTo(area.size());
  int x = anchor.right() + 1;
  if (x + size.width() > area.right() + 1 && anchor.left() - size.width() >= area.left()) {
    x = anchor.left() - size.width();
  }
  int y = anchor.center().y() - size.height() / 2;
  x = std::clamp(x, area.left(), area.right() + 1 - size.width());
  y = std::clamp(y, area.top(), area.bottom() + 1 - size.height());
  return QRect(QPoint(x, y), size);
}

}  // namespace tavik
