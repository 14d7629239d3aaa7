// The Mac's keyboard as the Linux shell's windows feed it. Every key typed into any window of the process
// reaches the simulated keyboard here, through one check (`feed`), with one key map:
//  - the desktop's window (shell/ui/desktop_window.h) stands for the Mac's keyboard and screen: what is typed
//    into it is typed on the Mac, for whatever application is in front there;
//  - every other window of the app (the dashboard and its sheets, the Quick Ask card, the panels, the
//    onboarding guide, the alerts, the menus and popups, the desktop window's own menus too) is one of the app's
//    windows with the keyboard, as on the Mac, where the event taps hear every key whatever window is key: its
//    keys travel the simulated keyboard's route first (taps, hot keys, then our application's local monitors,
//    our application being the active one) and what reaches the end of it is handed back to that window, once,
//    as the window system sent it (`sim::OwnWindow`); what a tap, hot key or monitor takes (a shortcut capture's
//    keys, a style digit) the window never hears. Fn (the ` key) is no key Qt knows: the window hears nothing
//    of it. A key the Mac has none for (an input method's, the Menu key) goes to the window directly, and so do
//    the window's clicks and moves, but never ahead of what is on its way there through the Mac's route: the
//    window gets its inputs in the order they were made (`inOrder`), however many the app reads at once;
//  - while a popup of the desktop's window is up (its "Tavik" menu, a combo box's list), the keys X sends the
//    window go to the popup: they pass the Mac's route as any other window's, and an Escape closes the popup
//    also when a tap took it.
//
// The key map (shell/ui/mac_key_map.h): a key is the key the person pressed, on every layout: the Mac's key in
// its place on the keyboard, with the characters the person's layout gives it. Shift is Shift, Ctrl is
// Control, Alt is Option and the Super (Windows) key is Command, as a PC keyboard on a Mac; AltGr is the
// layout's level, never Option; Caps Lock is the Mac's (its state follows X's); holding the key left of 1 is
// Fn, whatever it prints. Modifiers go on as flags-changed events. A key down stays the key it was pressed as
// until it is let go (by its X key code), whatever the modifiers pressed since make of it.
//
// The keys held: the keys down on the Mac are the keys down on the X server. A key goes down on the Mac when
// it is pressed in a window of the app, and up when X lets it go, wherever that is: the display's raw keys
// (shell/display_buttons.h) tell of every release, also in another program's window, under another program's
// grab or in a drag (Qt takes every key event while one runs), so a key still held when the keyboard leaves
// the app for a moment stays down, and what it does when the keyboard is back is what it did before. Every key
// event is checked against X's own state of the modifiers it carries: a modifier X lets go of is let go
// before it, and one X holds (pressed before any window of the app had the keyboard) goes down before it. A
// key's auto-repeat is never a new key: X repeats a held key as a release and a press stamped alike, sent one
// right behind the other, and Qt marks only those it has read together; a release Qt did not mark waits for
// what decides it, the press behind it (the same stamp: a repeat) or its raw copy once Qt has handled all X
// sent before that copy (the user's), never for a time. X repeats no key on the raw connection, and may repeat
// one in the very millisecond it is let go, so a raw release stamped like a release Qt handled tells nothing
// by itself. Fn and the modifiers are one press however long they are held; a character repeats, as on the Mac.
// A key typed into another program while the Mac holds a key makes that press one with other input in it (a
// system-defined event of the mouse buttons, the Mac's own for a button changing), as the Mac's taps would hear
// it; so does the keyboard leaving the app while it is held, when it is let go with no key pressed since (what
// took the keyboard was the person's doing elsewhere; a key pressed since still makes its combination). Off X, or without the server's raw keys, a key let go elsewhere is never told: the keys still held when
// the desktop's window loses the keyboard (`keyboardLost`) are let go then, after such an input.
//
// Time: every key and click passed on is dated by the window system's own time of its event
// (`WindowSystemEventTimes`), so a key handled late (behind a stalled main thread) still tells when it was
// pressed. So is every button pressed elsewhere on the display (another program's window, the screen's
// background, the app's other windows), once: X tells a window nothing of those, so the display's raw button
// events are watched (shell/display_buttons.h), and each goes on in the server's order against the window's
// own keys and clicks.
// Thread: main thread only.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/mac.h"
#include "shell/display_buttons.h"

class QInputEvent;
class QKeyEvent;
class QWidget;
class QWindow;

