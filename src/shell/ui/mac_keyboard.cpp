#include "shell/ui/mac_keyboard.h"

// Header-only (QtCore alone): marks an event handed over as the window system's own (`replay`).
#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/keyboard_event.h"
#include "shell/qt_platform.h"
#include "shell/ui/mac_key_map.h"

namespace tavik::shell {
namespace {

// Fn and the modifiers: one press however long they are held (the window system's repeat of them is none).
bool oneTapKey(uint16_t code) {
  return code >= platform::keycode::rightCommand && code <= platform::keycode::function;
}

// The pointer's inputs, which go in order behind the keys fed before them.
}  // namespace

uint32_t macButtonDownType(Qt::MouseButton button) {
  return button == Qt::LeftButton    ? platform::eventtype::leftMouseDown
         : button == Qt::RightButton ? platform::eventtype::rightMouseDown
                                     : platform::eventtype::otherMouseDown;
}

std::optional<uint32_t> macButtonType(const QInputEvent& event) {
  const QEvent::Type type = event.type();
  if (type == QEvent::Wheel) return platform::eventtype::scrollWheel;
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return std::nullopt;
  const uint32_t down = macButtonDownType(static_cast<const QMouseEvent&>(event).button());
  return type == QEvent::MouseButtonPress ? down : down + 1;
}

QWidget* topLevelWidgetOf(const QWindow& window) {
  // By its window system's id in Qt's own map of them: a walk over the top-level widgets walks every widget.
  if (window.handle() == nullptr) return nullptr;
  QWidget* widget = QWidget::find(window.winId());
  return widget != nullptr && widget->isWindow() && widget->windowHandle() == &window ? widget : nullptr;
}

namespace {

bool pointerInput(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove || type == QEvent::Wheel;
}

// How far apart two of the window system's stamps are, in ms.
uint32_t apart(uint32_t a, uint32_t b) {
  return a > b ? a - b : b - a;
}

// X's modifier bits (the state its key events carry) and the Mac's key for each: Shift, Control, Mod1 (Alt),
// Mod4 (Super), as X's PC keymaps bind them. Mod5 (AltGr) is the layout's level, no key of the Mac's.
constexpr std::pair<uint32_t, uint16_t> kModifierKeys[] = {{0x01, platform::keycode::shift},
                                                           {0x04, platform::keycode::control},
                                                           {0x08, platform::keycode::option},
                                                           {0x40, platform::keycode::command}};

// The display's inputs to pass before a key stamped `stamp` goes on: those of its millisecond too (a click's
// counterpart in the window would have come before the key); all for an unknown (zero) stamp.
std::optional<unsigned long> throughStamp(unsigned long stamp) {
  if (stamp == 0) return std::nullopt;
  return stamp + 1;
}

// The mouse event a button of the display stands for. X's wheel is buttons 4 to 7, each step a press and a
// release at once: the press is the step (its release none); 2 and 8 and up are the Mac's other buttons.
std::optional<uint32_t> displayButtonType(const DisplayButton& button) {
  namespace eventtype = platform::eventtype;
  const bool wheel = button.button >= 4 && button.button <= 7;
  if (wheel) return button.down ? std::optional<uint32_t>(eventtype::scrollWheel) : std::nullopt;
  const uint32_t down = button.button == 1   ? eventtype::leftMouseDown
                        : button.button == 3 ? eventtype::rightMouseDown
                                             : eventtype::otherMouseDown;
  return down + (button.down ? 0 : 1);
}

// Whether Qt hands `window` no mouse event for a modal window over it (one of the app's alerts up): as Qt
// judges it, by the latest modal window, none while a popup is open.
bool blockedByModal(const QWindow& window) {
  if (QApplication::activePopupWidget() != nullptr) return false;
  const QWindow* modal = QGuiApplication::modalWindow();
  if (modal == nullptr || modal == &window || modal->isAncestorOf(&window)) return false;
  return modal->modality() == Qt::ApplicationModal || window.isAncestorOf(modal);
}

}  // namespace

void WindowSystemEventTimes::learn(uint64_t stampMilliseconds, uint64_t readBy) {
  if (stampMilliseconds == 0) return;
  const int64_t offset = static_cast<int64_t>(readBy) - static_cast<int64_t>(stampMilliseconds) * 1'000'000;
  // A stamp a little before the latest is an event read out of the server's order (a button read on the
  // display's own connection ahead of the keys queued before it for Qt's): handled later than that one, it
  // has a larger latency and moves nothing. One far before it is the server's clock starting again.
  const bool restarted = offset_ && stampMilliseconds + kOutOfOrderMilliseconds < lastStamp_;
  if (!offset_ || restarted || offset < *offset_) offset_ = offset;
  if (restarted || stampMilliseconds > lastStamp_) lastStamp_ = stampMilliseconds;
}

uint64_t WindowSystemEventTimes::hostTime(uint64_t stampMilliseconds, uint64_t now) {
  if (stampMilliseconds == 0) return now;
  learn(stampMilliseconds, now);
  const int64_t at = static_cast<int64_t>(stampMilliseconds) * 1'000'000 + *offset_;
  return at > 0 ? std::min(static_cast<uint64_t>(at), now) : now;
}

MacKeyboardFeed::MacKeyboardFeed(sim::Mac& mac, QWidget& desktop) : mac_(mac), desktop_(desktop) {
  // Every window of the process passes here: the app's windows type on the Mac through `eventFilter`.
  qApp->installEventFilter(this);
}

MacKeyboardFeed::~MacKeyboardFeed() {
  displayButtons_.reset();  // the inputs still unread are no longer the Mac's
  resolveRelease();
  // Going with the desktop's window: nothing lets go of the keys held any more.
  if (!held_.empty()) mac_.keyboard().systemDefined(platform::kSystemDefinedAuxMouseButtons, 0);
  while (!held_.empty()) release(held_.back().scanCode, 0, nullptr);
}

uint64_t MacKeyboardFeed::hostTimeOf(const QInputEvent& event) {
  return eventTimes_.hostTime(event.timestamp(), platform::currentHostTime());
}

bool MacKeyboardFeed::fnHeld() const {
  return std::any_of(held_.begin(), held_.end(),
                     [](const HeldKey& key) { return key.code == platform::keycode::function; });
}

bool MacKeyboardFeed::holds(uint16_t code) const {
  return std::any_of(held_.begin(), held_.end(), [code](const HeldKey& key) { return key.code == code; });
}

MacKeyboardFeed::HeldKey* MacKeyboardFeed::held(uint32_t scanCode) {
  const auto found = std::find_if(held_.begin(), held_.end(),
                                  [scanCode](const HeldKey& key) { return key.scanCode == scanCode; });
  return found == held_.end() ? nullptr : &*found;
}

void MacKeyboardFeed::press(const HeldKey& key, uint64_t at, const sim::OwnWindow& into,
                            std::optional<std::string> characters) {
  // One Mac key for several of the window system's (both Super keys are Command; the ` key and the Fn button
  // are Fn): down with the first, up with the last.
  const bool first = !holds(key.code);
  held_.push_back(key);
  if (!first) return;
  lostWithKeysHeld_ = false;
  mac_.keyboard().press(key.code, at, into, std::move(characters));
  if (key.code == platform::keycode::function && onFnChanged) onFnChanged();
}

void MacKeyboardFeed::release(uint32_t scanCode, uint64_t at, const sim::OwnWindow& into) {
  const HeldKey* key = held(scanCode);
  if (key == nullptr) return;
  const uint16_t code = key->code;
  held_.erase(held_.begin() + (key - held_.data()));
  if (holds(code)) return;
  // Held over a loss of the keyboard: another input in the press first, as a click elsewhere would be.
  if (std::exchange(lostWithKeysHeld_, false))
    mac_.keyboard().systemDefined(platform::kSystemDefinedAuxMouseButtons, 0, at);
  mac_.keyboard().release(code, at, into);
  if (code == platform::keycode::function && onFnChanged) onFnChanged();
}

void MacKeyboardFeed::pressFn(bool down, uint64_t at) {
  resolveRelease();
  if (down && held(kFnButton) == nullptr)
    press(HeldKey{kFnButton, platform::keycode::function, 0, 0}, at, nullptr);
  if (!down) release(kFnButton, at, nullptr);
}

bool MacKeyboardFeed::typed(const QKeyEvent& event) {
  // Fed at the window-system window already: handed back there (and on from a popup's menu bar to this window),
  // or come while a popup is up, which Qt hands every key of this window to.
  if (&event == replaying_ || QApplication::activePopupWidget() != nullptr) return true;
  return feed(event, nullptr);
}

bool MacKeyboardFeed::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
  const bool pointer = pointerInput(type);
  if (!key && !pointer) {
    if (type == QEvent::Show || type == QEvent::Hide) noteDrag(*watched, type);
    return false;
  }
  if (!watched->isWindowType() || event == replaying_) return false;
  auto* window = static_cast<QWindow*>(watched);
  // The desktop's window types on the Mac itself (its key handlers call `typed`) and hands nothing back, unless
  // a popup is up or a drag runs: Qt gives every key to the popup then (a menu of the desktop window's menu bar,
  // a combo box's list), or to the drag, never to the window's handlers, and so does X, at the window that has
  // the keyboard.
  const QWidget* popup = QApplication::activePopupWidget();
  if (window == desktop_.windowHandle() && popup == nullptr && dragKeys_ == nullptr) return false;
  if (pointer) return pointerInOrder(*window, static_cast<QInputEvent&>(*event));
  const auto& keyEvent = static_cast<const QKeyEvent&>(*event);
  const bool escape = type == QEvent::KeyPress && keyEvent.key() == Qt::Key_Escape;
  // An Escape closes the popup up at its turn also when a tap took it (cancelling a turn): one opened by an
  // input read with it (a right click on a field behind a stall) too. What the window heard closed it already.
  std::shared_ptr<uint64_t> escapesBefore;
  if (escape) {
    escapesBefore = std::make_shared<uint64_t>(escapesHandedBack_);
    auto note = [this, escapesBefore] { *escapesBefore = escapesHandedBack_; };
    if (!mac_.keyboard().inOrder(note)) note();
  }
  if (!feed(keyEvent, window)) return inOrder(*window, *event);  // a key the Mac has none for
  if (escape) {
    auto close = [self = QPointer<MacKeyboardFeed>(this), escapesBefore] {
      if (!self || self->escapesHandedBack_ != *escapesBefore) return;
      if (QWidget* up = QApplication::activePopupWidget()) {
        up->close();
      } else if (self->dragKeys_ != nullptr) {
        QDrag::cancel();
      }
    };
    if (!mac_.keyboard().inOrder(close)) close();
  }
  return true;
}

