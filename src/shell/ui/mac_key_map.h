// The Mac's key for a key typed into a window of the app: the key the person pressed, as a Mac reads it, on
// every layout.
//  - Its place on the keyboard: X's key code (the keyboard's scan code + 8) is the key's place, and the Mac's
//    virtual key code is the key in that place (the key right of Tab is the Mac's Q on a German and on a
//    French keyboard alike), so a shortcut is the same keys whatever the layout prints on them. The key left
//    of 1 is Fn, whatever it prints (` on a US keyboard, ^ on a German one, ² on a French one); the ISO key
//    left of Z is the Mac's ISO section key; a JIS keyboard's Ro and Yen keys are the Mac's JIS keys.
//  - The modifiers are what the layout makes of a key: Shift, Control, Alt (Option), Super (Command) and Caps
//    Lock, on the side of the keyboard the key is on. AltGr (and a layout's other level keys) is no Mac key:
//    it is the layout's own level, in the characters of the keys pressed with it, never Option.
//  - A key that types text types the characters the person's layout gives it (the window system's text of
//    the event: AltGr's level and Caps Lock included; a dead key nothing itself, the key after it what the
//    two compose, as the Mac composes them: ^ then e is ê, ^ then Space ^, ^ then q ^q; a key that types
//    nothing, Return or an arrow, ends the wait); Return, Tab, Escape, Delete, the arrows and the function
//    keys type the Mac's own.
// Off X (no key code), a key is known by what it prints, as on the US layout.
// Thread: main thread only (reads Qt's key events).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

namespace tavik::shell {

// The Mac's virtual key code for `event`'s key; none for a key the Mac has none for (AltGr, the Menu key, an
// input method's).
std::optional<uint16_t> macKeyOf(const QKeyEvent& event);

// The characters the Mac's key event for `event` (the Mac key `code`) carries: the layout's for a key that
// types text, composed with a dead key typed before it, none (the Mac's own for the key) for the others and
// where the window system told none. Asked once for each key pressed (and each repeat), in order.
std::optional<std::string> macCharactersOf(const QKeyEvent& event, uint16_t code);

// X's Lock bit in a key event's modifier state: Caps Lock on.
inline constexpr uint32_t kXLockMask = 0x02;

}  // namespace tavik::shell
