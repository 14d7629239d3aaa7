#include "shell/ui/mac_keyboard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/keyboard_event.h"
#include "shell/qt_platform.h"

namespace tavik::shell {
namespace {

// The simulated keyboard's key (a virtual key code of the ANSI layout) for a Qt key: letters, the number row
// and its shifted symbols, punctuation, editing and arrow keys, F1-F12 and the modifiers. ` is Fn and not
// in here.
std::optional<uint16_t> macKeyCode(int qtKey) {
  static const std::map<int, uint16_t> codes = [] {
    std::map<int, uint16_t> table;
    const uint16_t letters[] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
    for (int i = 0; i < 26; ++i) table[Qt::Key_A + i] = letters[i];
    const uint16_t digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) table[Qt::Key_0 + i] = digits[i];
    const std::pair<int, uint16_t> others[] = {{Qt::Key_ParenRight, 29},
                                               {Qt::Key_Exclam, 18},
                                               {Qt::Key_At, 19},
                                               {Qt::Key_NumberSign, 20},
                                               {Qt::Key_Dollar, 21},
                                               {Qt::Key_Percent, 23},
                                               {Qt::Key_AsciiCircum, 22},
                                               {Qt::Key_Ampersand, 26},
                                               {Qt::Key_Asterisk, 28},
                                               {Qt::Key_ParenLeft, 25},
                                               {Qt::Key_Minus, 27},
                                               {Qt::Key_Underscore, 27},
                                               {Qt::Key_Equal, 24},
                                               {Qt::Key_Plus, 24},
                                               {Qt::Key_BracketLeft, 33},
                                               {Qt::Key_BraceLeft, 33},
                                               {Qt::Key_BracketRight, 30},
                                               {Qt::Key_BraceRight, 30},
                                               {Qt::Key_Semicolon, 41},
                                               {Qt::Key_Colon, 41},
                                               {Qt::Key_Apostrophe, 39},
                                               {Qt::Key_QuoteDbl, 39},
                                               {Qt::Key_Backslash, 42},
                                               {Qt::Key_Bar, 42},
                                               {Qt::Key_Comma, 43},
                                               {Qt::Key_Less, 43},
                                               {Qt::Key_Period, 47},
                                               {Qt::Key_Greater, 47},
                                               {Qt::Key_Slash, 44},
                                               {Qt::Key_Question, 44},
                                               {Qt::Key_AsciiTilde, 50},
                                               {Qt::Key_Return, 36},
                                               {Qt::Key_Enter, 36},
                                               {Qt::Key_Tab, 48},
                                               {Qt::Key_Backtab, 48},
                                               {Qt::Key_Space, 49},
                                               {Qt::Key_Backspace, 51},
                                               {Qt::Key_Escape, 53},
                                               {Qt::Key_Delete, 117},
                                               {Qt::Key_Home, 115},
                                               {Qt::Key_End, 119},
                                               {Qt::Key_PageUp, 116},
                                               {Qt::Key_PageDown, 121},
                                               {Qt::Key_Left, 123},
                                               {Qt::Key_Right, 124},
                                               {Qt::Key_Down, 125},
                                               {Qt::Key_Up, 126},
                                               {Qt::Key_F1, 122},
                                               {Qt::Key_F2, 120},
                                               {Qt::Key_F3, 99},
                                               {Qt::Key_F4, 118},
                                               {Qt::Key_F5, 96},
                                               {Qt::Key_F6, 97},
                                               {Qt::Key_F7, 98},
                                               {Qt::Key_F8, 100},
                                               {Qt::Key_F9, 101},
                                               {Qt::Key_F10, 109},
                                               {Qt::Key_F11, 103},
                                               {Qt::Key_F12, 111},
                                               {Qt::Key_Shift, platform::keycode::shift},
                                               {Qt::Key_Control, platform::keycode::control},
                                               {Qt::Key_Alt, platform::keycode::option},
                                               {Qt::Key_AltGr, platform::keycode::rightOption},
                                               {Qt::Key_Meta, platform::keycode::command},
                                               {Qt::Key_Super_L, platform::keycode::command},
                                               {Qt::Key_Super_R, platform::keycode::rightCommand}};
    for (auto [key, code] : others) table[key] = code;
    return table;
  }();
  auto found = codes.find(qtKey);
  if (found == codes.end()) return std::nullopt;
  return found->second;
}

// The simulated key of a key the desktop's window stands in for Fn (`) or a modifier; none for the other keys.
std::optional<uint16_t> heldKeyCode(int qtKey) {
  if (qtKey == Qt::Key_QuoteLeft) return platform::keycode::function;
  const std::optional<uint16_t> code = macKeyCode(qtKey);
  if (code && *code >= platform::keycode::rightCommand && *code <= platform::keycode::function) return code;
  return std::nullopt;
}

// The display's buttons to pass before a key stamped `stamp` goes on: those of its millisecond too (a
// click's counterpart in the window would have come before the key); all for an unknown (zero) stamp.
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
  if (!offset_ || stampMilliseconds < lastStamp_ || offset < *offset_) offset_ = offset;
  lastStamp_ = stampMilliseconds;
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
  displayButtons_.reset();  // the buttons still unread are no longer the Mac's
  keyboardLost();
}