void MacKeyboardFeed::noteDrag(QObject& watched, QEvent::Type type) {
  // Qt's drag shows its icon's window as it starts, then puts its filter ahead of every other (this one's too);
  // the keys' filter goes ahead of it once the drag's loop runs, and goes when the icon does.
  if (type == QEvent::Hide) {
    if (&watched != dragIcon_) return;
    dragIcon_ = nullptr;
    // Later: the drag hides its icon inside the key this filter handed on (an Escape).
    if (dragKeys_) dragKeys_.release()->deleteLater();
    return;
  }
  if (!watched.isWindowType() || std::strcmp(watched.metaObject()->className(), "QShapedPixmapWindow") != 0)
    return;
  dragIcon_ = static_cast<QWindow*>(&watched);
  class DragKeys : public QObject {
   public:
    explicit DragKeys(MacKeyboardFeed& feed) : feed_(feed) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (feed_.dragKeys_.get() != this) return false;
      const QEvent::Type type = event->type();
      if (type == QEvent::KeyPress || type == QEvent::KeyRelease) return feed_.eventFilter(watched, event);
      // The drag's pointer input waits for the keys fed before it: an Escape typed before the release cancels
      // the drag at its turn, before the release can drop.
      if (!pointerInput(type) || !watched->isWindowType() || event == feed_.replaying_) return false;
      const bool queued =
          feed_.pointerInOrder(*static_cast<QWindow*>(watched), static_cast<QInputEvent&>(*event));
      // The drop hands a copy of the release back to the window once the drag is over: this one went on.
      if (type == QEvent::MouseButtonRelease) feed_.dragReleaseHandedBack_ = true;
      return queued;
    }

   private:
    MacKeyboardFeed& feed_;
  };
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<MacKeyboardFeed>(this)] {
        if (self && self->dragIcon_ != nullptr) self->dragKeys_ = std::make_unique<DragKeys>(*self);
      },
      Qt::QueuedConnection);
}

