// How a text wraps in a label of a given width, for the panels that keep a word-wrapped text from looking
// broken.
//
// Main thread only (Qt text layout). Nothing fails.
#pragma once

#include <QFont>
#include <QString>

namespace tavik {

// True when `text` wrapped at `width` leaves one character (with any punctuation after it) alone on its last
// line, under at least one full line: "换。" alone reads as a mistake.
bool leavesALoneLastCharacter(const QString& text, const QFont& font, int width);

}  // namespace tavik
