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
//    of it. A key the Mac has none for (an input method's, the Menu key) goes to the window directly.
//
// The key map: Shift is Shift, Ctrl is Control, Alt is Option (AltGr the right Option) and the Super (Windows)
// key is Command, as a PC keyboard on a Mac; holding ` (the key left of 1) is Fn. The other keys are the ANSI
// layout's (letters, the number row and its shifted symbols, punctuation, editing and arrow keys, F1-F12);
// modifiers go on as flags-changed events. A key standing for Fn or a modifier is one press and one release
// however long it is held (the window system's auto-repeat of it is dropped); the other keys repeat. A key
// down stays the key it was pressed as until it is let go (by its X key code), whatever the modifiers pressed
// since make of it. Keys still held when the desktop's window loses the keyboard (`keyboardLost`) are let go
// then, after an input that is not a modifier (a system-defined event of the mouse buttons, the Mac's own for a
// button changing): their release is not the user's, so the press they made is no tap on any route.
//
// Time: every key and click passed on is dated by the window system's own time of its event
// (`WindowSystemEventTimes`), so a key handled late (behind a stalled main thread) still tells when it was
// pressed. So is every button pressed elsewhere on the display (another program's window, the screen's
// background, the app's other windows), once: X tells a window nothing of those, so the display's raw button
// events are watched (shell/display_buttons.h), and each goes on in the server's order against the window's
// own keys and clicks.
// Thread: main thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
// times too, also when they wait behind a stall right after launch. A stamp before the one before (the
// server's 32-bit time wrapped, or another server) starts the offset again; a host time is never after now,
// and an unknown (zero) stamp is dated when handled.
class WindowSystemEventTimes {
 public:
  uint64_t hostTime(uint64_t stampMilliseconds, uint64_t now);
  // The server's clock read `stampMilliseconds` by host time `readBy` (`shell::windowSystemTimeNow`).
  void learn(uint64_t stampMilliseconds, uint64_t readBy);

 private:
  std::optional<int64_t> offset_;  // host time minus stamp, in nanoseconds
  uint64_t lastStamp_ = 0;
};

class MacKeyboardFeed final : public QObject {
 public:
  // How long the release of a key standing for Fn or a modifier waits for a press of the same key that makes
  // it an auto-repeat: X repeats a held key as a release and a press at once, often not marked as a repeat.
  static constexpr double kRepeatPairWaitSeconds = 0.05;
  // A press stamped this much later than the release it follows is a new press, not a repeat (X stamps the
  // two of a repeat alike); a zero stamp is unknown.
  static constexpr unsigned long kRepeatPairStampMilliseconds = 5;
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
  // The desktop's window has lost the keyboard (or is going): a release held back goes out at its own time;
  // the keys still held are let go after an input that makes their press no tap; the next press starts afresh.
  void keyboardLost();
  // Fn down or up on the simulated keyboard (the window's Fn button, at its mouse event's host time; 0 now).
  void pressFn(bool down, uint64_t at);
  bool fnHeld() const { return fnHeld_; }
  // Fn went down or up (the window shows it).
  std::function<void()> onFnChanged;

  // --- Time ---
  // The host time a window system's input event happened at.
  uint64_t hostTimeOf(const QInputEvent& event);

  // --- The display's buttons and the window's own mouse ---
  // Reads the window system's clock and watches the display's buttons (at the window's first show, on X).
  void watchDisplay();
  // Reads the display's buttons sent by now and passes on those undecided from before the window system's
  // time `stamp` (all for none): before any key or pointer event of the window's goes on, so a click made
  // elsewhere before it goes first.
  void passDisplayButtonsBefore(std::optional<unsigned long> stamp);
  // The window heard a button of the display itself (`eventType` at `stamp`): its raw copy is left. False
  // when the display's copy was passed on already.
  bool heardPointer(unsigned long stamp, uint32_t eventType);
  // A mouse event of the window's passed on to the Mac at host time `at` (after a release held back before it).
  void pointer(uint32_t eventType, uint64_t at);
  // Whether `window` is the desktop's window or a menu or popup of it.
  bool isDesktops(const QWidget* window) const;

