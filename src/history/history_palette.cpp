#include "history/history_palette.h"

#include <QPalette>

namespace tavik {

void makeTransparent(QWidget& widget) {
  widget.setAutoFillBackground(false);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Base, Qt::transparent);
  widget.setPalette(palette);
}

}  // namespace tavik
