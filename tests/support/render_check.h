// The render check of the panels: what a person would see as broken in a rendered panel, found from the
// widgets' geometry and fonts rather than from pixels.
//
// - A label whose text does not fit its rectangle (cut at a side, a line lost at the bottom); a line-limited
//   label is judged by the whole lines it shows (`TavikLineLimitedLabel::shownText`), a HUD label that
//   truncates its tail (`truncatesTail`) by its frame.
// - A label whose rectangle an ancestor cuts (a card too small for what it holds), or whose text runs into
//   another control of the same window (a button, a field, another label's text).
// - A window or popover that lies partly outside the available area (the visible frame) of every screen.
// - A panel that must be in front of a window but is not: not shown, not kept above it by the window system
//   (its transient parent), or not the key window while it is modal to it.
//
// Header-only for the UI tests; main thread only. Each finding is one readable line.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTextLayout>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <string>
#include <vector>

#include "hud/hud_panel.h"
#include "hud/hud_view.h"
#include "hud/line_limited_label.h"
#include "hud/wrapped_text.h"
#include "platform/screen.h"

namespace tavik::testing {

inline std::string describe(const QWidget& widget) {
  std::string name = widget.metaObject()->className();
  if (widget.isWindow() && !widget.windowTitle().isEmpty())
    name += " \"" + widget.windowTitle().toStdString() + "\"";
  if (!widget.objectName().isEmpty()) name += "#" + widget.objectName().toStdString();
  if (const auto* label = qobject_cast<const QLabel*>(&widget))
    name += " \"" + label->text().toStdString() + "\"";
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
    name += " [" + button->text().toStdString() + "]";
  return name;
}

inline std::string describe(const QRect& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) +
         " × " + std::to_string(r.height()) + ")";
}

// The findings as one text, a line each, for an assertion that there are none.
inline std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

// Where a label's text is drawn, in the label's own coordinates, and whether that is inside its contents.
struct LabelText {
  QRect drawn;
  QSize needed;
  bool fits = true;
};

// What a label draws: its text, or the whole lines a line-limited label shows of it.
inline QString drawnText(const QLabel& label) {
  if (const auto* limited = dynamic_cast<const TavikLineLimitedLabel*>(&label)) return limited->shownText();
  return label.text();
}

inline LabelText labelText(const QLabel& label) {
  const QRect area = label.contentsRect();
  const QFontMetrics metrics(label.font());
  const QString text = drawnText(label);
  QSize needed;
  if (label.wordWrap()) {
    needed =
        metrics.boundingRect(QRect(0, 0, std::max(area.width(), 1), 1 << 20), Qt::TextWordWrap, text).size();
  } else {
    needed = metrics.size(0, text);
  }
  LabelText result;
  result.needed = needed;
  // One pixel of slack: rounding of fractional advances.
  result.fits = needed.width() <= area.width() + 1 && needed.height() <= area.height() + 1;
  result.drawn = QStyle::alignedRect(label.layoutDirection(), label.alignment(),
                                     needed.boundedTo(QSize(area.width(), 1 << 20)), area);
  return result;
}

// True when a wrapped label's last line holds a single character (with its punctuation) of a longer text:
// "换。" alone under a full line reads as a mistake.
inline bool endsInALoneCharacter(const QLabel& label) {
  return label.wordWrap() &&
         leavesALoneLastCharacter(drawnText(label), label.font(), label.contentsRect().width());
}

// True for the viewport of a scroll area: what it clips is scrolled out of view, not cut.
inline bool isScrollViewport(const QWidget& widget) {
  return qobject_cast<const QAbstractScrollArea*>(widget.parentWidget()) != nullptr;
}

// The part of `widget`'s rectangle (in its window's coordinates) that its ancestors leave visible, up to the
// window or the nearest scroll viewport; none when an ancestor that clips on purpose (one with a mask, as
// the keyboard picture cropped to a few keys) leaves it partly or wholly outside.
inline std::optional<QRect> visibleInWindow(const QWidget& widget, const QRect& local) {
  const QRect whole(widget.mapTo(widget.window(), local.topLeft()), local.size());
  for (const QWidget* ancestor = widget.parentWidget(); ancestor != nullptr && !ancestor->isWindow();
       ancestor = ancestor->parentWidget()) {
    const QRect bounds(ancestor->mapTo(widget.window(), QPoint(0, 0)), ancestor->size());
    if (!ancestor->mask().isEmpty() && !bounds.contains(whole)) return std::nullopt;
  }
  QRect rect = whole;
  for (const QWidget* ancestor = widget.parentWidget(); ancestor != nullptr;
       ancestor = ancestor->parentWidget()) {
    if (isScrollViewport(*ancestor)) break;  // scrolled out of view, not cut
    const QRect bounds(ancestor->mapTo(widget.window(), QPoint(0, 0)), ancestor->size());
    rect &= bounds;
    if (ancestor->isWindow()) break;
  }
  return rect;
}

