// A key's state on the Mac follows the key: on the assembled app with the desktop's window up, the X server's
// keys played as X sends them (Qt's key events at the window that has the keyboard, X's repeats of a held key as
// unmarked release and press pairs stamped alike, and every press and release on the display's raw connection),
// for each key (` for Fn, Control, Option, Shift, a letter), each thing that takes the keyboard while it is held
// (another window of the app, another program's window, a grab for a moment, a drag, which Qt keeps every key
// event from) and each place it is let go (while the keyboard is away, or back in the desktop's window). The
// Mac holds the key exactly while X does: one press and one release, nothing typed but the letter's own (once,
// and once more for each repeat the desktop's window got), and the next ` tap starts a dictation.
#include "shell/app_world.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QWindow>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/app_delegate.h"
#include "platform/keyboard_event.h"
#include "shell/ui/desktop_window.h"

namespace tavik::shell {
namespace {

enum class HeldKey { grave, control, option, shift, letter };
enum class Away { appWindow, otherProgram, grab, drag };

struct HoldCase {
  HeldKey key;
  Away away;
  bool letGoAway;  // let go while the keyboard is away; else back in the desktop's window
  friend void PrintTo(const HoldCase& c, std::ostream* out) {
    const char* keys[] = {"Grave", "Control", "Option", "Shift", "Letter"};
    const char* aways[] = {"AnotherWindowOfTheApp", "AnotherProgram", "AGrab", "ADrag"};
    *out << keys[static_cast<int>(c.key)] << "_" << aways[static_cast<int>(c.away)]
         << (c.letGoAway ? "_LetGoAway" : "_LetGoBack");
  }
};

struct Key {
  Qt::Key key;
  quint32 scanCode;
  const char* text;
  uint16_t code;  // the Mac's key
  uint64_t flag;  // its modifier flag; 0 for a character
};
Key keyOf(HeldKey key) {
  switch (key) {
    case HeldKey::grave:
      return {Qt::Key_QuoteLeft, 49, "`", platform::keycode::function, platform::kEventFlagMaskSecondaryFn};
    case HeldKey::control:
      return {Qt::Key_Control, 37, "", platform::keycode::control, 0x40000};
    case HeldKey::option:
      return {Qt::Key_Alt, 64, "", platform::keycode::option, 0x80000};
    case HeldKey::shift:
      return {Qt::Key_Shift, 50, "", platform::keycode::shift, 0x20000};
    case HeldKey::letter:
      break;
  }
  return {Qt::Key_K, 45, "k", 40, 0};
}

class HeldKeysFollowTheServerTest : public testing::AppWorld, public ::testing::WithParamInterface<HoldCase> {
 protected:
  ~HeldKeysFollowTheServerTest() override { window.reset(); }

