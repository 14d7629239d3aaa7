// The simulated screens and the app's windows kept on the real display while it changes: fitted to it when
// made (as main makes it, before the app places a window), and again whenever a real screen comes, goes or
// changes its size or its panels (once for a burst of such changes, from the event loop). A refit cuts the
// scenario's screens to the display anew (shell/window_arrangement.h), so a display that grows back gives
// them back their size and a screen it stopped showing; it then keeps every shown window of the process on
// the display (`keptWithin`; a minimum size larger than the display gives way to it, and is the window's own
// again once the display has the room), the desktop's window beside the dashboard again. While the guide is
// up, the dashboard, the desktop's window and the guide stand as a launch on that display puts them; without
// it the dashboard stays where the person put it unless the desktop's window overlaps it. A display smaller
// than a window's contents cuts them: the window still lies on it. Under a window manager each of those
// moves and resizes is a request it answers when it will, and frames a window after it was placed: a frame it
// reports later that leaves a window of the process off the display (a late answer to an earlier request, the
// decorations added around contents placed to fill the display) is placed back on it, as at the refit. So is
// one whose decorations alone changed, which Qt reports as no move or resize: the window manager's frame
// extents are heard from the window system itself; and so is a window the app shows off the display (the
// guide, dropped from the dashboard's top, is wider than an 800 × 600 display). An undecorated window never
// covers a whole screen: a window manager would take it for a full-screen window and keep it above every other
// window, the desktop's window too (`keptFromFullScreen`); each frame such a window is given is heard.
// Thread: main thread only, with the QApplication made.
#pragma once

#include <QObject>

#include <vector>

#include "platform/screen.h"
#include "platform/sim/mac.h"

class QScreen;

namespace tavik::shell {

class DisplayFollower : public QObject {
 public:
  explicit DisplayFollower(sim::Mac& mac);

  // Fits the screens and the windows to the display as it is now (nothing on a platform without one).
  void refit();

 protected:
  // The frames the window system reports for the process's windows, each window as it is shown, and every
  // frame of an undecorated one; each move and resize the app makes of a shown window asked for whole.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A frame `window` took (moved, resized, shown, or its decorations alone changed): one off the display, or
  // one a window manager would take for full-screen, places the windows back (`holdSoon`).
  void heard(const QWidget& window);
  void follow(QScreen* screen);
  void refitSoon();
  // Every shown window placed back on the display, the desktop's window in its spot again (once for a burst of
  // reports, from the event loop).
  void holdSoon();

  sim::Mac& mac_;
  std::vector<platform::Screen> scenarioScreens_;
  bool queued_ = false;
  bool holdQueued_ = false;
  // Holds since a window was last reported on the display: a window manager that keeps putting a window off
  // it (one that will not let it be smaller) is not asked again and again.
  int holds_ = 0;
  static constexpr int kMostHolds = 8;
};

}  // namespace tavik::shell
