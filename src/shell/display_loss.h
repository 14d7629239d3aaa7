// The window system going away under the app (a logout or shutdown ends the X server with every other process
// of the session). Qt's X platform, finding its connection broken inside its event processing, says "The
// X11 connection broke (error 1). Did the X11 server die?" and ends the process with exit(1) right there,
// before the app's quit could keep anything: the paste in flight cut with the user's clipboard not given back
// and the turn's record lost, the Fn setting left taken. So the user's data never depends on the display:
// while a `DisplayLossWatch` lives (around Qt's main loop), that moment runs `onGone` instead, which never
// returns into Qt (whose next event processing would exit) and ends the process itself.
//
// One place sees it, on the main thread: Qt's message, before its exit (a message handler, handing every
// message on to the one before it; and a logging filter that keeps that message coming to it when the user's
// logging rules silence Qt's warnings, which it then hands on to no one). An exit of Qt's after a message
// worded otherwise would go by unseen: a test reads the messages of the installed X platform
// (display_loss_ui_test.cpp). It cannot be caught inside that exit instead: by then the exit has destroyed the
// statics made since, and a quit run there crashed.
// Another thread that finds the connection broken (Xlib's own fatal error) is held for good, the quit's bound
// started, while the main thread finds it on its next pass.
// A call on the dead connection from inside the quit (its own, or the teardown's after the main loop) says it
// again: Xlib's fatal error would then end the process with exit(1) (`takeXlibsFatalError` makes it the
// watch's, which lets the quit go on), and Qt's event processing would too (the quit ends there, by
// the signal taken or with `kDisplayGoneStatus`).
//
// `main` ends such a run by the signal taken when one came (a logout's TERM, before or after the display
// went), else with `kDisplayGoneStatus`; one watch covers the start until the app is up (Qt connecting, the
// app assembled, the main loop's first pass until the launch), which then ends without a quit (nothing is
// taken yet) and leaves nothing of its own, another the app from its launch.
//
// A display that goes after the start asked it (`missingDisplay`, shell/display_check.h) and before Qt has
// connected ends the QApplication's constructor: Qt says it could not connect, then that no platform could be
// started, and aborts; or, gone while Qt reads the screens, Qt's X platform crashes on an answer it takes for
// granted (SIGSEGV in QXcbScreen). While a watch lives, that last word runs `onGone` too when the X server the
// start asked has gone or the display does not answer (asked again: a server that took the question may refuse
// Qt's connection), and so does that crash while Qt connects (`qtConnects`) when the X server
// has gone; a Qt that cannot start on a display that answers (its plugin missing) aborts as before, and any
// other crash stays the crash it is. Qt's words while it connects wait: a start whose display went says its
// own line alone.
#pragma once

#include <functional>

namespace tavik::shell {

// EX_UNAVAILABLE: the service the process needs (its display) is gone.
constexpr int kDisplayGoneStatus = 69;

class DisplayLossWatch {
 public:
  // Main thread, before or after the QApplication is made. `onGone` runs once, on the main thread, and must not
  // return.
  explicit DisplayLossWatch(std::function<void()> onGone);
  // The message handler before it is back.
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

  // Once Qt has connected to the X server (main thread; a watch made after the QApplication does it itself):
  // Xlib's fatal I/O error is the watch's from now on, for the process's life (also once the watch is gone,
  // as the quit after the main loop tears Qt down), in place of Qt's handler of it and Xlib's end after it,
  // which both end the process with exit(1). It never ends the process: with a watch alive its word runs the
  // watch's quit (as Qt's word does), otherwise the quit already running goes on, the Display dead.
  static void takeXlibsFatalError();

  // Whether the display went away (its quit runs or ran): nothing may enter Qt's event processing any more, and
  // a modal alert, which would run its own loop there, is answered by none of its buttons. Main thread.
  static bool displayGone();

  // Whether `message` is the X platform's word that its connection broke.
  static bool saysTheDisplayWentAway(const char* message);
  // Whether `message` is Qt's last word before it aborts, no platform started.
  static bool saysNoPlatformStarted(const char* message);

  // From `qtConnects` (right before the QApplication is made, a watch alive) to `qtConnected` (once it is):
  // Qt's messages wait, from any thread (a start that ends then drops them: what they say, its line says; Qt's
  // abort otherwise hands them on first), and a crash of the main thread (SIGSEGV, SIGBUS) runs `onGone`, from
  // its handler, when the X server has gone meanwhile: the connection the start's question holds
  // (`displayConnectionHeld`) reads as closed. The crashed thread is inside Qt's X platform, holding none of
  // the locks `onGone` takes; a crash with the server there goes on as it would have. Once Qt has connected,
  // the question's connection goes (`letTheDisplayGo`). Main thread.
  static void qtConnects();
  static void qtConnected();
};

}  // namespace tavik::shell
