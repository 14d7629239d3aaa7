// Whether the window system the app will show on answers, asked before a start makes anything: a start in a
// terminal without a display (an ssh session, a text console, tmux keeping the DISPLAY of a session that ended)
// says what is missing and how to give it, instead of Qt's abort inside the QApplication's constructor.
//
// The platforms asked are the ones Qt tries, in its order, once `chooseQtPlatformSettings`
// (shell/qt_platform.h) ran, as Qt 6.4's QGuiApplication chooses them: QT_QPA_PLATFORM's ("xcb", "offscreen",
// "wayland;xcb", each maybe with ":arguments"), else the session's (Wayland first where XDG_SESSION_TYPE is
// "wayland" or WAYLAND_DISPLAY is set at all, then X). One that Qt can start on is enough: its plugin is
// found where Qt looks for it (its metadata names the platform) and loads, and its display answers (offscreen,
// minimal and vnc need none; one on the machine's own devices, eglfs, linuxfb, minimalegl, vkkhrdisplay, is
// started for real in a child process, and where it aborts or finds no screen Qt tries no further). X is asked by
// connecting to $DISPLAY's server as Qt's X platform does (DISPLAY read as libxcb reads it: its protocol, an
// IPv6 address in brackets; its authority, the screen number Xlib checks);
// Wayland by a round trip with the compositor on its socket. A platform whose plugin is missing (Qt's
// Wayland platform where only its X one is installed) is told as that, with where to get it.
//
// An X server no other client holds resets when its last one goes (an Xvfb alone, once the connection of a
// question, or a script's check a moment before, is closed), and while it resets it refuses some of the
// connections that come (one in seven here) and holds the others back. So the question waits for a server
// that takes connections on its socket until it lets this one in (2 s at most), and the connection it made
// stays open (`displayConnectionHeld`) until Qt has made its own (`letTheDisplayGo`).
//
// A server that takes the connection and never answers (stopped, hung, a socket something else listens on)
// would hold the start for good, as it holds Qt, and a host that never answers the connection holds it for
// minutes: every step of a question (the host's name looked up, the connection, the server's answer; the
// compositor's) waits 10 s at most, and then the start says which does not answer. One that refuses says why
// (libxcb writes it on stderr, on each connection refused): that goes into the start's one line instead, told
// as what it is (at its limit of clients; this user not let in: its authority), and it is not asked again.
//
// Thread: any (one question at a time); no QApplication needed.
#pragma once

#include <optional>
#include <string>

namespace tavik::shell {

// None when Qt can start on one of the platforms it tries; otherwise what is missing and how to give it, one
// line beginning "no display to show the app on: " (a display missing), or "Qt cannot show the app: " (a
// platform's plugin missing among the reasons).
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