bool MacKeyboardFeed::pointerInOrder(QWindow& window, const QInputEvent& event) {
  // Another window of the app's (the dashboard, the card, an alert, a menu of theirs, a drag's icon): its buttons
  // reach the Mac's taps here, at the window's own event and in its order among the keys, then the window behind
  // them. Read from the display, its raw copy went on only once Qt had handled what came after it too.
  const std::optional<uint32_t> button = macButtonType(event);
  if (button && !isDesktops(topLevelWidgetOf(window))) {
    passDisplayInputsBefore(event);
    passButton(event.timestamp(), *button, hostTimeOf(event));
  }
  // A release held back for its repeat's press is the user's: it goes first.
  resolveReleaseBeforeOtherInput();
  return inOrder(window, event);
}

bool MacKeyboardFeed::inOrder(QWindow& window, const QEvent& event) {
  // Nothing on its way (most inputs): Qt hands it over now, and no copy is made.
  if (!mac_.keyboard().inputsQueued()) return false;
  return mac_.keyboard().inOrder(handOver(window, event));
}

std::function<void()> MacKeyboardFeed::handOver(QWindow& window, const QEvent& event) {
  std::shared_ptr<QEvent> copy(event.clone());
  return [self = QPointer<MacKeyboardFeed>(this), window = QPointer<QWindow>(&window), copy] {
    if (self && window) self->replay(*window, *copy);
  };
}

