// Whether the window system the app will show on answers, asked before a start makes anything: a start in a
// terminal without a display (an ssh session, a text console, tmux keeping the DISPLAY of a session that ended)
// says what is missing and how to give it, instead of Qt's abort inside the QApplication's constructor.
//
// The platforms asked are the ones Qt tries, in its order, once `chooseQtPlatformSettings`
// (shell/qt_platform.h) ran: QT_QPA_PLATFORM's ("xcb", "offscreen", "wayland;xcb", each maybe with
// ":arguments"), else Qt's own choice from the session (Wayland first where WAYLAND_DISPLAY is set or
// XDG_SESSION_TYPE is "wayland", then X); one that answers is enough, and one that needs no display of the
// session (offscreen, minimal, vnc, a framebuffer's, one Qt does not know) answers. X is asked by connecting
// to $DISPLAY's server as Qt's X platform does (its authority, the screen number Xlib checks); Wayland by a
// connection to the compositor's socket. Qt can still fail to start on a display that answers (its plugin
// missing): that is Qt's to say.
//
// An X server no other client holds resets when its last one goes (an Xvfb alone, once the connection of a
// question, or a script's check a moment before, is closed), and while it resets it refuses some of the
// connections that come (one in seven here) and holds the others back. So the question waits for a server
// that takes connections on its socket until it lets this one in (2 s at most), and the connection it made
// stays open (`displayConnectionHeld`) until Qt has made its own (`letTheDisplayGo`).
//
// A server that takes the connection and never answers (stopped, hung, a socket something else listens on)
// would hold the start for good, as it holds Qt: its answer is waited for 10 s at most, and then the start
// says it does not answer. One that refuses this user says why (libxcb writes it on stderr, on each
// connection refused): that goes into the start's one line instead, and it is not asked again.
//
// Thread: any (one question at a time); no QApplication needed.
#pragma once

#include <optional>
#include <string>

namespace tavik::shell {

// None when the display answers (or none is needed); otherwise what is missing and how to give it, one line
// beginning "no display to show the app on: ".
std::optional<std::string> missingDisplay();

// What a start says whose display went before the app was up: for the X server that answered its question
// and has gone, the line `missingDisplay` gives for a display nobody serves, without asking again (another
// server may have taken that display's number meanwhile); where that server is still there (the question's
// connection held and open: it refused Qt's) or no X server answered, `missingDisplay` asked again.
std::string missingDisplayOnceItWent();

// The descriptor of the X connection the last question made and holds, -1 when none: it reads as closed once
// the server has ended.
int displayConnectionHeld();
// Whether the server closed the connection `fd` (it ended). Safe in a signal handler.
bool displayConnectionClosed(int fd);
// Closes the connection held.
void letTheDisplayGo();

}  // namespace tavik::shell
