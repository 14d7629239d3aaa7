// What the history views use beside the dashboard's palette and card view: a view with no background of its
// own (scroll areas' viewports and documents), and (hud/line_limited_label.h) the cut of a text to a number of
// lines ending in "…" and the label that shows at most that many lines of its text.
//
// Main thread only. Nothing here fails.
#pragma once

#include <QLabel>
#include <QWidget>

#include "hud/dashboard_palette.h"
#include "hud/line_limited_label.h"

namespace tavik {

// No background of its own: what lies behind shows through.
void makeTransparent(QWidget& widget);

}  // namespace tavik