void MacKeyboardFeed::replay(QWindow& window, QEvent& event) {
  // Handed over as the window system sent it, past this filter (once).
  if (event.type() == QEvent::KeyPress && static_cast<const QKeyEvent&>(event).key() == Qt::Key_Escape)
    ++escapesHandedBack_;
  const QEvent* outer = std::exchange(replaying_, &event);
  if (event.isPointerEvent()) {
    // The window system's own input, as Qt takes it from there (`sendEvent` would make it the app's): a wheel step
    // goes on from the widget under the pointer to the scroll area that takes it, a click gives the focus.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(&window, &event);
  } else {
    QCoreApplication::sendEvent(&window, &event);
  }
  replaying_ = outer;
}

sim::OwnWindow MacKeyboardFeed::ownWindow(QWindow* window, const QKeyEvent& event, uint16_t code) {
  if (window == nullptr) return nullptr;
  // Fn (the ` key) is no character, and no key Qt knows: the window hears nothing of it.
  if (code == platform::keycode::function) return [](const platform::KeyboardEvent&) {};
  std::shared_ptr<QKeyEvent> copy(static_cast<QKeyEvent*>(event.clone()));
  return [self = QPointer<MacKeyboardFeed>(this), window = QPointer<QWindow>(window),
          copy](const platform::KeyboardEvent& typed) {
    if (!self || !window) return;
    // A key that types text types what the Mac made of it (a dead key before it composed with it: ê of ^ e).
    std::shared_ptr<QKeyEvent> sent = copy;
    const QString& text = copy->text();
    // Mostly one ASCII character, the same: no conversion for it.
    const bool same = typed.characters.size() == 1 && text.size() == 1 &&
                      text.front().unicode() == static_cast<unsigned char>(typed.characters[0]);
    const QString characters = same || text.isEmpty() || typed.characters.empty()
                                   ? QString()
                                   : QString::fromStdString(typed.characters);
    if (!characters.isEmpty() && characters != text) {
      sent = std::make_shared<QKeyEvent>(copy->type(), copy->key(), copy->modifiers(), copy->nativeScanCode(),
                                         copy->nativeVirtualKey(), copy->nativeModifiers(), characters,
                                         copy->isAutoRepeat());
      sent->setTimestamp(copy->timestamp());
    }
    self->replay(*window, *sent);
  };
}

bool MacKeyboardFeed::feed(const QKeyEvent& event, QWindow* window) {
  const bool down = event.type() == QEvent::KeyPress;
  const uint32_t scanCode = event.nativeScanCode();
  const auto stamp = static_cast<uint32_t>(event.timestamp());
  if (displayButtons_) displayButtons_->read();
  // A release waiting for its repeat's press: X sends the two of a repeat one right after the other, stamped
  // alike, so this press is the repeat's, and any other key event says the release was the user's.
  if (release_ && down && release_->scanCode == scanCode &&
      (stamp == 0 || release_->stamp == 0 || apart(stamp, release_->stamp) <= kRepeatPairStampMilliseconds)) {
    release_.reset();
    return repeated(event, window);
  }
  resolveRelease();
  // Sent before the raw release that let this key go on the Mac (the longest wait passed it, Qt behind a
  // stall): a repeat of the key X still held then, or that release itself. Nothing of the user's any more.
  if (const auto gone = letGoByRaw_.find(scanCode); gone != letGoByRaw_.end() && stamp != 0) {
    if (static_cast<int32_t>(stamp - gone->second) <= 0) return macKeyOf(event).has_value();
    letGoByRaw_.erase(gone);
  }
  // This key's own raw copy is no other input (a repeat has none); what the display read before it goes first.
  if (down && scanCode != 0 && !event.isAutoRepeat()) takeDisplayPress(scanCode, stamp);
  const std::optional<unsigned long> through = throughStamp(stamp);
  // Most keys find nothing undecided: no test of each input is made for them.
  if (undecided_.empty()) {
    if (undecidedWait_) undecidedWait_->cancel();
  } else {
    passDisplayInputsWhile([&](const DisplayInput& input) {
      // This key let go in this very millisecond: X may have repeated it in the same millisecond before the
      // release, so which of its releases of that time is the user's is known only once Qt has handled what
      // X sent before the raw copy (its mark back), unless this key's own events decide it first.
      if (input.type == 0 && !input.down && input.keycode == scanCode && input.stamp == stamp) return false;
      return !through || input.until < *through;
    });
  }
  followModifiers(event);
  const HeldKey* key = scanCode != 0 ? held(scanCode) : heldByCode(event);
  if (down) {
    // A key down already: the window system's repeat of it (Qt's mark, or the press of a repeat whose
    // release Qt did not pair).
    if (key != nullptr) return repeated(event, window);
    const std::optional<uint16_t> code = macKeyOf(event);
    if (!code) return false;
    const uint8_t modifiers = displayButtons_ && scanCode != 0 ? displayButtons_->modifiersOf(scanCode) : 0;
    press(HeldKey{scanCode != 0 ? scanCode : kUnknownKey + *code, *code, stamp, modifiers}, hostTimeOf(event),
          ownWindow(window, event, *code), macCharactersOf(event, *code));
    return true;
  }
  // A release of a key the Mac does not hold: its press went elsewhere.
  if (key == nullptr) return macKeyOf(event).has_value();
  // Marked by Qt as half of a repeat: the key stays down.
  if (event.isAutoRepeat()) return true;
  const uint32_t heldCode = key->scanCode;
  const sim::OwnWindow into = ownWindow(window, event, key->code);
  // It may be half of a repeat whose press Qt had not read yet, also when the key's raw release of the same
  // millisecond was read (X repeats a key up to the very millisecond it is let go): that press comes right
  // behind it and makes it a repeat; once Qt has handled what X sent before the raw release (the watch's mark
  // back) with no such press, it was the user's (never a wait for a time).
  if (followsDisplayKeys_ && scanCode != 0) {
    release_ = HeldRelease{heldCode, stamp, hostTimeOf(event), into};
    // Its raw copy read already, before Qt's press (behind a stall): no mark went behind it then, for a key the
    // Mac did not hold.
    const bool copyRead = std::any_of(undecided_.begin(), undecided_.end(), [&](const DisplayInput& input) {
      return input.type == 0 && !input.down && input.keycode == scanCode && input.stamp == stamp;
    });
    if (copyRead) markQtsConnection();
    return true;
  }
  release(heldCode, hostTimeOf(event), into);
  return true;
}

