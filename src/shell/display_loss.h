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
// went), else with `kDisplayGoneStatus`; one watch covers the start until the main loop runs (Qt connecting,
// the app assembled), which then ends without a quit (nothing is taken yet), another the main loop.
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
};

}  // namespace tavik::shell