uint64_t MacKeyboardFeed::hostTimeOf(const QInputEvent& event) {
  return eventTimes_.hostTime(event.timestamp(), platform::currentHostTime());
}

void MacKeyboardFeed::setFnHeld(bool held, uint64_t at, const sim::OwnWindow& into) {
  if (held == fnHeld_) return;
  fnHeld_ = held;
  if (held) {
    mac_.keyboard().press(platform::keycode::function, at, into);
  } else {
    mac_.keyboard().release(platform::keycode::function, at, into);
  }
  if (onFnChanged) onFnChanged();
}

void MacKeyboardFeed::pressFn(bool down, uint64_t at) {
  deliverHeldRelease();
  setFnHeld(down, at, nullptr);
}

std::optional<uint16_t> MacKeyboardFeed::heldKeyOf(const QKeyEvent& event) const {
  // While down, a key is the one it was pressed as, whatever the modifiers held since make of it (with Shift
  // the X server repeats and lets go of ` as ~).
  if (const uint32_t scanCode = event.nativeScanCode(); scanCode != 0)
    if (auto down = heldScanCodes_.find(scanCode); down != heldScanCodes_.end()) return down->second;
  return heldKeyCode(event.key());
}

bool MacKeyboardFeed::typed(const QKeyEvent& event) {
  return feed(event, nullptr);
}

bool MacKeyboardFeed::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType() ||
      event == replaying_)
    return false;
  auto* window = static_cast<QWindow*>(watched);
  // The desktop's window types on the Mac itself (its key handlers call `typed`).
  if (window == desktop_.windowHandle()) return false;
  return feed(static_cast<const QKeyEvent&>(*event), window);
}

sim::OwnWindow MacKeyboardFeed::ownWindow(QWindow* window, const QKeyEvent& event, bool handedBack) {
  if (window == nullptr) return nullptr;
  // Fn (the ` key) is no character, and no key Qt knows: the window hears nothing of it.
  if (!handedBack) return [](const platform::KeyboardEvent&) {};
  std::shared_ptr<QKeyEvent> copy(static_cast<QKeyEvent*>(event.clone()));
  return [self = QPointer<MacKeyboardFeed>(this), window = QPointer<QWindow>(window),
          copy](const platform::KeyboardEvent&) {
    if (!self || !window) return;
    // Handed back as the window system sent it, past this filter (once).
    const QEvent* outer = std::exchange(self->replaying_, copy.get());
    QCoreApplication::sendEvent(window, copy.get());
    self->replaying_ = outer;
  };
}

bool MacKeyboardFeed::feed(const QKeyEvent& event, QWindow* window) {
  const bool down = event.type() == QEvent::KeyPress;
  passDisplayButtonsBefore(throughStamp(event.timestamp()));
  if (const std::optional<uint16_t> held = heldKeyOf(event)) {
    pairRepeats(event, *held, down, window);
    return true;
  }
  deliverHeldRelease();
  const std::optional<uint16_t> code = macKeyCode(event.key());
  if (!code) return false;
  if (down) {
    if (!heldKeys_.insert(*code).second) {
      // A key already down: the window system's auto-repeat.
      if (event.isAutoRepeat()) mac_.keyboard().repeat(*code, hostTimeOf(event), ownWindow(window, event));
      return true;
    }
    mac_.keyboard().press(*code, hostTimeOf(event), ownWindow(window, event));
    return true;
  }
  // An auto-repeat comes as a release and a press; the key stays down.
  if (event.isAutoRepeat() || heldKeys_.erase(*code) == 0) return true;
  mac_.keyboard().release(*code, hostTimeOf(event), ownWindow(window, event));
  return true;
}