const MacKeyboardFeed::HeldKey* MacKeyboardFeed::heldByCode(const QKeyEvent& event) {
  const std::optional<uint16_t> code = macKeyOf(event);
  return code ? held(kUnknownKey + *code) : nullptr;
}

bool MacKeyboardFeed::repeated(const QKeyEvent& event, QWindow* window) {
  const HeldKey* key = event.nativeScanCode() != 0 ? held(event.nativeScanCode()) : heldByCode(event);
  if (key == nullptr) return true;
  // Fn and the modifiers are one press however long they are held; a character repeats, as on the Mac.
  if (oneTapKey(key->code)) return true;
  mac_.keyboard().repeat(key->code, hostTimeOf(event), ownWindow(window, event, key->code),
                         macCharactersOf(event, key->code));
  return true;
}

void MacKeyboardFeed::resolveRelease() {
  if (!release_) return;
  const HeldRelease pending = std::move(*release_);
  release_.reset();
  release(pending.scanCode, pending.at, pending.into);
}

void MacKeyboardFeed::resolveReleaseBeforeOtherInput() {
  if (!release_) return;
  // X still holds the key (no raw release of it read, with all the display sent by now): the release is half of
  // a repeat whose press Qt has yet to hand over. The input came out of the server's order, behind the pair (a
  // drag's end hands its button's release back to the window as a posted event), and the press decides it.
  if (displayButtons_) displayButtons_->read();
  if (followsDisplayKeys_ && displayDown_.count(release_->scanCode) != 0) return;
  resolveRelease();
}

void MacKeyboardFeed::keyboardLost() {
  // The window system tells of every key let go anywhere: the keys held stay down until X lets them go. The
  // press they are in left the app's hands meanwhile: let go with no key pressed since, it is no tap (a key
  // pressed since still makes its combination, as Option held over a grab, then 3).
  if (followsDisplayKeys_) return keyboardLeftAWindow();
  // Off X (or without its raw keys) a key let go elsewhere is never told: the keys still held are let go now,
  // not by the user, after an input that makes the press they made no tap on any route (a click that took
  // the keyboard first).
  passDisplayInputsBefore(std::nullopt);
  resolveRelease();
  if (held_.empty()) return;
  mac_.keyboard().systemDefined(platform::kSystemDefinedAuxMouseButtons, 0);
  while (!held_.empty()) release(held_.back().scanCode, 0, nullptr);
}

void MacKeyboardFeed::keyboardLeftAWindow() {
  if (followsDisplayKeys_ && !held_.empty()) lostWithKeysHeld_ = true;
}

