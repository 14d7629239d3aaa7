// What the history views use beside the dashboard's palette and card view: a view with no background of its
// own (scroll areas' viewports and documents).
//
// Main thread only. Nothing here fails.
#pragma once

#include <QWidget>

#include "hud/dashboard_palette.h"

namespace tavik {

// No background of its own: what lies behind shows through.
void makeTransparent(QWidget& widget);

}  // namespace tavik
