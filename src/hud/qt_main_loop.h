// The main-loop backend that runs the main dispatch queue inside Qt's event loop.
//
// The app's `main()` creates the QApplication, installs this backend (`platform::installMainLoopBackend`) and
// then calls `platform::runMainLoop()`, so main-queue work, timers and delayed work run on the GUI thread
// between Qt's own events. The core never links Qt; it only sees the installed backend.
//
// Work runs in (due time, submission) order, as under the headless loop and virtual time: one Qt timer is
// armed for the earliest due block; each pass runs the blocks due when it began for at most a few
// milliseconds, so painting and input are never starved by a long queue. A post wakes the GUI thread only
// when nothing already on its way there (the armed timer, a queued wake, a running pass) would run the block
// in time, so a burst of posts costs one wake and the timer is not restarted for work due after it.
// Coalesced posts (`postCoalesced`) run with whatever pass comes first, and before any block posted after
// them, so the microphone's reports and the turn's metric values cost no wake-ups of their own while the
// overlay ticks; a block with leeway (`postWithin`, a timer's tolerance) runs with the first pass once it is
// due.
//
// Thread: create it on the GUI thread after the QApplication exists; `post` and `quit` may be called from any
// thread. Posting after the QApplication is gone drops the work (the process is ending).
//
// A process whose window system has gone (its connection broke inside Qt's event processing, where Qt's X
// platform would end the process) must never enter Qt's event processing again, yet its quit still runs main
// queue work (the paste in flight, its timers): `runWithoutQt` runs the same queue, in the same order, on a
// plain loop of its own until `quit`.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch.h"

namespace tavik {

class QtMainLoopBackend final : public platform::MainLoopBackend {
 public:
  // Seconds on a steady clock; due times are taken from it. Tests pass a clock they move themselves so the
  // order of work never depends on how fast the machine happens to be.
  using SteadyClock = std::function<double()>;

  QtMainLoopBackend();
  explicit QtMainLoopBackend(SteadyClock clock);
  ~QtMainLoopBackend() override;

  void post(double delaySeconds, std::function<void()> block) override;
  // Runs with the next pass the loop makes for other work (a timer, a post), or after `leeway` at the latest.
  void postCoalesced(double leeway, std::function<void()> block) override;
  // Runs with the first pass after `delaySeconds` (a timer, a post), or `leeway` after that at the latest.
  void postWithin(double delaySeconds, double leeway, std::function<void()> block) override;
  // QApplication::exec() until `quit`. A quit posted before `run` ends the next run at once; one while a
  // modal dialog runs its own loop ends that loop as well as the main one.
  void run() override;
  // The queue on a plain loop of the calling (GUI) thread until `quit`: Qt's events, timers and socket
  // notifiers are never processed again, and posts from then on wake this loop instead. A quit asked since
  // the last run began (one Qt has not processed yet) ends it at once. Coalesced blocks run with the loop's
  // next pass.
  void runWithoutQt();
  // Whether a loop without Qt began (the display is gone): nothing may make a window any more, whose
  // making talks to the display (Qt's X platform names it through Xlib, which fails on the dead connection
  // and then crashes). Main thread.
  static bool withoutQtBegan();
  void quit() override;

  struct State;
  class Receiver;

 private:
  void wakeGuiThread();

  std::shared_ptr<State> state_;
};

}  // namespace tavik