void MacKeyboardFeed::followModifiers(const QKeyEvent& event) {
  // X's state of the modifiers before this event, on X alone (Qt's other platforms report none).
  if (!displayButtons_ || event.nativeScanCode() == 0) return;
  const uint32_t state = event.nativeModifiers();
  const uint64_t at = hostTimeOf(event);
  // Caps Lock as X has it (turned on or off while another program had the keyboard): the Mac's follows it
  // before this key. The Caps Lock key's own events turn it themselves (X turns it off at the release of the
  // press the Mac turns it off at).
  const bool capsLock = (mac_.keyboard().heldFlags() & platform::kEventFlagMaskAlphaShift) != 0;
  if (event.key() != Qt::Key_CapsLock && !holds(platform::keycode::capsLock) &&
      ((state & kXLockMask) != 0) != capsLock) {
    mac_.keyboard().press(platform::keycode::capsLock, at);
    mac_.keyboard().release(platform::keycode::capsLock, at);
  }
  for (const auto& [bit, code] : kModifierKeys) {
    const bool down = (state & bit) != 0;
    const auto holding = [bit = bit](const HeldKey& key) { return (key.modifiers & bit) != 0; };
    if (!down) {
      // Let go where no key event of it came (in a drag, which takes every key event; in a grab): released
      // before this key.
      while (true) {
        const auto key = std::find_if(held_.begin(), held_.end(), holding);
        if (key == held_.end()) break;
        release(key->scanCode, at, nullptr);
      }
    } else if (event.type() == QEvent::KeyPress && std::none_of(held_.begin(), held_.end(), holding)) {
      // Held since before any window of the app had the keyboard: down before this key, as on the Mac, where
      // the keyboard is one. Its key is the one X holds down for it.
      for (const uint32_t keycode : displayDown_)
        if ((displayButtons_->modifiersOf(keycode) & bit) != 0 && held(keycode) == nullptr) {
          press(HeldKey{keycode, code, static_cast<uint32_t>(event.timestamp()),
                        displayButtons_->modifiersOf(keycode)},
                at, nullptr);
          break;
        }
    }
  }
}

void MacKeyboardFeed::watchDisplay() {
  // The window system's clock, before the first key or click is handled: one handled late after launch is
  // dated by its own time too.
  if (clockRead_) return;
  clockRead_ = true;
  if (const std::optional<WindowSystemTime> time = windowSystemTimeNow())
    eventTimes_.learn(time->stampMilliseconds, time->hostTime);
  displayButtons_ = DisplayButtons::watch(
      [this](const DisplayButton& button) { passDisplayButton(button); },
      [this](const DisplayKey& key) { return displayKey(key); },
      [this](uint64_t marksBack) { passCaughtUpDisplayInputs(marksBack); },
      [this](const DisplayButton& button, uint32_t window) { heardWindowButton(button, window); });
  // Every key let go anywhere is heard from now on, and a hold is one press whichever window of the app it is
  // typed into: the keyboard leaving any of them for a moment is watched as the desktop's window's loss is.
  if (displayButtons_) followsDisplayKeys_ = true;
  if (displayButtons_) watchAppKeyboardLoss(*this, [this] { keyboardLeftAWindow(); });
  if (displayButtons_) displayButtons_->read();
}

void MacKeyboardFeed::pointer(uint32_t eventType, uint64_t at) {
  // A release held back for its repeat's press goes first, so the events keep their order.
  resolveReleaseBeforeOtherInput();
  mac_.keyboard().pointerOutsideApplications(eventType, at);
}

bool MacKeyboardFeed::passButton(unsigned long stamp, uint32_t eventType, uint64_t at) {
  // Qt's copy of a drag's release, posted back to the window of no time: the release went on at the drag.
  namespace eventtype = platform::eventtype;
  const bool release = eventType == eventtype::leftMouseUp || eventType == eventtype::rightMouseUp ||
                       eventType == eventtype::otherMouseUp;
  if (release && std::exchange(dragReleaseHandedBack_, false) && stamp == 0) return false;
  if (!heardPointer(stamp, eventType)) return false;
  pointer(eventType, at);
  return true;
}

bool MacKeyboardFeed::isDesktops(const QWidget* window) const {
  for (const QWidget* widget = window; widget != nullptr; widget = widget->parentWidget())
    if (widget == &desktop_) return true;
  return false;
}

bool MacKeyboardFeed::heardPointer(unsigned long stamp, uint32_t eventType) {
  const auto at = static_cast<uint32_t>(stamp);
  // Heard from the server by this very time and its raw copy taken there (`heardWindowButton`, `passDisplayButton`):
  // an undecided one is another click's.
  if (windowButton(at, eventType, false) != nullptr) return heardPointer_.first(at, eventType);
  // Its raw copy, the first undecided one it can be: one copy stands for one event.
  const auto copy = std::find_if(undecided_.begin(), undecided_.end(), [&](const DisplayInput& button) {
    return button.type == eventType && RecentPointerEvents::same(button.stamp, button.until, at, at);
  });
  if (copy != undecided_.end()) undecided_.erase(copy);
  return heardPointer_.first(at, eventType);
}