inline bool isControl(const QWidget& widget) {
  return qobject_cast<const QAbstractButton*>(&widget) != nullptr ||
         qobject_cast<const QLineEdit*>(&widget) != nullptr ||
         qobject_cast<const QComboBox*>(&widget) != nullptr;
}

inline bool isRelated(const QWidget& a, const QWidget& b) {
  return a.isAncestorOf(&b) || b.isAncestorOf(&a) || &a == &b;
}

// Labels of `root` (and of windows it holds) whose text is cut, hidden by an ancestor or runs into another
// control.
inline std::vector<std::string> textFaults(QWidget& root) {
  std::vector<std::string> faults;
  std::vector<QWidget*> widgets{&root};
  for (QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
  struct Placed {
    QWidget* widget;
    QRect inWindow;  // the drawn text of a label, the whole rectangle of a control
  };
  std::vector<Placed> placed;
  for (QWidget* widget : widgets) {
    if (!widget->isVisibleTo(&root) && widget != &root) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
      const LabelText text = labelText(*label);
      const std::optional<QRect> visible = visibleInWindow(*label, text.drawn);
      if (!visible) continue;  // cropped out of view on purpose
      if (!text.fits) {
        faults.push_back(describe(*label) + ": text of " + std::to_string(text.needed.width()) + " × " +
                         std::to_string(text.needed.height()) + " does not fit " +
                         describe(label->contentsRect()));
      }
      if (endsInALoneCharacter(*label)) {
        faults.push_back(describe(*label) + ": a lone character wraps onto its last line at width " +
                         std::to_string(label->contentsRect().width()));
      }
      const QRect drawn(label->mapTo(label->window(), text.drawn.topLeft()), text.drawn.size());
      if (!visible->contains(drawn.adjusted(1, 1, -1, -1)) && drawn.isValid()) {
        faults.push_back(describe(*label) + ": text cut by an ancestor at " + describe(drawn));
      }
      placed.push_back({label, *visible});
    } else if (isControl(*widget)) {
      placed.push_back({widget, QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size())});
    }
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    if (!qobject_cast<QLabel*>(placed[i].widget)) continue;
    for (size_t j = 0; j < placed.size(); ++j) {
      if (i == j || placed[i].widget->window() != placed[j].widget->window()) continue;
      if (isRelated(*placed[i].widget, *placed[j].widget)) continue;
      if (qobject_cast<QLabel*>(placed[j].widget) && j < i) continue;  // each pair of labels once
      if (placed[i].inWindow.intersects(placed[j].inWindow)) {
        faults.push_back(describe(*placed[i].widget) + ": text runs into " + describe(*placed[j].widget));
      }
    }
  }
  return faults;
}