 private:
  sim::Mac& mac_;
  QWidget& desktop_;
  bool fnHeld_ = false;
  void setFnHeld(bool held, uint64_t at, const sim::OwnWindow& into);
  // The one check every key event of every window of the app passes, the desktop's (`window` none) and the
  // others' (typed into `window`, which gets what reaches the end of the Mac's route); false for a key the
  // Mac has none for (Qt hands it to the window itself).
  bool feed(const QKeyEvent& event, QWindow* window);
  // Where a key typed into `window` ends on the Mac: handed back to it, the event as the window system sent
  // it, when `handedBack`; nothing on the desktop's window (none).
  sim::OwnWindow ownWindow(QWindow* window, const QKeyEvent& event, bool handedBack = true);
  // The key event being handed back (not the Mac's again).
  const QEvent* replaying_ = nullptr;
  // The keys of the simulated keyboard held down now (virtual key codes).
  std::set<uint16_t> heldKeys_;
  // The window system's keys (scan codes) standing for Fn or a modifier that are down now, and what each
  // was pressed as.
  std::map<uint32_t, uint16_t> heldScanCodes_;
  // What `event` is when its key stands for Fn or a modifier (a key down is what it was pressed as); none else.
  std::optional<uint16_t> heldKeyOf(const QKeyEvent& event) const;
  // The one check every key standing for Fn or a modifier passes, down or up.
  void pairRepeats(const QKeyEvent& event, uint16_t code, bool down, QWindow* window);
  // The release of a key standing for Fn or a modifier, held back until it is known not to be half of an
  // auto-repeat (`kRepeatPairWaitSeconds`).
  struct HeldRelease {
    uint16_t code;        // the simulated key (function for `)
    uint32_t scanCode;    // the window system's key; 0 unknown
    unsigned long stamp;  // the window system's time in ms; 0 unknown
    uint64_t at;          // its host time
    sim::OwnWindow into;  // the window it was typed into
  };
  std::optional<HeldRelease> heldRelease_;
  std::shared_ptr<platform::WorkItem> releaseWait_;
  // Lets go of the held-back release now (before any other input, so the inputs stay in order).
  void deliverHeldRelease();
  void pressKey(uint16_t code, uint64_t at, const sim::OwnWindow& into);
  void releaseKey(uint16_t code, uint64_t at, const sim::OwnWindow& into);

  // Every key and click passed on carries the host time its window system's event happened at, so gaps
  // between them are the user's, not the main thread's.
  WindowSystemEventTimes eventTimes_;
  bool clockRead_ = false;  // whether the window system's clock was read (at the first show)

  // Every button of the display, also on other programs' windows (watched from the first show, on X).
  std::unique_ptr<DisplayButtons> displayButtons_;
  // The display's buttons read and not yet decided: one the window hears itself (`passPointer`, which passes
  // it) is left; one it has not heard by the time it hears a later event (X sends a client its events in
  // order), or once Qt has handled everything sent before it (its mark back), or at the latest after
  // `kDisplayButtonWaitSeconds`, was elsewhere and goes on, dated by its own time.
  struct DisplayPointerEvent {
    uint32_t stamp;  // the window system's time in ms
    uint32_t until;  // a wheel step's release (`RecentPointerEvents::kOpen` until read); else `stamp`
    uint32_t type;   // the mouse event it stands for
    uint64_t at;     // its host time
    uint64_t mark;   // the mark on Qt's connection behind it (`DisplayButtons::marksSent`)
  };
  std::vector<DisplayPointerEvent> undecidedButtons_;
  std::shared_ptr<platform::WorkItem> undecidedWait_;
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
  void passCaughtUpDisplayButtons(uint64_t marksBack);
  void passDisplayButtonsWhile(const std::function<bool(const DisplayPointerEvent&)>& due);
  // The pointer events passed on (or heard as Fn's) lately.
  RecentPointerEvents heardPointer_;
};

}  // namespace tavik::shell
