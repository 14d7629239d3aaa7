// A small window onto the simulated desktop, for a person running the app on Linux: the front application
// (a choice among the running ones), its focused text field as the app sees it (the field's value, kept up
// to date), a button and a key standing for Fn (pressed and released on the simulated keyboard, so the app's
// shortcut detectors hear them as they would on a Mac), and the WAV file the microphone plays.
//
// The window is ours, not an application of the simulated desktop. It stands for the Mac's keyboard and
// screen, so it is not one of Tavik's windows either: clicking or typing into it never takes key status from
// them (hud/key_window.h), and the keys typed while it has the focus are pressed and released on the
// simulated keyboard (shell/ui/mac_keyboard.h: the key map, the keys held, the time of each). Its mouse is
// the Mac's mouse: every button pressed or let go, dragged with, and the wheel turned on it or on a menu or
// popup of it (its field, buttons, combo boxes, menu bar and menus, the Dock icon) reaches the simulated Mac
// as that mouse event, every tap and monitor hearing it (Fn or Control held over a click is no tap there),
// but lands on no application's element (`sim::Keyboard::pointerOutsideApplications`): the field shows the
// front application's focused field without its layout, so a click there cannot say where it would land, and
// clicking the window moves no focus or selection in the simulated applications. The Fn button is not a mouse
// button there: pressed and let go, it is Fn pressed and let go. Every key and click passed on is dated by the
// window system's own time of its event; so is every button pressed elsewhere on the display, once
// (shell/display_buttons.h). It also stands for what the Mac shows of Tavik outside its own windows: the status
// item (a "Tavik" menu in the window's menu bar, holding the action menu, whose Ctrl-Q stands for Command-Q,
// except while a shortcut capture takes every key) and the Dock icon (a button: a click activates the app and
// reopens it).
// Thread: main thread only.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/action_menu.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/sim/mac.h"
#include "shell/ui/mac_keyboard.h"
#include "shortcuts/dictation_shortcut.h"

class QComboBox;
class QInputEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWindow;

namespace tavik::shell {

class DesktopWindow : public QWidget {
 public:
  // `wavs`: the files the microphone can play (the first is playing now, when any).
  DesktopWindow(sim::Mac& mac, std::vector<platform::Path> wavs);
  ~DesktopWindow() override;

  // Reads the front application and its field again (also after each change notice of the simulated
  // desktop while shown, and when shown).
  void refresh();
  // Fn down or up on the simulated keyboard (the button calls this).
  void setFnHeld(bool held, uint64_t at = 0);  // `at`: its host time (sim::Keyboard::press)
  // The Mac's keyboard as this window and the app's others feed it.
  MacKeyboardFeed& keyboard() { return *keyboard_; }
  // The microphone plays this WAV from its next capture; false (and a note in the window) when unreadable.
  bool chooseWav(const platform::Path& file);

  // Puts `appWindow` (the dashboard) and this window side by side on the simulated Mac's main screen
  // (shell/window_arrangement.h), this one on the right; nothing without a screen. Where the screen is too
  // narrow for both, this window overlaps the dashboard in the foot of its sidebar.
  void standBeside(QWidget& appWindow);
  // The same again beside the window it last stood beside, while that one is shown (after a display change).
  void standBesideAgain();
  // The window this one last stood beside, while it exists.
  QWidget* partner() const { return partner_; }

  // This window stays above every window of the app (the dashboard, its sheets, the panels and the HUD), as
  // the Mac's keyboard and screen are never under one: whenever another top-level window of the process is
  // shown, hidden, raised or activated, this one is raised after it (once for a burst, from the event loop).
  // Menus, popovers and tooltips, which the next click closes, stay above it while they are up. Without a
  // window manager a stays-on-top hint does nothing: this is what keeps the Fn button and the ` key reachable
  // there. Where it shares the screen with the dashboard it also takes the spot that covers no control of
  // theirs: at the screen's bottom over the sidebar's foot, or, while the guide is up, the lowest place clear of
  // every control of the guide's page (`freeSpot`). It is the one check that decides this window's frame: run
  // after each display change, each frame the window system reports for this window or the one it stands
  // beside, and anything of the guide shown, hidden, moved or resized (its page changed) while they share the
  // screen, it places the pair again once a window manager has framed them, and takes the spot decided afresh
  // (`sharedSpot`), whatever size a window manager's late answer has given the window meanwhile. Under a window
  // manager a raise keeps it above the windows of its layer only: `DisplayFollower` keeps the app's windows out
  // of the one above (an undecorated window never covers a whole screen).
  void restack();
  // The desktop's window on screen; none while none is shown.
  static DesktopWindow* shown();

  // Called when the person closes the window (main ends the app then).
  std::function<void()> onClose;

  QPlainTextEdit& field() { return *field_; }
  QLabel& status() { return *status_; }
  QPushButton& fnButton() { return *fnButton_; }

