// Every mouse button and every key pressed or let go anywhere on the X display, also on other programs'
// windows, as the Mac's event taps hear every click: X tells a client only of the clicks on its own windows, so
// a Control held in the desktop window over a Control-click on another program's window (which, under a
// click-to-focus window manager bound to plain clicks, takes no keyboard) would otherwise still be a clean
// tap; and it tells a window of the keys let go only while it has the keyboard, so a key let go in another
// program's window, under another program's grab or in a drag (Qt takes every key event while one runs) would
// otherwise stay down on the Mac.
//
// XInput 2 raw button and key events, selected on the root window through a connection of this watch's own,
// read from the main thread as its socket becomes readable (never waiting): nothing is read and nothing wakes
// while no button or key is pressed (the pointer's moves are not selected). Raw events come before the button
// mapping (which `read` applies, as windows hear it) and whoever the button or key goes to, grabs included
// (the server's XInput 2.1 and later); a key's are its own presses and releases, never the server's auto-repeat
// of it held.
// Thread: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::shell {

// A button of the display pressed or let go: X's number for it (1 left, 2 middle, 3 right, 4–7 the wheel's
// steps, 8 and up the side buttons) and the server's time of it in milliseconds, as it stamps every event.
struct DisplayButton {
  uint32_t button = 0;
  bool down = false;
  uint32_t stampMilliseconds = 0;
  bool operator==(const DisplayButton&) const = default;
};

// A key of the display pressed or let go: X's key code for it (as Qt's key events carry it,
// `QKeyEvent::nativeScanCode`) and the server's time of it in milliseconds.
struct DisplayKey {
  uint32_t keycode = 0;
  bool down = false;
  uint32_t stampMilliseconds = 0;
  bool operator==(const DisplayKey&) const = default;
};

// What an event read from the X connection is, when it is a raw button (or key) event of the XInput extension
// whose major opcode is `inputOpcode`; none for any other event.
std::optional<DisplayButton> decodeDisplayButton(const void* event, uint8_t inputOpcode);
std::optional<DisplayKey> decodeDisplayKey(const void* event, uint8_t inputOpcode);
// A button event one of the app's own windows got from the X server (core, or XInput 2's whose major opcode is
// `inputOpcode`, a master device's): the button as windows hear it, its server time (the very time of its raw
// copy) and the window. `event` is the whole event.
std::optional<std::pair<DisplayButton, uint32_t>> decodeWindowButton(const void* event, uint8_t inputOpcode);

// The pointer events passed on lately, by their window system's time and type: a click that reaches the
// desktop window both as its own event and as the display's raw one goes on once, whichever is read first.
// Each event is a span of the server's time: a button's press or release is one instant; a wheel step is its
// button's press to its release, as Qt dates the window's wheel event by the release (a scrolling device's)
// or by the press (any other), and under load the two are any distance apart. An unknown (zero) time is
// never a repeat.
class RecentPointerEvents {
 public:
  // A window's copy of an event is not always stamped as its raw copy: a release dragged out of the window
  // has reached it a millisecond later. A person's clicks and a wheel's notches are tens of milliseconds apart.
  static constexpr uint32_t kSameEventMilliseconds = 3;
  // The end of a wheel step whose release is not read yet.
  static constexpr uint32_t kOpen = UINT32_MAX;
  // Whether the spans `stamp`…`until` and `other`…`otherUntil` are one event's.
  static bool same(uint32_t stamp, uint32_t until, uint32_t other, uint32_t otherUntil) {
    return stamp != 0 && other != 0 && stamp <= addSame(otherUntil) && other <= addSame(until);
  }
  static bool same(uint32_t stamp, uint32_t other) { return same(stamp, stamp, other, other); }
  // True the first time (`stampMilliseconds`…`until`, `eventType`) is seen (and it is kept); false for a repeat.
  bool first(uint32_t stampMilliseconds, uint32_t eventType) {
    return first(stampMilliseconds, stampMilliseconds, eventType);
  }
  bool first(uint32_t stampMilliseconds, uint32_t until, uint32_t eventType);
  bool seen(uint32_t stampMilliseconds, uint32_t until, uint32_t eventType) const;
  bool seen(uint32_t stampMilliseconds, uint32_t eventType) const {
    return seen(stampMilliseconds, stampMilliseconds, eventType);
  }
  // The open span of `eventType` kept last ends at `until` (its release read).
  void close(uint32_t eventType, uint32_t until);

 private:
  static uint32_t addSame(uint32_t stamp) {
    return stamp > kOpen - kSameEventMilliseconds ? kOpen : stamp + kSameEventMilliseconds;
  }
  static constexpr size_t kKept = 16;  // more than the buttons of one burst that both paths can be behind by
  struct Seen {
    uint32_t stamp;
    uint32_t until;
    uint32_t type;
  };
  Seen kept_[kKept] = {};
  size_t next_ = 0;
};

class DisplayButtons {
 public:
  // Watches the display Qt is connected to; calls `onButton` for each button and `onKey` for each key read,
  // in the server's order (`onKey` says whether the key is one to mark for, as every button is). None (said
  // once in the plain log) off X or where the server has no XInput 2.1. Its socket may already hold a button
  // when it is made: `read` once it is kept.
  //
  // After each read that found buttons (or keys to mark for) it marks Qt's own connection (a property of a
  // window of Qt's connection, made for the marks and kept while the watch is, changed from this connection:
  // the server queues its notice behind every event it sent Qt before the buttons read), and calls
  // `onCaughtUp` with the count of marks come back as Qt handles each notice: by then Qt has handled every
  // event of its own sent before those buttons (its window-system events go out in the same dispatch, before
  // any work posted from here). So whether a window of the app heard a button is known by the server's order,
  // however late the main thread runs. `onHeard` is told of each button event Qt's connection gets, with its
  // window, as Qt handles it (`decodeWindowButton`).
  static std::unique_ptr<DisplayButtons> watch(std::function<void(const DisplayButton&)> onButton,
                                               std::function<bool(const DisplayKey&)> onKey,
                                               std::function<void(uint64_t)> onCaughtUp,
                                               std::function<void(const DisplayButton&, uint32_t)> onHeard);
  // The count of marks sent: a button handed over now is covered by the mark after it.
  uint64_t marksSent() const;
  // The X modifiers (X's state bits: Shift 0x1, Control 0x4, Mod1 0x8 …) the key `keycode` sets, by the
  // server's modifier mapping (read again when it changes); 0 for a key that sets none.
  uint8_t modifiersOf(uint32_t keycode) const;
  ~DisplayButtons();
  DisplayButtons(const DisplayButtons&) = delete;
  DisplayButtons& operator=(const DisplayButtons&) = delete;

  // Hands over every button the server has sent by now, without waiting: before a key is passed on, so a
  // click made before it is passed first.
  void read();
  // Marks Qt's connection now (as after a read that found buttons): covers every input handed over so far.
  void mark();

 private:
  struct State;
  explicit DisplayButtons(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavik::shell