void MacKeyboardFeed::heardWindowButton(const DisplayButton& button, uint32_t window) {
  const std::optional<uint32_t> type = displayButtonType(button);
  if (!type || button.stampMilliseconds == 0) return;
  const QWidget* top = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowHandle() != nullptr && widget->windowHandle()->winId() == window) top = widget;
  if (!isDesktops(top)) return;  // another window of the app's (the dashboard): its raw copy goes on
  // Qt drops it: the window posts nothing, its raw copy goes on.
  if (blockedByModal(*top->windowHandle())) return;
  // X stamps a button's raw copy with the very time of the window's: the window posts it (`passPointer`),
  // however Qt dates its event for it. One copy for one event: another click of the same millisecond (a
  // tool's, elsewhere) keeps its own.
  const auto raw = std::find_if(undecided_.begin(), undecided_.end(), [&](const DisplayInput& raw) {
    return raw.stamp == button.stampMilliseconds && raw.type == *type;
  });
  const bool rawLeft = raw == undecided_.end();
  if (!rawLeft) undecided_.erase(raw);
  if (undecided_.empty() && undecidedWait_) undecidedWait_->cancel();
  windowButtons_[nextWindowButton_] = WindowButton{button.stampMilliseconds, *type, rawLeft};
  nextWindowButton_ = (nextWindowButton_ + 1) % std::size(windowButtons_);
}

MacKeyboardFeed::WindowButton* MacKeyboardFeed::windowButton(uint32_t stamp, uint32_t type, bool rawLeft) {
  if (stamp == 0) return nullptr;
  for (WindowButton& heard : windowButtons_)
    if (heard.stamp == stamp && heard.type == type && heard.rawLeft == rawLeft) return &heard;
  return nullptr;
}

void MacKeyboardFeed::passDisplayButton(const DisplayButton& button) {
  const bool wheel = button.button >= 4 && button.button <= 7;
  if (wheel && !button.down) return closeWheelStep(button.stampMilliseconds);
  const uint32_t type = *displayButtonType(button);
  // A window of its own got it from the server: passed there.
  if (WindowButton* heard = windowButton(button.stampMilliseconds, type, true)) {
    heard->rawLeft = false;
    return;
  }
  // A wheel step lasts until its release is read: the window's copy may be dated by either end.
  const uint32_t until = wheel ? RecentPointerEvents::kOpen : button.stampMilliseconds;
  // The window's own, passed already (a wheel step's dated by its release is judged when that is read);
  // not when the window's copies that near have had their raw copies taken: this is another click.
  const bool heardNear =
      std::any_of(std::begin(windowButtons_), std::end(windowButtons_), [&](const WindowButton& heard) {
        return !heard.rawLeft && heard.type == type &&
               RecentPointerEvents::same(heard.stamp, button.stampMilliseconds);
      });
  if (!heardNear && heardPointer_.seen(button.stampMilliseconds, type)) return;
  undecided(DisplayInput{button.stampMilliseconds, until, type, 0, false,
                         eventTimes_.hostTime(button.stampMilliseconds, platform::currentHostTime()),
                         displayButtons_ ? displayButtons_->marksSent() + 1 : 0});
}

void MacKeyboardFeed::undecided(const DisplayInput& input) {
  undecided_.push_back(input);
  // A key let go elsewhere that the Mac does not hold waits for nothing: kept for a key the window system
  // has yet to tell of (a press and release queued behind a stall), the last few of them.
  if (input.type == 0 && !input.down && held(input.keycode) == nullptr) {
    const auto idle = [this](const DisplayInput& kept) {
      return kept.type == 0 && !kept.down && held(kept.keycode) == nullptr;
    };
    if (std::count_if(undecided_.begin(), undecided_.end(), idle) > kKeptDisplayReleases)
      undecided_.erase(std::find_if(undecided_.begin(), undecided_.end(), idle));
    return;
  }
  waitForUndecided();
}

void MacKeyboardFeed::waitForUndecided() {
  if (undecidedWait_ && !undecidedWait_->isCancelled()) return;
  QPointer<MacKeyboardFeed> self(this);
  undecidedWait_ = platform::WorkItem::make([self] {
    if (self) self->passDisplayInputsBefore(std::nullopt);
  });
  platform::DispatchQueue::main().asyncAfter(kDisplayButtonWaitSeconds, undecidedWait_);
}

bool MacKeyboardFeed::displayKey(const DisplayKey& key) {
  followsDisplayKeys_ = true;
  const uint32_t keycode = key.keycode, stamp = key.stampMilliseconds;
  if (key.down) {
    displayDown_.insert(keycode);
  } else {
    displayDown_.erase(keycode);
  }
  // A press matters while the Mac holds a key, when it is not one of the app's (typed elsewhere: other input
  // in that press); a press already taken is the app's.
  if (key.down && (held_.empty() || held(keycode) != nullptr)) return false;
  undecided(DisplayInput{stamp, stamp, 0, keycode, key.down,
                         eventTimes_.hostTime(stamp, platform::currentHostTime()),
                         displayButtons_ ? displayButtons_->marksSent() + 1 : 0});
  const bool markBehind = key.down || held(keycode) != nullptr;
  if (markBehind && !displayButtons_) markQtsConnection();
  return markBehind;
}

