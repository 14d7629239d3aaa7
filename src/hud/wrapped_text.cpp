#include "hud/wrapped_text.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace tavik {

bool leavesALoneLastCharacter(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    line.setLineWidth(width);
  layout.endLayout();
  if (layout.lineCount() < 2) return false;
  const QTextLine last = layout.lineAt(layout.lineCount() - 1);
  QString tail = text.mid(last.textStart(), last.textLength()).trimmed();
  while (!tail.isEmpty() && tail.back().isPunct()) tail.chop(1);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, tail);
  int count = 0;
  while (graphemes.toNextBoundary() > 0) ++count;
  return count == 1;
}

}  // namespace tavik
