// What the app asks of Qt's window-system plugin, and what it learns from it.
#pragma once

#include <xcb/xcb.h>

#include <QSize>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/screen.h"

class QByteArray;
class QObject;
class QWidget;
class QRect;
class QMargins;

namespace tavik::shell {

// Called once, before the QApplication exists: the plugin reads it when it connects to the window system. A
// setting the person gave in the environment is kept.
void chooseQtPlatformSettings();

// The available area (without the desktop's panels) of the real screen the app's windows show on: the one
// holding Qt's origin, where the simulated primary screen's top left lies; in Qt's global coordinates. None
// on a platform without a display (offscreen, minimal): nothing there for a window to fall off. Main thread,
// with the QApplication made.
std::optional<platform::Rect> realDisplayArea();
// The available areas of the other real screens, in the same coordinates (none on a platform without a
// display, or with one screen).
std::vector<platform::Rect> otherRealDisplayAreas();

// The frames a window manager holds an undecorated window to be full-screen by (`keptFromFullScreen`): each
// real screen's whole frame, its panels included, and the frame they make together; in the same coordinates.
// None on a platform without a display.
std::vector<platform::Rect> realScreenFrames();

// The window system's decorations around a top-level window's contents. Right after a window is shown again
// (a change of its flags re-creates it) the window system has not yet said where it stands, and Qt's frame
// can read as smaller than the contents, even of a negative height: until it has, the window counts as
// decorated as it was last seen (as it will be again under a window manager), or as undecorated if it never
// was seen. Every placement of the app's windows reads and sets frames through these, never through
// `frameGeometry` or `move`.
QMargins windowDecoration(const QWidget& window);
// The window's frame: its contents and their decorations, in Qt's global coordinates.
QRect windowFrame(const QWidget& window);
// Puts the window's frame at `frame`: its contents get what the decorations leave of it (and the window
// system is asked for all of it: `askForWidgetGeometry`).
void placeWindowFrame(QWidget& window, const QRect& frame);
// Where Qt's window of the shown top-level `window` has another geometry than its widget after Qt asked the
// window system for what of the widget's changed (the rest at the Qt window's, which can be an earlier
// request's late answer), asks the window system for the whole of the widget's geometry. Every move and
// resize of the app's shown windows passes here: `placeWindowFrame`, and `DisplayFollower` for the others (a
// window moved or resized by its widget, grown by its minimum or its layout).
void askForWidgetGeometry(QWidget& window);

// The window system's clock read now: its time in milliseconds (as it stamps its input events) and a host time
// (`platform::currentHostTime`) taken once it had been read, so not before it. On X, one round trip of a
// connection of its own: a zero-length change of a property on a window of that connection, whose
// PropertyNotify event the server sends back stamped with its time. None on a platform without such a clock
// (offscreen, minimal) or where the server cannot be reached. Main thread, with the QApplication made.
struct WindowSystemTime {
  uint64_t stampMilliseconds = 0;
  uint64_t hostTime = 0;
};
std::optional<WindowSystemTime> windowSystemTimeNow();

// The window system's window of the top-level `window` now, 0 while it has none (none is made here). Qt makes
// the X window again under a new id when a shown window's flags change (the desktop's window standing above
// the app's), while the widget keeps its first id (`internalWinId`): every match of an X event, or a property
// set, on one of the process's windows goes by this one.
uint32_t xWindowOf(const QWidget& window);
// The size of the top-level `window`'s contents as the window system has it now: on X one round trip of Qt's
// connection. None off X, or while the window has no window of the window system. A window manager that moved
// the window may have kept an older size than the one Qt asked for and tell Qt of the move alone: Qt's own
// size is then not the window's.
std::optional<QSize> windowSystemSizeOf(const QWidget& window);
// Runs `lost` at once each time the window system takes the keyboard from `window`'s own window: on X, a
// FocusOut on it (the focus given to another window, or the keyboard grabbed: another program's hot key, the
// window manager's key binding, a popup). Qt tells of a focus going only when it has not come back within a
// moment, so a hot key pressed and let go, or a focus taken and given back, inside that moment is never told
// otherwise. Nothing on a platform without such events (offscreen, minimal). Main thread; the watch lasts as
// long as `window`.
void watchKeyboardLoss(QWidget& window, std::function<void()> lost);
// The same for every top-level window of the process (the dashboard, the Quick Ask card, an alert, a menu...):
// `lost` runs at each FocusOut on any of them. The watch lasts as long as `owner`.
void watchAppKeyboardLoss(QObject& owner, std::function<void()> lost);
// An X event as Qt's X plugin hands it to a native event filter, read once into a copy of the caller's: the
// first 32 bytes and the sequence, a core event whole (every event the app's filters look at is one). None for
// another kind of native event. Qt reads the X server's events on a thread of its own and passes each to the main
// thread through a queue of Qt's, whose locks ThreadSanitizer does not see (Qt is not built with it): Qt's copy
// is read here alone, the one frame scripts/tsan-suppressions.txt names for it; what a filter does with the copy
// stays checked.
std::optional<xcb_generic_event_t> qtXEvent(const QByteArray& eventType, const void* message);
// The same, for an event that may be longer than a core one (an XInput 2 event's fixed part): copies as much of it
// as `capacity` holds into `into` (the rest left as it was) and returns its whole length; 0 for another kind of
// native event.
size_t qtXEventCopy(const QByteArray& eventType, const void* message, void* into, size_t capacity);
// The event's kind, without the bit that says another client sent it.
inline uint8_t xEventKind(const xcb_generic_event_t& event) {
  return event.response_type & 0x7f;
}
// The copy read as the core event of that kind it is.
template <class Event>
Event xEventAs(const xcb_generic_event_t& event) {
  static_assert(sizeof(Event) <= sizeof(xcb_generic_event_t));
  Event typed;
  std::memcpy(&typed, &event, sizeof(Event));
  return typed;
}

// Runs `changed` with the top-level window of the process whose decorations the window system has changed
// without moving or resizing its contents: on X, a PropertyNotify of _NET_FRAME_EXTENTS on its window (a
// window manager framing a window placed by its contents, or changing its decorations), which Qt reports as
// no move or resize. Called from the event loop once Qt has read the event (a minimised window once it is
// restored: placing it would restore it), with the window's frame (and so `windowFrame`) the window system's
// new one. Nothing on a platform without such events (offscreen, minimal). Main thread; the watch lasts as
// long as `owner`. It reads only the type of each event before it
// knows it is one: nothing at all while the window system sends nothing.
void watchFrameExtents(QObject& owner, std::function<void(QWidget&)> changed);

}  // namespace tavik::shell