void MacKeyboardFeed::pairRepeats(const QKeyEvent& event, uint16_t code, bool down, QWindow* window) {
  if (down) {
    if (heldRelease_ && heldRelease_->code == code) {
      const uint32_t scanCode = event.nativeScanCode();
      const bool sameKey = scanCode == 0 || heldRelease_->scanCode == 0 || scanCode == heldRelease_->scanCode;
      const unsigned long stamp = event.timestamp();
      const unsigned long apart =
          stamp > heldRelease_->stamp ? stamp - heldRelease_->stamp : heldRelease_->stamp - stamp;
      const bool atOnce = stamp == 0 || heldRelease_->stamp == 0 || apart <= kRepeatPairStampMilliseconds;
      if (sameKey && (atOnce || event.isAutoRepeat())) {
        // Half of an auto-repeat, as the release before it: the key stays down.
        heldRelease_.reset();
        releaseWait_->cancel();
        return;
      }
    }
    deliverHeldRelease();
    if (event.isAutoRepeat()) return;
    if (event.nativeScanCode() != 0) heldScanCodes_[event.nativeScanCode()] = code;
    pressKey(code, hostTimeOf(event), ownWindow(window, event, code != platform::keycode::function));
    return;
  }
  deliverHeldRelease();
  if (event.isAutoRepeat()) return;  // marked as half of a repeat: the key stays down
  heldRelease_ = HeldRelease{code, event.nativeScanCode(), event.timestamp(), hostTimeOf(event),
                             ownWindow(window, event, code != platform::keycode::function)};
  QPointer<MacKeyboardFeed> self(this);
  releaseWait_ = platform::WorkItem::make([self] {
    if (!self) return;
    if (self->heldRelease_) self->passDisplayButtonsBefore(throughStamp(self->heldRelease_->stamp));
    self->deliverHeldRelease();
  });
  platform::DispatchQueue::main().asyncAfter(kRepeatPairWaitSeconds, releaseWait_);
}

void MacKeyboardFeed::deliverHeldRelease() {
  if (!heldRelease_) return;
  HeldRelease release = std::move(*heldRelease_);
  heldScanCodes_.erase(release.scanCode);
  heldRelease_.reset();
  releaseWait_->cancel();
  releaseKey(release.code, release.at, release.into);
}

void MacKeyboardFeed::pressKey(uint16_t code, uint64_t at, const sim::OwnWindow& into) {
  if (code == platform::keycode::function) return setFnHeld(true, at, into);
  if (heldKeys_.insert(code).second) mac_.keyboard().press(code, at, into);
}

void MacKeyboardFeed::releaseKey(uint16_t code, uint64_t at, const sim::OwnWindow& into) {
  if (code == platform::keycode::function) return setFnHeld(false, at, into);
  if (heldKeys_.erase(code) != 0) mac_.keyboard().release(code, at, into);
}

void MacKeyboardFeed::keyboardLost() {
  passDisplayButtonsBefore(std::nullopt);  // a click that took the keyboard goes before the releases
  // A release held back for its repeat's press was the user's: it goes out at its own time.
  deliverHeldRelease();
  heldScanCodes_.clear();
  if (heldKeys_.empty() && !fnHeld_) return;
  // The keys still held are let go now, not by the user: whatever the user does next with them goes to
  // another window. On the Mac the keyboard never goes away, and what takes the keyboard here is a click or a
  // key elsewhere: the press they made is one with other input in it, never a clean tap, on every route.
  mac_.keyboard().systemDefined(platform::kSystemDefinedAuxMouseButtons, 0);
  for (uint16_t code : heldKeys_) mac_.keyboard().release(code);
  heldKeys_.clear();
  if (fnHeld_) setFnHeld(false, 0, nullptr);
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
      [this] { return xWindowOf(desktop_); },
      [this](uint64_t marksBack) { passCaughtUpDisplayButtons(marksBack); },
      [this](const DisplayButton& button, uint32_t window) { heardWindowButton(button, window); });
  if (displayButtons_) displayButtons_->read();
}