namespace tavik::shell {

// Host times (`platform::currentHostTime`) of the window system's input events, from their own times: X
// stamps each with its server's milliseconds, on a clock of its own, so a key handled late (behind a stalled
// main thread) still tells when it was pressed. The offset between the two clocks is the smallest seen of
// (handled at − stamp): handling is never early, so the smallest is the truest. The window reads the
// server's clock when it is first shown (`learn`), so the first keys it ever handles are dated by their own
// times too, also when they wait behind a stall right after launch. Inputs reach the app on two connections
// (Qt's and the display's raw buttons and keys), so a stamp may come before one already seen: it moves
// nothing (its latency is larger). A stamp more than `kOutOfOrderMilliseconds` before the latest (the
// server's 32-bit time wrapped, or another server) starts the offset again; a host time is never after now,
// and an unknown (zero) stamp is dated when handled.
class WindowSystemEventTimes {
 public:
  static constexpr uint64_t kOutOfOrderMilliseconds = 60'000;
  uint64_t hostTime(uint64_t stampMilliseconds, uint64_t now);
  // The server's clock read `stampMilliseconds` by host time `readBy` (`shell::windowSystemTimeNow`).
  void learn(uint64_t stampMilliseconds, uint64_t readBy);

 private:
  std::optional<int64_t> offset_;  // host time minus stamp, in nanoseconds
  uint64_t lastStamp_ = 0;         // the latest stamp seen
};

// The Mac's mouse event type of a window system's button press or release, or of a wheel step; none for any
// other input (a move, a double click's second event, which has its press).
std::optional<uint32_t> macButtonType(const QInputEvent& event);
// The Mac's down event type of `button` (its up type is one more).
uint32_t macButtonDownType(Qt::MouseButton button);
// The top-level widget `window` stands for (none: not a widget's).
QWidget* topLevelWidgetOf(const QWindow& window);

class MacKeyboardFeed final : public QObject {
 public:
  // A press stamped this much later than the release it follows is a new press, not a repeat (X stamps the
  // two of a repeat alike, each read of its clock apart); a zero stamp is unknown.
  static constexpr uint32_t kRepeatPairStampMilliseconds = 5;
  // The longest a button pressed elsewhere on the display waits to be known as not the desktop window's own,
  // should the mark behind it on Qt's connection not come back (`DisplayButtons::watch`): that mark decides
  // it, by the server's order, so a stalled main thread cannot count the window's own click twice.
  static constexpr double kDisplayButtonWaitSeconds = 2.0;

  // `desktop`: the desktop's window; its own menus and popups are its too.
  MacKeyboardFeed(sim::Mac& mac, QWidget& desktop);
  ~MacKeyboardFeed() override;

  // --- Keys ---
  // The one check every key event of the desktop's window passes (its key press and release handlers): typed
  // on the simulated keyboard. False for a key the Mac has none for (the window takes it itself).
  bool typed(const QKeyEvent& event);
  // The keys typed into every other window of the app (the application's event filter, at the window
  // system's window: each key once).
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The desktop's window has lost the keyboard (or is going): the keys held stay down until X lets them go;
  // without the display's raw keys they are let go now, after an input that makes their press no tap.
  void keyboardLost();
  // A window of the app (any of them) has lost the keyboard, on X: the keys held stay down until X lets them
  // go, and a press held over it and let go with no key pressed since is no tap (`lostWithKeysHeld_`).
  void keyboardLeftAWindow();
  // Fn down or up on the simulated keyboard (the window's Fn button, at its mouse event's host time; 0 now).
  void pressFn(bool down, uint64_t at);
  bool fnHeld() const;
  // Fn went down or up (the window shows it).
  std::function<void()> onFnChanged;

  // --- Time ---
  // The host time a window system's input event happened at.
  uint64_t hostTimeOf(const QInputEvent& event);

  // --- The display's buttons and the window's own mouse ---
  // Reads the window system's clock and watches the display's buttons and keys (at the window's first show,
  // on X).
  void watchDisplay();
  // A key of the display pressed or let go, in the server's order (its watch; a test playing the server):
  // from then on every key let go anywhere is let go on the Mac. True when Qt's connection is to be marked
  // behind it (a key the Mac holds let go, a key pressed while it holds one).
  bool displayKey(const DisplayKey& key);
  // Reads the display's buttons sent by now and passes on those undecided from before the window system's
  // time `stamp` (all for none): before any key or pointer event of the window's goes on, so a click made
  // elsewhere before it goes first.
  void passDisplayInputsBefore(std::optional<unsigned long> stamp);
  // The same before a window's own pointer event, but not its own raw copy, which may be stamped a little earlier.
  void passDisplayInputsBefore(const QInputEvent& event);
  // The window heard a button of the display itself (`eventType` at `stamp`): its raw copy is left. False
  // when the display's copy was passed on already.
  bool heardPointer(unsigned long stamp, uint32_t eventType);
  // A mouse event of the window's passed on to the Mac at host time `at` (after a release held back before it).
  void pointer(uint32_t eventType, uint64_t at);
  // A button or wheel step of a window of the app (`eventType`, the window system's `stamp`) passed on to the
  // Mac's taps at host time `at`, once: false when its raw copy went on already (its wait ran out first).
  bool passButton(unsigned long stamp, uint32_t eventType, uint64_t at);
  // Whether `event` is an input of a window of the app being handed over to it in its turn (passed on already).
  bool handingOver(const QEvent& event) const { return &event == replaying_; }
  // Whether `window` is the desktop's window or a menu or popup of it.
  bool isDesktops(const QWidget* window) const;