void MacKeyboardFeed::markQtsConnection() {
  waitForUndecided();
  if (displayButtons_) return displayButtons_->mark();
  // Without the display's watch (a test playing the server, whose key events Qt handles as they are sent) Qt
  // has handled what the server sent before by the main queue's next turn: the mark is back then.
  platform::DispatchQueue::main().async([self = QPointer<MacKeyboardFeed>(this)] {
    if (self) self->passDisplayInputsWhile([](const DisplayInput& input) { return input.mark == 0; });
  });
}

bool MacKeyboardFeed::takeDisplayPress(uint32_t keycode, uint32_t stamp) {
  const auto copy = std::find_if(undecided_.begin(), undecided_.end(), [&](const DisplayInput& input) {
    return input.type == 0 && input.keycode == keycode && input.down && input.stamp == stamp;
  });
  if (copy == undecided_.end()) return false;
  undecided_.erase(copy);
  return true;
}

void MacKeyboardFeed::closeWheelStep(uint32_t stamp) {
  heardPointer_.close(platform::eventtype::scrollWheel, stamp);
  for (auto step = undecided_.begin(); step != undecided_.end(); ++step) {
    if (step->type != platform::eventtype::scrollWheel || step->until != RecentPointerEvents::kOpen) continue;
    step->until = std::max(stamp, step->stamp);
    // Dated by its release, the window's copy may have come before the release was read.
    if (heardPointer_.seen(step->stamp, step->until, step->type)) {
      undecided_.erase(step);
      if (undecided_.empty() && undecidedWait_) undecidedWait_->cancel();
      return;
    }
    // Qt has handled the window's copy once it has handled what the server sent before the release.
    step->mark = displayButtons_ ? displayButtons_->marksSent() + 1 : 0;
    return;
  }
}

void MacKeyboardFeed::passCaughtUpDisplayInputs(uint64_t marksBack) {
  // Posted to Qt's own loop, not the main queue: the window-system events handled with the mark (the window's
  // own click among them) go out in the same dispatch, before any posted event, however late it runs.
  QMetaObject::invokeMethod(
      this,
      [this, marksBack] {
        passDisplayInputsWhile([marksBack](const DisplayInput& button) {
          return button.mark <= marksBack && button.until != RecentPointerEvents::kOpen;
        });
      },
      Qt::QueuedConnection);
}

void MacKeyboardFeed::passDisplayInputsBefore(std::optional<unsigned long> stamp) {
  if (displayButtons_) displayButtons_->read();
  passDisplayInputsWhile([&stamp](const DisplayInput& input) { return !stamp || input.until < *stamp; });
}

void MacKeyboardFeed::passDisplayInputsBefore(const QInputEvent& event) {
  const unsigned long stamp = event.timestamp();
  if (stamp > RecentPointerEvents::kSameEventMilliseconds)
    passDisplayInputsBefore(stamp - RecentPointerEvents::kSameEventMilliseconds);
}

void MacKeyboardFeed::passDisplayInputsWhile(const std::function<bool(const DisplayInput&)>& due) {
  while (!undecided_.empty() && due(undecided_.front())) {
    const DisplayInput input = undecided_.front();
    undecided_.erase(undecided_.begin());
    // After a release held back for its repeat's press that came before it; the key's own raw release decides
    // it (Qt has handled what X sent before it, and no repeat's press came behind the release).
    if (release_ && (input.stamp > release_->stamp ||
                     (input.type == 0 && !input.down && input.keycode == release_->scanCode &&
                      input.stamp >= release_->stamp)))
      resolveRelease();
    if (input.type == 0 && input.down) {
      // A key typed elsewhere while the Mac holds keys: on the Mac the taps would hear it; the press it
      // came in is one with other input in it.
      if (!held_.empty()) mac_.keyboard().systemDefined(platform::kSystemDefinedAuxMouseButtons, 0, input.at);
    } else if (input.type == 0) {
      // Let go elsewhere (another program's window, a grab, a drag): let go on the Mac at its own time.
      if (const HeldKey* key = held(input.keycode); key != nullptr && key->stamp <= input.stamp) {
        release(input.keycode, input.at, nullptr);
        letGoByRaw_[input.keycode] = input.stamp;
      }
    } else {
      heardPointer_.first(input.stamp, input.until, input.type);
      mac_.keyboard().pointerOutsideApplications(input.type, input.at);
    }
  }
  if (undecided_.empty() && undecidedWait_) undecidedWait_->cancel();
}

}  // namespace tavik::shell