  // A key event as X sends it to `to` (a window's window-system window), stamped `now`; its raw copy first when
  // `raw` (a press or release of the key itself, not a repeat).
  void send(QWindow& to, QEvent::Type type, const Key& key, bool raw) {
    if (raw) window->keyboard().displayKey({key.scanCode, type == QEvent::KeyPress, now});
    QKeyEvent event(type, key.key, Qt::NoModifier, key.scanCode, 0, 0, QString::fromUtf8(key.text));
    event.setTimestamp(now);
    QCoreApplication::sendEvent(&to, &event);
  }
  // `count` of X's repeats of `key` at `to`, 40 ms apart.
  void repeats(QWindow& to, const Key& key, int count) {
    for (int i = 0; i < count; ++i) {
      now += 40;
      sim::runFor(0.04);
      send(to, QEvent::KeyRelease, key, false);
      send(to, QEvent::KeyPress, key, false);
    }
  }
  // A button of the mouse on the desktop window's field, at its window-system window.
  void mouse(QEvent::Type type) {
    QWindow& to = *window->windowHandle();
    const QPoint at = window->field().mapTo(window.get(), window->field().rect().center());
    QMouseEvent event(type, at, to.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    event.setTimestamp(now);
    QCoreApplication::sendEvent(&to, &event);
  }
  void pass(double seconds) {
    now += static_cast<uint32_t>(seconds * 1000);
    sim::runFor(seconds);
    QApplication::processEvents();
  }
  // The Mac's presses and releases of `key` (its own, not repeats) since delivery `from`.
  std::pair<size_t, size_t> presses(const Key& key, size_t from) {
    size_t down = 0, up = 0;
    const auto all = mac.keyboard().deliveries();
    for (size_t i = from; i < all.size(); ++i) {
      const platform::KeyboardEvent& event = all[i].event;
      if (event.keyCode != key.code || event.autoRepeat || all[i].synthetic) continue;
      // A modifier's change: down while its flag is set.
      if (event.type == platform::eventtype::flagsChanged) ((event.flags & key.flag) != 0 ? down : up) += 1;
      down += event.type == platform::eventtype::keyDown;
      up += event.type == platform::eventtype::keyUp;
    }
    return {down, up};
  }
  // The next ` tap at `desktop` starts a dictation, and the one after stops it.
  void graveStartsAndStops(QWindow& desktop) {
    const Key grave = keyOf(HeldKey::grave);
    for (int tap = 0; tap < 2; ++tap) {
      send(desktop, QEvent::KeyPress, grave, true);
      pass(0.08);
      send(desktop, QEvent::KeyRelease, grave, true);
      pass(1.5);
      EXPECT_EQ(app->delegate->state().isBusy(), tap == 0) << "tap " << tap;
    }
  }
  bool macHolds(const Key& key) {
    const auto [down, up] = presses(key, 0);
    return down > up;
  }
  std::string editor() {
    return mac.accessibility()
        .fieldValue(handles.pid("com.apple.TextEdit"), handles.element("doc"))
        .value_or("");
  }

  std::unique_ptr<DesktopWindow> window;
  uint32_t now = 20'000;  // the X server's clock, ms
};

TEST_P(HeldKeysFollowTheServerTest, TheMacHoldsTheKeyExactlyWhileXDoes) {
  const HoldCase c = GetParam();
  window = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
  window->show();
  start("menu.json");  // the editor in front, no keys of its own
  pass(1);
  QWidget other;  // another window of the app, taking the keyboard
  other.setWindowTitle(QStringLiteral("另一个窗口"));
  other.resize(200, 100);
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  QWindow& desktop = *window->windowHandle();
  const Key key = keyOf(c.key);
  const size_t from = mac.keyboard().deliveries().size();

  send(desktop, QEvent::KeyPress, key, true);
  pass(0.5);
  repeats(desktop, key, 5);
  // The keyboard goes away.
  switch (c.away) {
    case Away::appWindow:
      other.show();
      QApplication::setActiveWindow(&other);
      break;
    case Away::otherProgram:
      QApplication::setActiveWindow(nullptr);
      break;
    case Away::grab:
      window->keyboard().keyboardLost();  // as the window system's focus-out of a grab tells it
      break;
    case Away::drag:
      // From the field, its button held: Qt keeps every key event from the windows while a drag runs.
      mouse(QEvent::MouseButtonPress);
      break;
  }
  QApplication::processEvents();
  pass(0.2);
  if (c.away == Away::appWindow) repeats(*other.windowHandle(), key, 5);
  EXPECT_TRUE(macHolds(key)) << "let go while X holds it";
  if (c.letGoAway) {
    // Let go where the keyboard is: the app's other window hears it, nothing of the app's does otherwise.
    if (c.away == Away::appWindow) {
      send(*other.windowHandle(), QEvent::KeyRelease, key, true);
    } else {
      window->keyboard().displayKey({key.scanCode, false, now});
    }
    // Let go once Qt has handled what X sent it before (on X the watch's mark says so at once; here nothing
    // marks Qt's connection, and the longest wait passes).
    pass(MacKeyboardFeed::kDisplayButtonWaitSeconds + 0.1);
    EXPECT_FALSE(macHolds(key)) << "left down when X let go of it";
  }
  // The keyboard comes back to the desktop's window.
  if (c.away == Away::drag) mouse(QEvent::MouseButtonRelease);
  other.hide();
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  pass(0.2);
  if (!c.letGoAway) {
    EXPECT_TRUE(macHolds(key)) << "let go while X holds it";
    repeats(desktop, key, 5);
    send(desktop, QEvent::KeyRelease, key, true);
  }
  pass(0.3);
  EXPECT_EQ(presses(key, from), (std::pair<size_t, size_t>{1, 1})) << "one press and one release";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
  const std::string typed = c.key == HeldKey::letter ? std::string(c.letGoAway ? 6 : 11, 'k') : "";
  EXPECT_EQ(editor(), "会议纪要：" + typed) << "typed into the editor" << [&] {
    std::string all;
    for (const sim::KeyDelivery& d : mac.keyboard().deliveries())
      all += " " + std::to_string(int(d.kind)) + ":" + std::to_string(d.event.type) + ":" +
             std::to_string(d.event.keyCode) + (d.event.autoRepeat ? "r" : "");
    return all;
  }();

  // Whatever the hold started ended by an Escape; the next ` tap starts a dictation, and the one after stops it.
  pass(1.5);
  const Key escape{Qt::Key_Escape, 9, "\x1b", platform::keycode::escape, 0};
  send(desktop, QEvent::KeyPress, escape, true);
  send(desktop, QEvent::KeyRelease, escape, true);
  for (int i = 0; i < 40 && !app->delegate->state().isIdle(); ++i) pass(0.5);
  pass(1.5);
  graveStartsAndStops(desktop);
}

std::vector<HoldCase> holdCases() {
  std::vector<HoldCase> cases;
  for (int key = 0; key <= static_cast<int>(HeldKey::letter); ++key)
    for (int away = 0; away <= static_cast<int>(Away::drag); ++away)
      for (const bool letGoAway : {true, false})
        cases.push_back({static_cast<HeldKey>(key), static_cast<Away>(away), letGoAway});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Holds, HeldKeysFollowTheServerTest, ::testing::ValuesIn(holdCases()),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// A drag from the field ends: Qt's drag hands the button's release back to the window as a posted event, which
// can come between the two halves of a repeat of the key held (X sent them one right behind the other, before
// the release). The repeat's release is no release of the key: the Mac holds it on through the drop, and the
// key let go after it is one press and one release with the drag in it, which starts nothing; the next ` taps
// start and stop a dictation.
class HeldOverADropTest : public HeldKeysFollowTheServerTest {};

TEST_P(HeldOverADropTest, ARepeatSplitByTheDropsReleaseIsNoReleaseOfTheKey) {
  window = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
  window->show();
  start("menu.json");
  pass(1);
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  QWindow& desktop = *window->windowHandle();
  const Key key = keyOf(GetParam().key);
  const size_t from = mac.keyboard().deliveries().size();
  send(desktop, QEvent::KeyPress, key, true);
  pass(0.2);
  mouse(QEvent::MouseButtonPress);
  pass(0.5);
  repeats(desktop, key, 3);
  now += 40;
  send(desktop, QEvent::KeyRelease, key, false);
  now += 15;
  mouse(QEvent::MouseButtonRelease);  // the drop, stamped after the pair, handed back before its press
  QApplication::processEvents();
  now -= 15;
  send(desktop, QEvent::KeyPress, key, false);
  pass(0.2);
  EXPECT_TRUE(macHolds(key)) << "let go while X holds it";
  send(desktop, QEvent::KeyRelease, key, true);
  pass(1.5);
  EXPECT_EQ(presses(key, from), (std::pair<size_t, size_t>{1, 1})) << "one press and one release";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
  EXPECT_FALSE(app->delegate->state().isBusy()) << "the hold over the drag started a turn";
  graveStartsAndStops(desktop);
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldOverADropTest,
                         ::testing::Values(HoldCase{HeldKey::grave, Away::drag, false},
                                           HoldCase{HeldKey::control, Away::drag, false}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                           return std::string(info.param.key == HeldKey::grave ? "Grave" : "Control");
                         });

}  // namespace
}  // namespace tavik::shell