void MacKeyboardFeed::pointer(uint32_t eventType, uint64_t at) {
  // A release of ` or a modifier held back for its repeat goes first, so the events keep their order.
  deliverHeldRelease();
  mac_.keyboard().pointerOutsideApplications(eventType, at);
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
  const auto copy = std::find_if(
      undecidedButtons_.begin(), undecidedButtons_.end(), [&](const DisplayPointerEvent& button) {
        return button.type == eventType && RecentPointerEvents::same(button.stamp, button.until, at, at);
      });
  if (copy != undecidedButtons_.end()) undecidedButtons_.erase(copy);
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
  const auto raw =
      std::find_if(undecidedButtons_.begin(), undecidedButtons_.end(), [&](const DisplayPointerEvent& raw) {
        return raw.stamp == button.stampMilliseconds && raw.type == *type;
      });
  const bool rawLeft = raw == undecidedButtons_.end();
  if (!rawLeft) undecidedButtons_.erase(raw);
  if (undecidedButtons_.empty() && undecidedWait_) undecidedWait_->cancel();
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
  undecidedButtons_.push_back(
      DisplayPointerEvent{button.stampMilliseconds, until, type,
                          eventTimes_.hostTime(button.stampMilliseconds, platform::currentHostTime()),
                          displayButtons_ ? displayButtons_->marksSent() + 1 : 0});
  if (undecidedWait_ && !undecidedWait_->isCancelled()) return;
  QPointer<MacKeyboardFeed> self(this);
  undecidedWait_ = platform::WorkItem::make([self] {
    if (self) self->passDisplayButtonsBefore(std::nullopt);
  });
  platform::DispatchQueue::main().asyncAfter(kDisplayButtonWaitSeconds, undecidedWait_);
}

void MacKeyboardFeed::closeWheelStep(uint32_t stamp) {
  heardPointer_.close(platform::eventtype::scrollWheel, stamp);
  for (auto step = undecidedButtons_.begin(); step != undecidedButtons_.end(); ++step) {
    if (step->type != platform::eventtype::scrollWheel || step->until != RecentPointerEvents::kOpen) continue;
    step->until = std::max(stamp, step->stamp);
    // Dated by its release, the window's copy may have come before the release was read.
    if (heardPointer_.seen(step->stamp, step->until, step->type)) {
      undecidedButtons_.erase(step);
      if (undecidedButtons_.empty() && undecidedWait_) undecidedWait_->cancel();
      return;
    }
    // Qt has handled the window's copy once it has handled what the server sent before the release.
    step->mark = displayButtons_ ? displayButtons_->marksSent() + 1 : 0;
    return;
  }
}

void MacKeyboardFeed::passCaughtUpDisplayButtons(uint64_t marksBack) {
  // Posted to Qt's own loop, not the main queue: the window-system events handled with the mark (the window's
  // own click among them) go out in the same dispatch, before any posted event, however late it runs.
  QMetaObject::invokeMethod(
      this,
      [this, marksBack] {
        passDisplayButtonsWhile([marksBack](const DisplayPointerEvent& button) {
          return button.mark <= marksBack && button.until != RecentPointerEvents::kOpen;
        });
      },
      Qt::QueuedConnection);
}

void MacKeyboardFeed::passDisplayButtonsBefore(std::optional<unsigned long> stamp) {
  if (displayButtons_) displayButtons_->read();
  passDisplayButtonsWhile(
      [&stamp](const DisplayPointerEvent& button) { return !stamp || button.until < *stamp; });
}

void MacKeyboardFeed::passDisplayButtonsWhile(const std::function<bool(const DisplayPointerEvent&)>& due) {
  while (!undecidedButtons_.empty() && due(undecidedButtons_.front())) {
    const DisplayPointerEvent button = undecidedButtons_.front();
    undecidedButtons_.erase(undecidedButtons_.begin());
    heardPointer_.first(button.stamp, button.until, button.type);
    // After a release of ` or a modifier held back for its repeat that came before it.
    if (heldRelease_ && button.stamp > heldRelease_->stamp) deliverHeldRelease();
    mac_.keyboard().pointerOutsideApplications(button.type, button.at);
  }
  if (undecidedButtons_.empty() && undecidedWait_) undecidedWait_->cancel();
}

}  // namespace tavik::shell