 private:
  sim::Mac& mac_;
  QWidget& desktop_;
  // A key the Mac holds down: the window system's key code (`kFnButton` for the desktop window's Fn button,
  // `kUnknownKey` + its Mac key when the window system said none), the Mac key it was pressed as, the window
  // system's time of its press (0 unknown) and the X modifiers it sets (0 none or unknown).
  struct HeldKey {
    uint32_t scanCode;
    uint16_t code;
    uint32_t stamp;
    uint8_t modifiers;
  };
  static constexpr uint32_t kFnButton = 0x10000;
  static constexpr uint32_t kUnknownKey = 0x20000;
  std::vector<HeldKey> held_;
  HeldKey* held(uint32_t scanCode);
  const HeldKey* heldByCode(const QKeyEvent& event);  // the key of unknown code `event` is about
  bool holds(uint16_t code) const;
  // The Mac key goes down with the first key held for it, and up with the last.
  // `characters`: what the key types on the person's layout (none: the Mac's own for it).
  void press(const HeldKey& key, uint64_t at, const sim::OwnWindow& into,
             std::optional<std::string> characters = std::nullopt);
  void release(uint32_t scanCode, uint64_t at, const sim::OwnWindow& into);
  // The one check every key event of every window of the app passes, the desktop's (`window` none) and the
  // others' (typed into `window`, which gets what reaches the end of the Mac's route); false for a key the
  // Mac has none for (Qt hands it to the window itself).
  bool feed(const QKeyEvent& event, QWindow* window);
  // The window system's repeat of a key held: the Mac's repeat of a character, nothing of Fn or a modifier.
  bool repeated(const QKeyEvent& event, QWindow* window);
  // The event's X modifier state against the Mac's held modifiers (on X, with the display's key map).
  void followModifiers(const QKeyEvent& event);
  // Where a key typed into `window` ends on the Mac: handed back to it, the event as the window system sent
  // it (Fn excepted); nothing on the desktop's window (none).
  sim::OwnWindow ownWindow(QWindow* window, const QKeyEvent& event, uint16_t code);
  // The input event being handed back or over (not the Mac's again).
  const QEvent* replaying_ = nullptr;
  // Qt's drag running (its icon's window up, `noteDrag`): it takes every key of the app's windows, the
  // desktop's too, with a filter of its own ahead of this one; `dragKeys_`, a filter ahead of the drag's while
  // it runs, feeds them here first, and they are handed back (an Escape cancels the drag in its turn); the
  // drag's pointer input goes in order behind them (an Escape before the release cancels the drop).
  QPointer<QWindow> dragIcon_;
  std::unique_ptr<QObject> dragKeys_;
  // The drag took a release: Qt posts a copy of it of no time back to the window once the drag is over, no input.
  bool dragReleaseHandedBack_ = false;
  void noteDrag(QObject& watched, QEvent::Type type);
  // The Escapes handed back to a window of the app so far: an Escape none of whose copies reached its window was
  // taken by a tap, and closes the popup up at its turn (`eventFilter`).
  uint64_t escapesHandedBack_ = 0;
  // An input of a window of the app's that no route of the Mac's keyboard carries (a key it has none for, a
  // click, a move): it reaches `window` behind every input queued before it (`sim::Keyboard::inOrder`), so the
  // window gets its inputs in the window system's order however many the app reads at once (behind a stall).
  // False when none is queued (Qt hands it over now).
  bool inOrder(QWindow& window, const QEvent& event);
  // The same for a mouse event, after a release held back before it; a button of a window of the app other than
  // the desktop's (`DesktopWindow::passPointer` passes those) reaches the Mac's taps first.
  bool pointerInOrder(QWindow& window, const QInputEvent& event);
  // Hands a copy of `event` to `window` past this filter, once (dropped if either is gone).
  std::function<void()> handOver(QWindow& window, const QEvent& event);
  // Sends an input the Mac's route let through to its window, past this filter; a pointer event as the window
  // system's own (spontaneous), as Qt hands those on from the widget under the pointer to the one that takes it.
  void replay(QWindow& window, QEvent& event);
  // A release Qt did not mark as half of a repeat, held back until the press behind it or its raw copy
  // decides (`feed`, `displayKey`); any other input lets it go first, at its own time (`resolveRelease`).
  struct HeldRelease {
    uint32_t scanCode;
    uint32_t stamp;
    uint64_t at;          // its host time
    sim::OwnWindow into;  // the window it was typed into
  };
  std::optional<HeldRelease> release_;
  void resolveRelease();
  // The same before a pointer input, unless X still holds the key: then the release is a repeat's.
  void resolveReleaseBeforeOtherInput();
  // Whether the display's raw keys are heard (every key let go anywhere), and the keys X holds down by them.
  bool followsDisplayKeys_ = false;
  // The keyboard left a window of the app while keys were held, and no key went down since (`keyboardLost`,
  // `keyboardLeftAWindow`).
  bool lostWithKeysHeld_ = false;
  std::set<uint32_t> displayDown_;
  // The keys let go on the Mac by their raw release (elsewhere, or by the longest wait ahead of Qt's own events
  // of the key, behind a stall): X key code → the release's time. Qt's events of the key stamped by then,
  // handled after it, are dropped (`feed`).
  std::map<uint32_t, uint32_t> letGoByRaw_;

