// Where a window or popover of ours may lie: the available area (the visible frame, without the menu bar and
// the Dock) of a screen, in Qt's global coordinates (origin at the primary screen's top left, y downwards),
// and the placement of a popover beside its anchor that keeps it whole in that area.
//
// Main thread only (Qt geometry). Nothing fails: without any screen the fallback visible frame stands in.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tavik {

// The available area of the screen whose frame holds `globalPoint`, else of the main screen.
QRect availableScreenArea(QPoint globalPoint);

// A popover of `size` beside `anchor` (both global): right of it and centred on it vertically, flipped to its
// left when the right side lacks the room, then shifted into `area`; a popover taller or wider than the area
// is made as small as the area.
QRect placePopoverBeside(const QRect& anchor, QSize size, const QRect& area);

}  // namespace tavik