// The lines `text` takes when drawn `width` wide: a line break starts one.
inline int drawnLines(const QString& text, const QFont& font, int width) {
  QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

// A line-limited label holding `whole`, as a person sees it: its text is the whole text, the lines it shows
// fit its rectangle whole and are no more than its limit, they end in "…" exactly when they are not the whole
// text (the rest being the start of it, or its start and end for a middle cut), and while cut the whole text
// is its tool tip.
inline std::vector<std::string> cutFaults(const TavikLineLimitedLabel& label, const QString& whole) {
  std::vector<std::string> faults;
  const std::string name = describe(label);
  if (label.text() != whole) return {name + ": holds another text than \"" + whole.toStdString() + "\""};
  const LabelText text = labelText(label);
  if (!text.fits) {
    faults.push_back(name + ": shows " + std::to_string(text.needed.width()) + " × " +
                     std::to_string(text.needed.height()) + " in " + describe(label.contentsRect()));
  }
  const QString shown = label.shownText();
  const int lines =
      drawnLines(shown, label.font(), label.wordWrap() ? label.contentsRect().width() : 1 << 20);
  if (lines > label.maxLines)
    faults.push_back(name + ": shows " + std::to_string(lines) + " lines, more than " +
                     std::to_string(label.maxLines));
  if (shown == whole) {
    if (!label.toolTip().isEmpty()) faults.push_back(name + ": a tool tip on a text shown whole");
    return faults;
  }
  const QString kept = shown.left(shown.indexOf(QStringLiteral("…")));
  if (!shown.endsWith(QStringLiteral("…")) && !shown.contains(QStringLiteral("…")))
    faults.push_back(name + ": cut to \"" + shown.toStdString() + "\" without \"…\"");
  else if (!whole.startsWith(kept))
    faults.push_back(name + ": shows \"" + shown.toStdString() + "\", which is not where its text starts");
  if (label.toolTip() != whole)
    faults.push_back(name + ": cut, and its tool tip is \"" + label.toolTip().toStdString() + "\"");
  return faults;
}

// The HUD labels of a panel: a text that needs more room than its frame (unless it truncates on purpose), a
// truncated text whose whole is not the tool tip over it, or drawn lines that run into (or touch, within
// kClearance) one of the panel's buttons.
inline constexpr double kClearance = 4;

inline void collectHudFaults(const HudView& view, QPointF origin, const HudPanel& panel,
                             std::vector<std::string>& faults) {
  if (!view.isDrawn()) return;
  const QRectF frame = view.frame.translated(origin);
  if (const auto* label = dynamic_cast<const HudLabel*>(&view); label != nullptr && !label->text.empty()) {
    const QSizeF needed = label->intrinsicSize(label->wraps ? label->frame.width() : 1e9);
    const bool fits =
        needed.width() <= label->frame.width() + 1 && needed.height() <= label->frame.height() + 1;
    if (!fits && !label->truncatesTail)
      faults.push_back("HudLabel \"" + label->text + "\": text does not fit");
    // A cut text stays reachable: the panel's tool tip over the label is the whole text.
    if (label->isCut() && panel.toolTipAt(frame.center()) != label->text)
      faults.push_back("HudLabel \"" + label->text + "\": cut, and the tool tip over it is \"" +
                       panel.toolTipAt(frame.center()) + "\"");
    // Where the lines are drawn: from the frame's top, a line spacing apart, each placed by its own width (a
    // short first line beside the close button does not reach it).
    const QFontMetricsF metrics(label->font);
    double y = frame.y();
    for (const QString& line : label->displayedLines()) {
      const double width = metrics.horizontalAdvance(line);
      double x = frame.x();
      if (label->alignment & Qt::AlignHCenter) x += (frame.width() - width) / 2;
      if (label->alignment & Qt::AlignRight) x += frame.width() - width;
      const QRectF drawn(x, y, width, metrics.lineSpacing());
      y += metrics.lineSpacing();
      for (const QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&panel)) continue;
        // Touching counts: a line of text needs some air above a button.
        if (drawn.adjusted(-kClearance, -kClearance, kClearance, kClearance)
                .intersects(QRectF(button->geometry()))) {
          faults.push_back("HudLabel \"" + label->text + "\": runs into " + describe(*button));
        }
      }
    }
  }
  for (const HudView* child : view.subviews()) collectHudFaults(*child, frame.topLeft(), panel, faults);
}

inline std::vector<std::string> hudTextFaults(HudPanel& panel) {
  std::vector<std::string> faults;
  collectHudFaults(panel.contentView(), QPointF(0, 0), panel, faults);
  return faults;
}

// The visible frames of the simulated screens in Qt's global coordinates (y downwards from the primary
// screen's top).
inline std::vector<QRect> availableAreas() {
  std::vector<QRect> areas;
  const std::vector<platform::Screen> screens = platform::screens();
  if (screens.empty()) return areas;
  const double primaryHeight = screens.front().frame.height;
  for (const platform::Screen& screen : screens) {
    const platform::Rect& v = screen.visibleFrame;
    areas.emplace_back(static_cast<int>(v.x), static_cast<int>(primaryHeight - v.maxY()),
                       static_cast<int>(v.width), static_cast<int>(v.height));
  }
  return areas;
}

// A window (or popover) that no screen's available area holds whole.
inline std::vector<std::string> offScreenFaults(const QWidget& window) {
  const QRect frame = window.geometry();
  for (const QRect& area : availableAreas()) {
    if (area.contains(frame)) return {};
  }
  return {describe(window) + ": " + describe(frame) + " lies partly outside the screens' available area"};
}

// `panel` is shown in front of `behind`: visible, kept above it by the window system, and the key window
// while it is modal to it.
inline std::vector<std::string> frontFaults(const QWidget& panel, const QWidget& behind) {
  std::vector<std::string> faults;
  if (!panel.isVisible()) return {describe(panel) + ": not shown"};
  const QWindow* parent = panel.windowHandle() != nullptr ? panel.windowHandle()->transientParent() : nullptr;
  while (parent != nullptr && parent != behind.windowHandle()) parent = parent->transientParent();
  if (parent == nullptr) faults.push_back(describe(panel) + ": nothing keeps it above " + describe(behind));
  if (panel.isModal() && QApplication::activeWindow() == &behind) {
    faults.push_back(describe(behind) + " is the key window over its modal " + describe(panel));
  }
  return faults;
}

}  // namespace tavik::testing