  // --- The status item and the Dock icon (desktop_window_status.cpp) ---
  // Shows `menu` in place of the menu shown before (the first call puts the "Tavik" menu in the bar).
  void showActionMenu(const ActionMenu& menu);
  // Puts the Dock icon under the field.
  void showDockIcon();
  // A command chosen in the menu; a click on the Dock icon.
  std::function<void(ActionMenuCommand)> onMenuCommand;
  std::function<void()> onDockIconClicked;
  // Null until shown.
  QMenu* actionMenu() { return actionMenu_; }
  QToolButton* dockIcon() { return dockIcon_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // Tab is a key of the simulated keyboard, not a move between the window's controls.
  bool focusNextPrevChild(bool) override { return false; }
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Its size is final only once its layout has run (the menu bar comes later), and under a window manager
  // only once it has answered: placed again after each frame the window system reports.
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  sim::Mac& mac_;
  std::vector<platform::Path> wavs_;
  bool restackQueued_ = false;
  bool sharing_ = false;       // whether this window shares the screen with the one it stands beside
  QPointer<QWidget> partner_;  // the window this one stood beside
  QSize ownSize_;              // this window's size before it first stood beside another
  // The smallest size that shows all of this window's contents at their own size. Its layout lets it go
  // lower where a spot it shares has no more room (its field gives way, never a control).
  QSize fullMinimum() const;
  // The decorations the pair was last placed with: once the window system says they are others (a window
  // manager frames a window after it was placed), the pair is placed again.
  QMargins placedDecoration_, partnerPlacedDecoration_;
  // The contents' size the person gave this window (a border drag) since the pair was last placed: kept in
  // the spot it shares. The window system also reports, late, sizes the app gave it (a window manager answers
  // each request when it will, after later ones were made): those are in `givenSizes_` (the last few), and
  // are not the person's.
  std::optional<QSize> personSize_;
  std::vector<QSize> givenSizes_;
  // This window's frame in the spot it shares with the partner on `area`: at the area's bottom, at its
  // minimum size in the foot below the partner's controls (its field giving way where the foot is shorter),
  // or at the size the person gave it; while the guide is up over that foot, clear of the guide's controls.
  QRect sharedSpot(const QRect& area) const;
  // How low the spot may squeeze it, against its layout's minimum: each control a little lower, none gone.
  static constexpr double kLowestShare = 0.8;
  // The minimum height this window asks for: `height` where it is below its layout's minimum (a spot too
  // short for it), its layout's otherwise.
  void askMinimumHeight(int height);
  std::unique_ptr<QObject> partnerReports_;  // the partner's moves and resizes, each followed by `restack`
  // While the guide is up on the screen this window shares, what of it changes, each followed by `restack`.
  std::unique_ptr<QObject> guideReports_;
  void followGuide(bool follow);
  // Its keys and the display's buttons, on their way to the simulated keyboard.
  std::unique_ptr<MacKeyboardFeed> keyboard_;
  // The window has lost the keyboard (or is going): the keys it holds are let go (`keyboardLost`), and the Fn
  // button's hold ends.
  void releaseHeldKeys();
  // The one check every mouse event of the window system on this window or a menu or popup of it passes
  // (the application's event filter, at the window system's window, once per event): it passes it on to the
  // simulated Mac, dated by its own time, except the Fn button's presses, which are Fn's.
  void passPointer(const QWindow& window, QEvent& event);
  // The mouse buttons down on the Fn button (Fn's, passed on as no button).
  Qt::MouseButtons fnButtonButtons_;
  // The host time of the last mouse event of this window's: the Fn button's press and release are Fn's
  // press and release at that time.
  uint64_t pointerAt_ = 0;
  void queueRestack();
  // Moved by the window system since the last restack: its size there is read again before it is placed.
  bool movedByTheWindowSystem_ = false;
  QComboBox* apps_ = nullptr;
  QLabel* status_ = nullptr;
  QPlainTextEdit* field_ = nullptr;
  QPushButton* fnButton_ = nullptr;
  QComboBox* wavChoice_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  QMenu* actionMenu_ = nullptr;
  QToolButton* dockIcon_ = nullptr;
  // Notices coalesce into one refresh on the main thread; `Watch` outlives the window while a refresh is
  // queued, and forgets the window when it goes.
  struct Watch;
  std::shared_ptr<Watch> watch_;
  uint64_t watchToken_ = 0;
  uint64_t shortcutObserver_ = 0;  // the notification centre's token for the Fn button's text
};

// The Fn button's text: what Fn (or the ` key standing for it) does for `dictation`, the dictation shortcut
// in force: its tap or taps, or, when the shortcut is not Fn's alone, which shortcut dictates.
std::string fnButtonText(const std::optional<TavikDictationShortcut>& dictation);

// The WAV files a scenario offers: its microphones' files, then every *.wav beside the scenario and in its
// audio/ folder, each once, in that order.
std::vector<platform::Path> offeredWavs(const platform::Path& scenarioDirectory,
                                        const std::vector<platform::Path>& playing);

}  // namespace tavik::shell