  // Every key and click passed on carries the host time its window system's event happened at, so gaps
  // between them are the user's, not the main thread's.
  WindowSystemEventTimes eventTimes_;
  bool clockRead_ = false;  // whether the window system's clock was read (at the first show)

  // Every button of the display, also on other programs' windows (watched from the first show, on X).
  std::unique_ptr<DisplayButtons> displayButtons_;
  // The display's inputs read and not yet decided, in the server's order. A button the window hears itself
  // (`passPointer`, which passes it) is left; one it has not heard by the time it hears a later event (X sends
  // a client its events in order), or once Qt has handled everything sent before it (its mark back), or at the
  // latest after `kDisplayButtonWaitSeconds`, was elsewhere and goes on, dated by its own time. So do a key's
  // release and press: the key's own event in a window of the app takes its raw copy (`takeDisplayKey`); one
  // let go elsewhere is let go on the Mac in its place, one pressed elsewhere is other input in the press of a
  // key the Mac holds.
  struct DisplayInput {
    uint32_t stamp;    // the window system's time in ms
    uint32_t until;    // a wheel step's release (`RecentPointerEvents::kOpen` until read); else `stamp`
    uint32_t type;     // the mouse event a button stands for; 0 for a key
    uint32_t keycode;  // a key's X key code
    bool down;         // a key's press, else its release
    uint64_t at;       // its host time
    uint64_t mark;     // the mark on Qt's connection behind it (`DisplayButtons::marksSent`)
  };
  std::vector<DisplayInput> undecided_;
  // Marks Qt's connection behind every input read so far (`DisplayButtons::mark`): once it is back, those Qt
  // had to handle first are handled, and the inputs go on (at the latest after `kDisplayButtonWaitSeconds`).
  void markQtsConnection();
  std::shared_ptr<platform::WorkItem> undecidedWait_;
  void undecided(const DisplayInput& input);
  void waitForUndecided();
  // The releases of keys the Mac does not hold kept (a key pressed and let go behind a stall, its raw copies
  // read before Qt's).
  static constexpr long kKeptDisplayReleases = 16;
  // Takes the raw copy of a key pressed in a window of the app (`keycode` at `stamp`); false when none is read.
  // A release's raw copy stays: it decides the release held back (`passDisplayInputsWhile`).
  bool takeDisplayPress(uint32_t keycode, uint32_t stamp);
  // The one check the display's buttons pass (from its watch).
  void passDisplayButton(const DisplayButton& button);
  // A button event the window system sent one of the app's windows (`window`), as Qt handles it: one of the
  // desktop window's or its menus' and popups' is the window's own, its raw copy (of the very same X time) left.
  void heardWindowButton(const DisplayButton& button, uint32_t window);
  struct WindowButton {
    uint32_t stamp;
    uint32_t type;
    bool rawLeft;  // its raw copy not read yet (to be left when it is)
  };
  // The window's button of `stamp` and `type` whose raw copy is left (`rawLeft`) or was; none for an unknown time.
  WindowButton* windowButton(uint32_t stamp, uint32_t type, bool rawLeft);
  WindowButton windowButtons_[16] = {};  // the latest of them (more than a burst both paths can be behind by)
  size_t nextWindowButton_ = 0;
  // A wheel button let go at `stamp`: the open step ends there.
  void closeWheelStep(uint32_t stamp);
  // Qt has handled `marksBack` marks: the buttons read before them that the window has not heard were
  // elsewhere (passed once the window-system events handled with the mark are delivered).
  void passCaughtUpDisplayInputs(uint64_t marksBack);
  void passDisplayInputsWhile(const std::function<bool(const DisplayInput&)>& due);
  // The pointer events passed on (or heard as Fn's) lately.
  RecentPointerEvents heardPointer_;
};

}  // namespace tavik::shell
