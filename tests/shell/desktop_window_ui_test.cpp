// The simulated desktop's window: it shows the front application's field as it changes, its Fn button holds
// Fn on the simulated keyboard, the WAV it is given plays at the microphone's next capture, and its menu bar
// and Dock icon stand for the app's status item and Dock icon. In the assembled app it stands for the Mac's
// keyboard and screen: using it never takes key status from the app's windows, what is typed into it reaches
// the simulated keyboard, and it opens beside the dashboard.
#include "app_world.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <sstream>

#include "core/recording_mode.h"
#include "devices/microphone_device.h"
#include "devices/ui/microphone_selection_panel.h"
#include "hud/learning_panel.h"
#include "hud/quick_ask_answer_panel.h"
#include "onboarding/onboarding_panel.h"
#include "shell/ui/desktop_window.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_recording_flag.h"

#include "platform/keyboard_event.h"
#include "platform/sim/desktop_scenario.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik::shell {
namespace {

class DesktopWindowTest : public testing::SimMacTest {
 protected:
  DesktopWindowTest() {
    testing::qtApplication();
    auto desktop = sim::loadDesktopScenarioFile(mac, testing::testDataPath("scenarios/editor.json"));
    EXPECT_TRUE(desktop);
    if (desktop) handles = *desktop;
    mac.connectKeyboardToDesktop();
  }
  sim::DesktopHandles handles;
};

TEST_F(DesktopWindowTest, ShowsTheFocusedFieldAndHoldsFn) {
  DesktopWindow window(mac, {});
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abc");
  mac.keyboard().tap(9);  // "v" typed into the front field while the window is hidden: not followed...
  sim::runFor(0.3);
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abc");
  window.show();  // ...until it shows
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abcv");
  // Shown, it follows the desktop's change notices: a change is shown at once, and an unchanged desktop
  // leaves nothing to run (no polling timer).
  mac.keyboard().tap(9);
  const double before = mac.clock().elapsed();
  sim::runUntilIdle();
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abcvv");
  EXPECT_LT(mac.clock().elapsed() - before, 1.0) << "something repeats while the desktop is unchanged";
  testing::saveOffscreenPng(window, "desktop_window");

  // The ` key stands for Fn; its auto-repeat changes nothing.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_QuoteLeft, Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_QuoteLeft, Qt::NoModifier, QString(), true);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_QuoteLeft, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  QCoreApplication::sendEvent(&window, &repeat);
  sim::runFor(0.01);
  EXPECT_NE(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
  QCoreApplication::sendEvent(&window, &release);
  sim::runFor(0.01);
  EXPECT_EQ(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
}

// A key standing for Fn or a modifier held down while the window system repeats it, as X sends it: its press,
// then for each repeat a release and a press stamped alike, mostly not marked as a repeat by Qt, and on the
// display's own connection the key's raw press and, when it is let go, its raw release (never one for a repeat),
// read before Qt's copy or after it. However long it is held, the simulated keyboard sees one press and one
// release; a release waits for nothing but what decides it (the press behind it, its raw copy); two real presses
// stay two, also 12 ms apart; a release held back goes out before the next other key, so the keys keep their
// order. Off X (no raw keys) Qt's own marks pair the repeats. Each key of the table.
TEST_F(DesktopWindowTest, AHeldFnOrModifierKeyIsOnePressAndOneReleaseUnderTheWindowSystemsRepeat) {
  struct Held {
    const char* name;
    Qt::Key key;
    quint32 scanCode;  // the X key code
    uint16_t code;     // the simulated key
  };
  const Held keys[] = {{"`", Qt::Key_QuoteLeft, 49, platform::keycode::function},
                       {"Shift", Qt::Key_Shift, 50, platform::keycode::shift},
                       {"Ctrl", Qt::Key_Control, 37, platform::keycode::control},
                       {"Alt", Qt::Key_Alt, 64, platform::keycode::option},
                       {"Meta", Qt::Key_Meta, 133, platform::keycode::command},
                       {"Super_L", Qt::Key_Super_L, 133, platform::keycode::command},
                       {"Super_R", Qt::Key_Super_R, 134, platform::keycode::rightCommand}};
  // The flags-changed events of `code` the simulated keyboard delivered since `from`.
  auto edges = [&](uint16_t code, size_t from) {
    const auto all = mac.keyboard().deliveries();
    size_t count = 0;
    for (size_t i = from; i < all.size(); ++i)
      count += all[i].event.type == platform::eventtype::flagsChanged && all[i].event.keyCode == code;
    return count;
  };
  for (const bool onX : {true, false}) {
    DesktopWindow window(mac, {});
    window.show();
    unsigned long now = 1000;  // the window system's clock, ms
    // A key event of Qt's: off X without a scan code or a stamp, its repeats marked.
    auto send = [&](QEvent::Type type, const Held& held, bool marked = false) {
      QKeyEvent event(type, held.key, Qt::NoModifier, onX ? held.scanCode : 0, 0, 0, QString(), marked);
      event.setTimestamp(onX ? now : 0);
      QCoreApplication::sendEvent(&window, &event);
    };
    // The key's raw event as the display's watch reads it.
    auto raw = [&](const Held& held, bool down) {
      if (onX) window.keyboard().displayKey({held.scanCode, down, static_cast<uint32_t>(now)});
    };
    for (const Held& held : keys) {
      for (const bool rawFirst : {true, false}) {
        if (!onX && !rawFirst) continue;  // no raw copies off X
        SCOPED_TRACE(std::string(held.name) + (onX ? " on X" : " off X") +
                     (rawFirst ? ", raw copies read first" : ", raw copies read after Qt's"));
        const size_t from = mac.keyboard().deliveries().size();
        raw(held, true);
        send(QEvent::KeyPress, held);
        // Held for 2 s: the first repeat after 0.2 s, then 30 a second, one of them marked by Qt (all off X).
        now += 200;
        sim::runFor(0.2);
        for (int repeat = 0; repeat < 54; ++repeat) {
          send(QEvent::KeyRelease, held, !onX || repeat == 7);
          if (repeat == 20) {
            sim::runFor(1.0);  // the repeat's press late: nothing decides meanwhile
            EXPECT_EQ(edges(held.code, from), 1u) << "let go while its repeat's press was on its way";
          }
          send(QEvent::KeyPress, held, !onX || repeat == 7);
          now += 33;
          sim::runFor(0.033);
        }
        EXPECT_EQ(edges(held.code, from), 1u) << "down once while held";
        if (rawFirst) raw(held, false);
        send(QEvent::KeyRelease, held);
        if (!rawFirst) {
          sim::runFor(0.5);
          EXPECT_EQ(edges(held.code, from), 1u) << "up before its raw copy said so";
          raw(held, false);
        }
        now += 500;
        sim::runFor(0.5);
        EXPECT_EQ(edges(held.code, from), 2u) << "and up once at the end";
        EXPECT_EQ(mac.keyboard().heldFlags(), 0u);

        // A double tap, 0.1 s between the taps: two presses.
        const size_t tapsFrom = mac.keyboard().deliveries().size();
        for (int tap = 0; tap < 2; ++tap) {
          raw(held, true);
          send(QEvent::KeyPress, held);
          now += 60;
          sim::runFor(0.06);
          send(QEvent::KeyRelease, held);
          raw(held, false);
          now += 100;
          sim::runFor(0.1);
        }
        EXPECT_EQ(edges(held.code, tapsFrom), 4u) << "a double tap";
      }
    }
    if (!onX) continue;
    // Two real presses 12 ms apart (as `xdotool key` types them), their raw releases read late.
    const size_t quickFrom = mac.keyboard().deliveries().size();
    std::vector<uint32_t> releases;
    for (int tap = 0; tap < 2; ++tap) {
      raw(keys[0], true);
      send(QEvent::KeyPress, keys[0]);
      now += 12;
      send(QEvent::KeyRelease, keys[0]);
      releases.push_back(static_cast<uint32_t>(now));
      now += 12;
    }
    for (uint32_t at : releases) window.keyboard().displayKey({keys[0].scanCode, false, at});
    sim::runFor(0.2);
    EXPECT_EQ(edges(platform::keycode::function, quickFrom), 4u) << "two quick taps of `";

    // Shift let go and "a" typed at once: Shift is up before the "a" goes down.
    const size_t orderFrom = mac.keyboard().deliveries().size();
    raw(keys[1], true);
    send(QEvent::KeyPress, keys[1]);
    now += 100;
    send(QEvent::KeyRelease, keys[1]);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    letter.setTimestamp(now);
    QCoreApplication::sendEvent(&window, &letter);
    raw(keys[1], false);
    QKeyEvent letterUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    letterUp.setTimestamp(now + 50);
    QCoreApplication::sendEvent(&window, &letterUp);
    window.keyboard().displayKey({38, false, static_cast<uint32_t>(now + 50)});
    sim::runFor(0.2);
    std::vector<std::string> order;
    const auto all = mac.keyboard().deliveries();
    for (size_t i = orderFrom; i < all.size(); ++i)
      order.push_back(std::to_string(all[i].event.type) + ":" + std::to_string(all[i].event.keyCode));
    EXPECT_EQ(order, (std::vector<std::string>{"12:56", "12:56", "10:0", "11:0"}))
        << "Shift down, Shift up, a down, a up";

    // A character held under the same repeat is typed once more for each repeat, as the Mac repeats a key.
    now += 500;
    window.keyboard().displayKey({45, true, static_cast<uint32_t>(now)});
    auto k = [&](QEvent::Type type) {
      QKeyEvent event(type, Qt::Key_K, Qt::NoModifier, 45, 0, 0, QStringLiteral("k"));
      event.setTimestamp(now);
      QCoreApplication::sendEvent(&window, &event);
    };
    k(QEvent::KeyPress);
    for (int repeat = 0; repeat < 3; ++repeat) {
      now += 40;
      k(QEvent::KeyRelease);
      k(QEvent::KeyPress);
    }
    now += 40;
    k(QEvent::KeyRelease);
    window.keyboard().displayKey({45, false, static_cast<uint32_t>(now)});
    sim::runFor(0.2);
    size_t repeats = 0;
    for (const sim::KeyDelivery& delivery : mac.keyboard().deliveries())
      repeats += delivery.event.keyCode == 40 && delivery.event.autoRepeat;
    EXPECT_EQ(repeats, 3u) << "each repeat the Mac's";
    window.refresh();
    EXPECT_EQ(window.field().toPlainText().toStdString(), "abcakkkk");
  }
}

// X may repeat a key in the very millisecond it is let go (at 200 repeats a second, one release in five): a
// release and a press of the repeat, then the user's release, all stamped alike, and on the display's own
// connection one raw release, read before any of them, between them or after them, with Qt marking the repeat
// or not. The key is down once and up once, and up as soon as Qt has handled what came before the raw release.
TEST_F(DesktopWindowTest, AKeyLetGoInTheMillisecondOfItsRepeatIsLetGoOnce) {
  struct Held {
    Qt::Key key;
    quint32 scanCode;
    uint16_t code;
  };
  const Held keys[] = {{Qt::Key_QuoteLeft, 49, platform::keycode::function},
                       {Qt::Key_Control, 37, platform::keycode::control}};
  DesktopWindow window(mac, {});
  window.show();
  uint32_t now = 5000;
  auto send = [&](QEvent::Type type, const Held& held, bool marked) {
    QKeyEvent event(type, held.key, Qt::NoModifier, held.scanCode, 0, 0, QString(), marked);
    event.setTimestamp(now);
    QCoreApplication::sendEvent(&window, &event);
  };
  auto edges = [&](uint16_t code, size_t from) {
    const auto all = mac.keyboard().deliveries();
    size_t count = 0;
    for (size_t i = from; i < all.size(); ++i)
      count += all[i].event.type == platform::eventtype::flagsChanged && all[i].event.keyCode == code;
    return count;
  };
  for (const Held& held : keys) {
    for (const bool marked : {false, true}) {
      for (int rawAfter = 0; rawAfter <= 3; ++rawAfter) {
        SCOPED_TRACE("key " + std::to_string(held.code) + (marked ? ", the repeat marked" : "") +
                     ", the raw release read after " + std::to_string(rawAfter) + " of Qt's three events");
        const size_t from = mac.keyboard().deliveries().size();
        window.keyboard().displayKey({held.scanCode, true, now});
        send(QEvent::KeyPress, held, false);
        now += 100;
        sim::runFor(0.1);
        for (int repeat = 0; repeat < 4; ++repeat) {
          send(QEvent::KeyRelease, held, marked);
          send(QEvent::KeyPress, held, marked);
          now += 5;
          sim::runFor(0.005);
        }
        // The repeat's release and press, and the user's release, in one millisecond.
        auto raw = [&](int after) {
          if (after == rawAfter) window.keyboard().displayKey({held.scanCode, false, now});
        };
        raw(0);
        send(QEvent::KeyRelease, held, marked);
        raw(1);
        send(QEvent::KeyPress, held, marked);
        raw(2);
        send(QEvent::KeyRelease, held, false);
        raw(3);
        sim::runFor(0.001);
        EXPECT_EQ(edges(held.code, from), 2u) << "one press and one release";
        EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
        now += 300;
        sim::runFor(0.3);
      }
    }
    // A tap typed behind a stall: its raw press and release read before Qt's press, no mark behind them then.
    SCOPED_TRACE("key " + std::to_string(held.code) + " tapped, both raw copies read before Qt's press");
    const size_t from = mac.keyboard().deliveries().size();
    window.keyboard().displayKey({held.scanCode, true, now});
    window.keyboard().displayKey({held.scanCode, false, now + 12});
    send(QEvent::KeyPress, held, false);
    now += 12;
    send(QEvent::KeyRelease, held, false);
    sim::runFor(0.001);
    EXPECT_EQ(edges(held.code, from), 2u) << "one press and one release";
    EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
    now += 300;
    sim::runFor(0.3);
  }
}

// The main thread stalled past `kDisplayButtonWaitSeconds` once the key's raw release was read and before Qt
// handled what X sent before it: the longest wait lets the key go by its raw copy, and Qt's events of it come
// after, the repeats X sent while it was held (marked by Qt or not, the last of them in the very millisecond
// it was let go) and the user's own release. None of them is a key of the user's any more: the key is down
// once and up once, and nothing of it reaches the Mac after it is let go (no letter typed, no Fn left down).
TEST_F(DesktopWindowTest, AKeysEventsHandledAfterItsRawReleaseLetItGoAreNone) {
  struct Held {
    Qt::Key key;
    quint32 scanCode;
    uint16_t code;
    const char* text;
  };
  const Held keys[] = {{Qt::Key_QuoteLeft, 49, platform::keycode::function, ""},
                       {Qt::Key_Control, 37, platform::keycode::control, ""},
                       {Qt::Key_K, 45, 40, "k"}};
  DesktopWindow window(mac, {});
  window.show();
  uint32_t now = 5000;
  auto send = [&](QEvent::Type type, const Held& held, bool marked, uint32_t stamp) {
    QKeyEvent event(type, held.key, Qt::NoModifier, held.scanCode, 0, 0, QString::fromUtf8(held.text),
                    marked);
    event.setTimestamp(stamp);
    QCoreApplication::sendEvent(&window, &event);
  };
  // The key's own presses and releases (a modifier's changes) and its repeats since delivery `from`.
  auto count = [&](uint16_t code, size_t from) {
    const auto all = mac.keyboard().deliveries();
    size_t own = 0, repeats = 0;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].event.keyCode != code) continue;
      (all[i].event.autoRepeat ? repeats : own) += 1;
    }
    return std::pair{own, repeats};
  };
  for (const Held& held : keys) {
    for (const bool marked : {false, true}) {
      SCOPED_TRACE("key " + std::to_string(held.code) + (marked ? ", the repeats marked" : ""));
      const size_t from = mac.keyboard().deliveries().size();
      window.keyboard().displayKey({held.scanCode, true, now});
      send(QEvent::KeyPress, held, false, now);
      now += 100;
      sim::runFor(0.1);
      // Let go; its raw release read, then the stall.
      const uint32_t letGo = now + 20;
      window.keyboard().displayKey({held.scanCode, false, letGo});
      sim::runFor(MacKeyboardFeed::kDisplayButtonWaitSeconds + 0.5);
      EXPECT_EQ(count(held.code, from).first, 2u) << "let go by its raw copy";
      const size_t letGoAt = mac.keyboard().deliveries().size();
      // What Qt had queued meanwhile: X's repeats up to the very millisecond of the release, and the release.
      for (uint32_t stamp = now; stamp <= letGo; stamp += 5) {
        send(QEvent::KeyRelease, held, marked, stamp);
        send(QEvent::KeyPress, held, marked, stamp);
      }
      send(QEvent::KeyRelease, held, false, letGo);
      sim::runFor(0.3);
      EXPECT_EQ(count(held.code, letGoAt), (std::pair<size_t, size_t>{0, 0}))
          << "the key's events after it was let go";
      EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
      now = letGo + 3000;
    }
  }
}

// A key down is the key it was pressed as, whatever the modifiers pressed since turn it into: with Shift held
// X repeats and lets go of the ` key as ~ (and of Alt as Meta), which must neither type "~" nor leave Fn down.
// The X server's raw keys played as its watch reads them.
TEST_F(DesktopWindowTest, AKeyDownIsTheKeyItWasPressedAsUntilItIsLetGo) {
  DesktopWindow window(mac, {});
  window.show();
  unsigned long now = 5000;
  auto send = [&](QEvent::Type type, Qt::Key key, quint32 scanCode, const QString& text = {},
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(type, key, modifiers, scanCode, 0, 0, text);
    event.setTimestamp(now);
    QCoreApplication::sendEvent(&window, &event);
  };
  auto raw = [&](uint32_t scanCode, bool down) {
    window.keyboard().displayKey({scanCode, down, static_cast<uint32_t>(now)});
  };
  auto edges = [&](uint16_t code, size_t from) {
    const auto all = mac.keyboard().deliveries();
    size_t count = 0;
    for (size_t i = from; i < all.size(); ++i)
      count += all[i].event.type == platform::eventtype::flagsChanged && all[i].event.keyCode == code;
    return count;
  };
  const QString tilde = QStringLiteral("~");
  for (const bool graveLetGoFirst : {true, false}) {
    SCOPED_TRACE(graveLetGoFirst ? "` let go before Shift" : "Shift let go before `");
    const size_t from = mac.keyboard().deliveries().size();
    raw(49, true);
    send(QEvent::KeyPress, Qt::Key_QuoteLeft, 49, QStringLiteral("`"));
    now += 100;
    raw(50, true);
    send(QEvent::KeyPress, Qt::Key_Shift, 50, {}, Qt::ShiftModifier);
    now += 660;
    sim::runFor(0.76);
    // X's repeats of the ` key, read with Shift as ~: 25 a second, or as fast as X goes (one each 4 ms).
    const unsigned long interval = graveLetGoFirst ? 40 : 4;
    for (int repeat = 0; repeat < 250; repeat += int(interval) / 4) {
      send(QEvent::KeyRelease, Qt::Key_AsciiTilde, 49, tilde, Qt::ShiftModifier);
      send(QEvent::KeyPress, Qt::Key_AsciiTilde, 49, tilde, Qt::ShiftModifier);
      now += interval;
      sim::runFor(double(interval) / 1000);
    }
    if (graveLetGoFirst) {
      send(QEvent::KeyRelease, Qt::Key_AsciiTilde, 49, tilde, Qt::ShiftModifier);
      raw(49, false);
      now += 100;
      sim::runFor(0.1);
      send(QEvent::KeyRelease, Qt::Key_Shift, 50);
      raw(50, false);
    } else {
      send(QEvent::KeyRelease, Qt::Key_Shift, 50);
      raw(50, false);
      now += 100;
      sim::runFor(0.1);
      send(QEvent::KeyRelease, Qt::Key_QuoteLeft, 49, QStringLiteral("`"));
      raw(49, false);
    }
    sim::runFor(0.2);
    window.refresh();
    EXPECT_EQ(window.field().toPlainText().toStdString(), "abc") << "nothing typed";
    EXPECT_EQ(edges(platform::keycode::function, from), 2u) << "Fn down and up once";
    EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "nothing left down";
  }
  {
    SCOPED_TRACE("Alt, then Shift, Alt let go as Meta");
    const size_t from = mac.keyboard().deliveries().size();
    raw(64, true);
    send(QEvent::KeyPress, Qt::Key_Alt, 64, {}, Qt::AltModifier);
    raw(50, true);
    send(QEvent::KeyPress, Qt::Key_Shift, 50, {}, Qt::AltModifier | Qt::ShiftModifier);
    now += 100;
    raw(64, false);
    send(QEvent::KeyRelease, Qt::Key_Meta, 64, {}, Qt::AltModifier | Qt::ShiftModifier);
    raw(50, false);
    send(QEvent::KeyRelease, Qt::Key_Shift, 50, {}, Qt::ShiftModifier);
    sim::runFor(0.2);
    EXPECT_EQ(edges(platform::keycode::option, from), 2u);
    EXPECT_EQ(edges(platform::keycode::command, from), 0u);
    EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
  }
}

// A hold cut short by the window losing the keyboard or hiding (also for a moment, as when its flags change):
// where the X server tells of every key let go anywhere (its raw keys), the key stays down until X lets it go,
// also while the window is hidden or has no keyboard, and the window system's repeats when it comes back are
// the same hold's; without them (off X), the key is let go then, and what comes back with the window is a new
// press. Also while a release waits for its repeat's press.
TEST_F(DesktopWindowTest, AHoldCutShortByTheWindowFollowsTheKeyWhereTheServerTellsOfIt) {
  auto edges = [&](size_t from) {
    const auto all = mac.keyboard().deliveries();
    size_t count = 0;
    for (size_t i = from; i < all.size(); ++i)
      count += all[i].event.type == platform::eventtype::flagsChanged &&
               all[i].event.keyCode == platform::keycode::function;
    return count;
  };
  for (const bool onX : {true, false}) {
    DesktopWindow window(mac, {});
    window.show();
    unsigned long now = 9000;
    auto send = [&](QEvent::Type type, bool marked = false) {
      QKeyEvent event(type, Qt::Key_QuoteLeft, Qt::NoModifier, 49, 0, 0, QStringLiteral("`"), marked);
      event.setTimestamp(now);
      QCoreApplication::sendEvent(&window, &event);
    };
    auto raw = [&](bool down) {
      if (onX) window.keyboard().displayKey({49, down, static_cast<uint32_t>(now)});
    };
    for (const bool hide : {false, true}) {
      for (const bool releaseWaiting : {false, true}) {
        SCOPED_TRACE(std::string(onX ? "on X, " : "off X, ") + (hide ? "window hidden" : "focus gone") +
                     (releaseWaiting ? " between a repeat's release and press" : ""));
        const size_t from = mac.keyboard().deliveries().size();
        now += 1000;
        raw(true);
        send(QEvent::KeyPress);
        now += 700;
        sim::runFor(0.7);
        unsigned long repeatAt = now;
        if (releaseWaiting) send(QEvent::KeyRelease, !onX);
        if (hide) {
          window.hide();
        } else {
          QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
          QCoreApplication::sendEvent(&window, &focusOut);
        }
        now += 100;
        sim::runFor(0.1);
        EXPECT_EQ(mac.keyboard().heldFlags() != 0, onX) << (onX ? "let go while X holds it" : "left down");
        window.show();
        // Back: X's repeat of the same hold on X (a release and a press stamped alike: the press of the one
        // waiting, or a new pair), a new press off X.
        if (onX && releaseWaiting) {
          std::swap(now, repeatAt);
          send(QEvent::KeyPress);
          std::swap(now, repeatAt);
        } else {
          if (onX) send(QEvent::KeyRelease);
          send(QEvent::KeyPress);
        }
        sim::runFor(0.1);
        EXPECT_NE(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u) << "down";
        EXPECT_EQ(edges(from), onX ? 1u : 3u);
        now += 100;
        send(QEvent::KeyRelease);
        raw(false);
        sim::runFor(0.2);
        EXPECT_EQ(edges(from), onX ? 2u : 4u);
        EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
      }
    }
  }
}

// The Quick Ask card takes the keyboard when it comes up (for its copy key and selection), also in the middle
// of a gesture typed into the desktop's window (Option+Space stopped by its Option): the window system sends
// the release of the key held then to the card, whose keys are the Mac's too, so the key is let go there.
// Activated while the card's widget had the focus, the desktop's window gets the keys but no focus widget from
// Qt, so no focus-out tells it: on X it then held Option for good, and every later ` came as Fn+Option. Where
// the X server tells of every key let go (its raw keys), the key stays down while the card comes up; off X it
// is let go when the desktop's window loses the keyboard.
TEST_F(DesktopWindowTest, AKeyHeldWhenAWindowOfTheAppTakesTheKeyboardIsLetGo) {
  QuickAskAnswerPanel card;
  card.present(std::nullopt);
  QApplication::processEvents();
  struct HeldKey {
    const char* name;
    Qt::Key key;
    quint32 scanCode;
    uint16_t code;  // the simulated key
  };
  const HeldKey keys[] = {{"Alt", Qt::Key_Alt, 64, platform::keycode::option},
                          {"`", Qt::Key_QuoteLeft, 49, platform::keycode::function},
                          {"K", Qt::Key_K, 45, 40}};
  for (const bool onX : {true, false}) {
    DesktopWindow window(mac, {});
    window.show();
    unsigned long now = 3000;
    for (const HeldKey& held : keys) {
      SCOPED_TRACE(std::string(held.name) + (onX ? " on X" : " off X"));
      // As the window system sends it: to `to`'s window-system window.
      auto send = [&](QWidget& to, QEvent::Type type) {
        if (onX) window.keyboard().displayKey({held.scanCode, type == QEvent::KeyPress, uint32_t(now)});
        QKeyEvent event(type, held.key, Qt::NoModifier, held.scanCode, 0, 0);
        event.setTimestamp(now);
        QCoreApplication::sendEvent(to.windowHandle(), &event);
        now += 100;
      };
      // Down: Fn or a modifier held (nothing else is), or more key downs than key ups of the key sent.
      auto down = [&] {
        int balance = 0;
        for (const sim::KeyDelivery& delivery : mac.keyboard().deliveries())
          if (delivery.event.keyCode == held.code)
            balance +=
                int(delivery.event.type == platform::eventtype::keyDown && !delivery.event.autoRepeat) -
                int(delivery.event.type == platform::eventtype::keyUp);
        return mac.keyboard().heldFlags() != 0 || balance > 0;
      };
      // The card had the keyboard last and was closed since (a card that is key already takes nothing when it
      // comes up again); the person clicks the desktop's window and holds the key there.
      card.present(std::nullopt);
      QApplication::processEvents();
      card.hide();
      window.activateWindow();
      QApplication::processEvents();
      send(window, QEvent::KeyPress);
      sim::runFor(0.1);
      ASSERT_TRUE(down());
      card.present(std::nullopt);  // the card comes up while it is held...
      QApplication::processEvents();
      sim::runFor(0.1);
      EXPECT_EQ(down(), onX) << "X still holds it";
      send(card, QEvent::KeyRelease);  // ...and gets its release
      sim::runFor(0.1);
      EXPECT_FALSE(down()) << "left down";
      // Back in the desktop's window the key is pressed and let go as before.
      window.activateWindow();
      QApplication::processEvents();
      send(window, QEvent::KeyPress);
      sim::runFor(0.1);
      EXPECT_TRUE(down());
      send(window, QEvent::KeyRelease);
      sim::runFor(0.1);
      EXPECT_FALSE(down());
      card.hide();
    }
  }
}

// Keys handled late (the main thread stalled while the window system queued them) reach the simulated
// keyboard dated with their own times: the gaps between them are the ones the user made, the held-back
// release of ` included, and none is dated after it was handled.
TEST_F(DesktopWindowTest, KeysHandledLateKeepTheirOwnTimes) {
  DesktopWindow window(mac, {});
  window.show();
  sim::runUntilIdle();
  const size_t before = mac.keyboard().deliveries().size();
  unsigned long serverMs = 5'000'000;  // the X server's clock, its own origin
  auto send = [&](QEvent::Type type, Qt::Key key, quint32 scanCode, unsigned long stamp) {
    QKeyEvent event(type, key, Qt::NoModifier, scanCode, 0, 0, QString());
    event.setTimestamp(stamp);
    QCoreApplication::sendEvent(&window, &event);
  };
  send(QEvent::KeyPress, Qt::Key_QuoteLeft, 49, serverMs);  // handled on time
  sim::runFor(0.01);
  const uint64_t handledAt = platform::currentHostTime();
  sim::runFor(3.0);  // the stall: what follows waited in the window system's queue
  const uint64_t late = platform::currentHostTime();
  send(QEvent::KeyRelease, Qt::Key_QuoteLeft, 49, serverMs + 100);
  send(QEvent::KeyPress, Qt::Key_QuoteLeft, 49, serverMs + 1500);
  send(QEvent::KeyRelease, Qt::Key_QuoteLeft, 49, serverMs + 1600);
  send(QEvent::KeyPress, Qt::Key_Control, 37, serverMs + 2000);
  send(QEvent::KeyRelease, Qt::Key_Control, 37, serverMs + 2050);
  send(QEvent::KeyPress, Qt::Key_A, 38, serverMs + 2500);
  send(QEvent::KeyRelease, Qt::Key_A, 38, 0);  // unknown: dated when handled
  sim::runFor(0.01);
  const std::vector<sim::KeyDelivery> deliveries = mac.keyboard().deliveries();
  ASSERT_EQ(deliveries.size(), before + 8);
  const uint64_t start = deliveries[before].event.timestamp;
  EXPECT_LE(start, handledAt);
  const int64_t expectedMs[] = {0, 100, 1500, 1600, 2000, 2050, 2500};
  for (size_t i = 0; i < std::size(expectedMs); ++i) {
    const uint64_t at = deliveries[before + i].event.timestamp;
    EXPECT_NEAR(static_cast<double>(at - start) / 1e6, static_cast<double>(expectedMs[i]), 0.001)
        << "key event " << i;
  }
  EXPECT_GE(deliveries.back().event.timestamp, late) << "a zero stamp is dated when handled";
}

// The window system's time onto host times: the smallest latency seen is the offset; a stamp before one seen
// (read out of the server's order on another connection) moves nothing; one going far back (the server's
// 32-bit clock wrapped) starts it again; zero is unknown.
TEST(WindowSystemEventTimesTest, MapsStampsOntoHostTimes) {
  constexpr uint64_t s = 1'000'000'000;     // host time: nanoseconds
  constexpr uint64_t wrap = 4'294'900'000;  // the server's clock a minute before it wraps
  struct Step {
    uint64_t stampMs;
    uint64_t now;
    uint64_t expected;
  };
  const Step steps[] = {
      {wrap + 1000, 50 * s, 50 * s},                   // first seen: its latency is the offset
      {wrap + 2000, 54 * s, 51 * s},                   // handled 3 s late: its own time
      {wrap + 2500, 51 * s + s / 4, 51 * s + s / 4},   // a smaller latency: the offset shrinks...
      {wrap + 2600, 60 * s, 51 * s + s / 4 + s / 10},  // ...and holds
      {wrap + 3000, 51 * s + s / 2, 51 * s + s / 2},   // handled at once: now
      // Behind a 3 s stall a click stamped 5000 is read first, then the keys stamped 3500 and 4900 before it.
      {wrap + 5000, 54 * s + s / 2, 53 * s + s / 2},
      {wrap + 3500, 54 * s + s / 2 + 1, 52 * s},  // its own time, not the stall's end
      {wrap + 4900, 54 * s + s / 2 + 2, 53 * s + s * 4 / 10},
      {0, 70 * s, 70 * s},   // unknown
      {10, 71 * s, 71 * s},  // the clock wrapped: a new offset
      {1010, 75 * s, 72 * s},
  };
  WindowSystemEventTimes times;
  for (const Step& step : steps)
    EXPECT_EQ(times.hostTime(step.stampMs, step.now), step.expected) << "stamp " << step.stampMs;

  // The server's clock read when the window is shown: the first key, handled 3 s late, keeps its own time,
  // and the one 1.5 s after it is 1.5 s later, not both at the stall's end.
  WindowSystemEventTimes learnt;
  learnt.learn(1000, 50 * s + 1'000'000);  // the answer's round trip took 1 ms
  EXPECT_EQ(learnt.hostTime(1200, 53 * s), 50 * s + s / 5 + 1'000'000);
  EXPECT_EQ(learnt.hostTime(2700, 53 * s), 51 * s + s * 7 / 10 + 1'000'000);
}

// A mouse event at the window system's window `to` (a top-level window of the desktop window's), at `at` in
// its coordinates, stamped `stamp` ms on the window system's clock.
void sendMouse(QWindow& to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               unsigned long stamp, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, at, to.mapToGlobal(at), button, buttons, modifiers);
  event.setTimestamp(stamp);
  QCoreApplication::sendEvent(&to, &event);
}
void sendWheel(QWindow& to, QPoint at, unsigned long stamp) {
  QWheelEvent event(at, to.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  event.setTimestamp(stamp);
  QCoreApplication::sendEvent(&to, &event);
}
// A menu of one row for the window's menu bar.
ActionMenu oneItemMenu() {
  ActionMenuItem item;
  item.title = "打开 Tavik";
  return ActionMenu{{item}, ""};
}
// `widget`'s centre in its window's coordinates.
QPoint centreInWindow(QWidget& widget) {
  return widget.mapTo(widget.window(), widget.rect().center());
}

// Every mouse input on the window (on its field, the Dock icon, an open menu of its menu bar; each button, a
// drag, the wheel) reaches the simulated Mac as that mouse event, dated by its own time, where every tap and
// monitor hears it, and lands on no application: the front application's field keeps its focus and text. The
// Fn button is Fn, pressed and let go at its mouse events' times, and no mouse input.
TEST_F(DesktopWindowTest, ItsMouseIsTheMacsMouseOnNoApplicationAndItsFnButtonIsFn) {
  DesktopWindow window(mac, {});
  window.showActionMenu(oneItemMenu());
  window.showDockIcon();
  window.show();
  QApplication::processEvents();
  sim::runUntilIdle();
  const int32_t pid = handles.pid("com.apple.TextEdit");
  const auto focused = mac.accessibility().focusedElement(pid);
  ASSERT_TRUE(focused);
  namespace type = platform::eventtype;
  unsigned long serverMs = 7'000'000;
  // The window system's events since `from` that reached the simulated Mac: (type, ms after the first).
  auto passed = [&](size_t from) {
    std::vector<std::pair<uint32_t, int64_t>> found;
    const std::vector<sim::KeyDelivery> deliveries = mac.keyboard().deliveries();
    for (size_t i = from; i < deliveries.size(); ++i) {
      const platform::KeyboardEvent& event = deliveries[i].event;
      if (event.type != type::flagsChanged) {
        EXPECT_EQ(deliveries[i].kind, sim::KeyDelivery::Kind::system) << "type " << event.type;
      }
      found.emplace_back(event.type,
                         (int64_t(event.timestamp) - int64_t(deliveries[from].event.timestamp)) / 1'000'000);
    }
    return found;
  };
  struct Place {
    const char* name;
    QWidget* widget;
  };
  QMenu& menu = *window.actionMenu();
  const Place places[] = {{"field", &window.field()}, {"Dock icon", window.dockIcon()}, {"open menu", &menu}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    if (place.widget == &menu) {
      menu.popup(window.mapToGlobal(QPoint(0, 0)));
      QApplication::processEvents();
    }
    QWindow& to = *place.widget->window()->windowHandle();
    const QPoint at = centreInWindow(*place.widget);
    const struct {
      Qt::MouseButton button;
      uint32_t down;
    } buttons[] = {{Qt::LeftButton, type::leftMouseDown},
                   {Qt::RightButton, type::rightMouseDown},
                   {Qt::MiddleButton, type::otherMouseDown}};
    for (const auto& button : buttons) {
      const size_t before = mac.keyboard().deliveries().size();
      sendMouse(to, QEvent::MouseButtonPress, at, button.button, button.button, serverMs);
      sim::runFor(2.0);  // handled late: dated by its own time
      sendMouse(to, QEvent::MouseButtonRelease, at, button.button, Qt::NoButton, serverMs += 120);
      sim::runFor(0.01);
      EXPECT_EQ(passed(before),
                (std::vector<std::pair<uint32_t, int64_t>>{{button.down, 0}, {button.down + 1, 120}}));
      serverMs += 1000;
    }
    const size_t before = mac.keyboard().deliveries().size();
    sendMouse(to, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, serverMs);
    sendMouse(to, QEvent::MouseMove, at + QPoint(3, 2), Qt::NoButton, Qt::LeftButton, serverMs + 40);
    sendMouse(to, QEvent::MouseButtonRelease, at + QPoint(3, 2), Qt::LeftButton, Qt::NoButton, serverMs + 80);
    sendMouse(to, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, serverMs + 90);  // a move: no input
    sendWheel(to, at, serverMs + 100);
    sim::runFor(0.01);
    EXPECT_EQ(passed(before), (std::vector<std::pair<uint32_t, int64_t>>{{type::leftMouseDown, 0},
                                                                         {type::leftMouseDragged, 40},
                                                                         {type::leftMouseUp, 80},
                                                                         {type::scrollWheel, 100}}));
    serverMs += 1000;
    menu.hide();
    QApplication::processEvents();
  }
  EXPECT_EQ(mac.accessibility().focusedElement(pid), focused) << "a click moved the front app's focus";
  EXPECT_EQ(mac.accessibility().fieldValue(pid, *focused), "abc");

  // The Fn button: Fn down and up 1.5 s apart by their mouse events, however late its release is handled.
  const size_t before = mac.keyboard().deliveries().size();
  QWindow& handle = *window.windowHandle();
  const QPoint fn = centreInWindow(window.fnButton());
  sendMouse(handle, QEvent::MouseButtonPress, fn, Qt::LeftButton, Qt::LeftButton, serverMs);
  sim::runFor(0.01);
  EXPECT_NE(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
  sim::runFor(3.0);
  sendMouse(handle, QEvent::MouseButtonRelease, fn, Qt::LeftButton, Qt::NoButton, serverMs + 1500);
  sim::runFor(0.01);
  EXPECT_EQ(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
  EXPECT_EQ(passed(before),
            (std::vector<std::pair<uint32_t, int64_t>>{{type::flagsChanged, 0}, {type::flagsChanged, 1500}}));
}

// Alt is Option: pressed and let go alone in the window, it is pressed and let go on the simulated keyboard,
// and the menu bar does not take the keyboard focus, as Qt's menu bar does on Alt elsewhere (and after a menu
// opened from it is closed with Escape: on X the ` and Control taps typed next then started nothing).
TEST_F(DesktopWindowTest, AltIsOptionAndOpensNoMenu) {
  DesktopWindow window(mac, {});
  window.showActionMenu(oneItemMenu());
  window.show();
  QApplication::setActiveWindow(&window);
  window.setFocus();
  QApplication::processEvents();
  auto alt = [&](QEvent::Type type) {
    QKeyEvent event(type, Qt::Key_Alt, type == QEvent::KeyPress ? Qt::AltModifier : Qt::NoModifier, 64, 0, 0);
    QCoreApplication::sendEvent(QApplication::focusWidget(), &event);
    QApplication::processEvents();
    sim::runFor(0.1);
  };
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    alt(QEvent::KeyPress);
    EXPECT_NE(mac.keyboard().heldFlags() & TavikDictationShortcut::kOption, 0u);
    alt(QEvent::KeyRelease);
    EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "Option left down";
    EXPECT_EQ(QApplication::focusWidget(), &window) << "the menu bar took the keyboard";
  }
}

// What is typed into the window is typed on the simulated keyboard: the front field gets the characters
// (punctuation and Tab too, Shift's symbols, an auto-repeat once more), and a key still held when the window
// loses the focus is let go.
TEST_F(DesktopWindowTest, KeysTypedIntoTheWindowAreTypedOnTheSimulatedKeyboard) {
  DesktopWindow window(mac, {});
  window.show();
  auto key = [&window](QEvent::Type type, Qt::Key code, const QString& text,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    QKeyEvent event(type, code, modifiers, text, autoRepeat);
    QCoreApplication::sendEvent(&window, &event);
  };
  auto tap = [&key](Qt::Key code, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    key(QEvent::KeyPress, code, text, modifiers);
    key(QEvent::KeyRelease, code, text, modifiers);
  };
  tap(Qt::Key_H, QStringLiteral("h"));
  tap(Qt::Key_Comma, QStringLiteral(","));
  key(QEvent::KeyPress, Qt::Key_Shift, {}, Qt::ShiftModifier);
  tap(Qt::Key_Exclam, QStringLiteral("!"), Qt::ShiftModifier);
  key(QEvent::KeyRelease, Qt::Key_Shift, {}, Qt::NoModifier);
  tap(Qt::Key_Tab, QStringLiteral("\t"));
  key(QEvent::KeyPress, Qt::Key_K, QStringLiteral("k"));
  key(QEvent::KeyRelease, Qt::Key_K, QStringLiteral("k"), Qt::NoModifier, true);
  key(QEvent::KeyPress, Qt::Key_K, QStringLiteral("k"), Qt::NoModifier, true);
  key(QEvent::KeyRelease, Qt::Key_K, QStringLiteral("k"));
  sim::runFor(0.1);
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abch,!\tkk");

  key(QEvent::KeyPress, Qt::Key_Control, {}, Qt::ControlModifier);
  sim::runFor(0.1);
  EXPECT_NE(mac.keyboard().heldFlags() & 0x40000u, 0u) << "Ctrl holds Control";
  QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&window, &focusOut);
  sim::runFor(0.1);
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
}

TEST_F(DesktopWindowTest, OffersTheScenariosWavsAndSaysWhenOneCannotBeRead) {
  const platform::Path folder = testing::testDataPath("scenarios");
  auto wavs = offeredWavs(folder, {folder / "short.wav"});
  ASSERT_EQ(wavs.size(), 1u) << "the playing file once";
  DesktopWindow window(mac, wavs);
  EXPECT_TRUE(window.chooseWav(wavs[0]));
  EXPECT_FALSE(window.chooseWav(folder / "gone.wav"));
  EXPECT_NE(window.status().text().toStdString().find("gone.wav"), std::string::npos);
}

TEST_F(DesktopWindowTest, ShowsTheLatestActionMenuAndPassesOnItsCommandsAndTheDockClick) {
  DesktopWindow window(mac, {});
  std::vector<ActionMenuCommand> chosen;
  int dockClicks = 0;
  window.onMenuCommand = [&](ActionMenuCommand command) { chosen.push_back(command); };
  window.onDockIconClicked = [&] { ++dockClicks; };
  window.showDockIcon();
  window.showActionMenu(buildActionMenu({}));
  ActionMenuState recording;
  recording.isRecording = true;
  window.showActionMenu(buildActionMenu(recording));
  window.show();
  testing::saveOffscreenPng(window, "desktop_window_menu_and_dock");

  QMenu& menu = *window.actionMenu();
  EXPECT_EQ(menu.toolTip().toStdString(), "Tavik · Recording");
  ASSERT_EQ(menu.actions().size(), 16) << "the newer menu in place of the first";
  EXPECT_EQ(menu.actions()[0]->text().toStdString(), "Stop Recording");
  menu.actions()[1]->trigger();
  EXPECT_EQ(chosen, std::vector<ActionMenuCommand>{ActionMenuCommand::cancelRecording});
  EXPECT_EQ(menu.actions().back()->shortcut().toString().toStdString(), "Ctrl+Q");
  EXPECT_FALSE(menu.actions()[10]->isEnabled()) << "a shortcut row only informs";

  window.dockIcon()->click();
  EXPECT_EQ(dockClicks, 1);
}

// The desktop's window in the assembled app, up before launch as main shows it.
class DesktopWindowInAppTest : public testing::AppWorld {
 protected:
  ~DesktopWindowInAppTest() override { window.reset(); }

  // `beforeLaunch`: what the app finds when it launches (after the scenario's settings).
  void launch(const std::string& scenario, const std::function<void()>& beforeLaunch = nullptr) {
    window = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
    window->show();
    start(scenario, {}, beforeLaunch);
    sim::runFor(1);
    QApplication::processEvents();
  }
  // The person clicks the desktop's window: the window system makes it Qt's active window.
  void clickDesktopWindow() {
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
  }
  void sendKey(QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent event(type, key, modifiers, text);
    QCoreApplication::sendEvent(window.get(), &event);
  }
  TavikDashboardWindowController& dashboard() { return app->delegate->dashboard(); }
  TavikOnboardingPanel* guide() {
    return app->delegate->hasDashboard()
               ? dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get())
               : nullptr;
  }
  std::string editor() {
    return mac.accessibility()
        .fieldValue(handles.pid("com.apple.TextEdit"), handles.element("doc"))
        .value_or("");
  }
  bool dictating() { return app->delegate->state().isBusy(); }

  std::unique_ptr<DesktopWindow> window;
};

// The ways a person holds Fn here: the window's button, its ` key, the ` key typed into the guide while it
// has the keyboard, or the Mac's own keyboard (a tap with no time between press and release, as a scripted
// timeline plays it).
enum class FnRoute { button, graveKey, graveKeyInTheGuide, macKeyboard };

const char* routeName(FnRoute route) {
  switch (route) {
    case FnRoute::button:
      return "Button";
    case FnRoute::graveKey:
      return "GraveKey";
    case FnRoute::graveKeyInTheGuide:
      return "GraveKeyInTheGuide";
    case FnRoute::macKeyboard:
      return "MacKeyboard";
  }
  return "Unknown";
}
void PrintTo(FnRoute route, std::ostream* out) {
  *out << routeName(route);
}

class GuidePracticeFromTheDesktopTest : public DesktopWindowInAppTest,
                                        public ::testing::WithParamInterface<FnRoute> {
 protected:
  void holdFn(bool down) {
    switch (GetParam()) {
      case FnRoute::button: {
        QPushButton& button = window->fnButton();
        const QPointF at(4, 4);
        QMouseEvent event(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at,
                          button.mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &event);
        break;
      }
      case FnRoute::graveKey:
        sendKey(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_QuoteLeft, Qt::NoModifier,
                QStringLiteral("`"));
        break;
      case FnRoute::graveKeyInTheGuide: {
        // At the guide's window-system window, as X sends the keys to the window that has the keyboard.
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_QuoteLeft, Qt::NoModifier, 49,
                        0, 0, QStringLiteral("`"));
        QCoreApplication::sendEvent(guide()->window()->windowHandle(), &event);
        break;
      }
      case FnRoute::macKeyboard:
        if (down) mac.keyboard().press(platform::keycode::function);
        if (!down) mac.keyboard().release(platform::keycode::function);
        break;
    }
  }
  // A quick tap: a click on the button or a key struck lightly lasts some 50 ms.
  void tapFn() {
    holdFn(true);
    if (GetParam() != FnRoute::macKeyboard) sim::runFor(0.05);
    holdFn(false);
    sim::runFor(0.3);
    QApplication::processEvents();
  }
  bool fnKeycapPressed(TavikOnboardingPanel& panel) {
    return panel.state().keyHighlightLook("fn").state == KeyHighlightState::pressed;
  }
};

TEST_P(GuidePracticeFromTheDesktopTest, FnReachesTheShortcutsPageAndThePracticeFieldGetsTheText) {
  launch("guide.json");
  TavikOnboardingPanel* panel = guide();
  ASSERT_NE(panel, nullptr) << "a first launch shows the guide";
  ASSERT_TRUE(panel->isVisible());
  ASSERT_EQ(panel->state().pageIndex, 0);
  clickDesktopWindow();

  // The shortcuts page: Fn is the practice's, never a turn's.
  for (int tap = 0; tap < 2; ++tap) {
    tapFn();
    sim::runFor(1);
    EXPECT_FALSE(dictating()) << "tap " << tap << " started a turn";
    EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::dictation) << "tap " << tap;
    EXPECT_FALSE(fnKeycapPressed(*panel)) << "tap " << tap;
  }
  EXPECT_EQ(editor(), "abc");

  // A practice page: the turn's text lands in its field, not in the editor behind the guide.
  panel->stepPressed(1);
  ASSERT_NE(panel->livePracticeTextView, nullptr);
  panel->livePracticeTextView->setFocus();
  clickDesktopWindow();
  tapFn();
  EXPECT_TRUE(dictating());
  EXPECT_FALSE(fnKeycapPressed(*panel)) << "the keycap is up again once Fn is released";
  sim::runFor(1.5);
  tapFn();
  sim::runFor(6);
  EXPECT_FALSE(dictating());
  EXPECT_FALSE(fnKeycapPressed(*panel));
  EXPECT_NE(panel->livePracticeTextView->toPlainText().toStdString().find("今天下午三点开会"),
            std::string::npos)
      << panel->livePracticeTextView->toPlainText().toStdString();
  EXPECT_EQ(panel->livePracticeTextView->toPlainText().toStdString().find('`'), std::string::npos)
      << "Fn typed a character";
  EXPECT_EQ(editor(), "abc");
}

INSTANTIATE_TEST_SUITE_P(Routes, GuidePracticeFromTheDesktopTest,
                         ::testing::Values(FnRoute::button, FnRoute::graveKey, FnRoute::graveKeyInTheGuide,
                                           FnRoute::macKeyboard),
                         [](const ::testing::TestParamInfo<FnRoute>& info) { return routeName(info.param); });

// In the assembled app, ` held under the window system's repeat (unmarked release and press pairs stamped
// alike, its raw press and release on the display's own connection, as X sends them) for 0.3, 1 and 3 s, then
// tapped to end the recording: each time one dictation, never a translation (which a double tap of Fn would
// start).
TEST_F(DesktopWindowInAppTest, GraveHeldUnderTheWindowSystemsRepeatIsOneDictation) {
  launch("editor.json");
  clickDesktopWindow();
  unsigned long now = 1000;  // the window system's clock, ms
  auto send = [&](QEvent::Type type, double seconds, bool raw = false) {
    if (raw) window->keyboard().displayKey({49, type == QEvent::KeyPress, static_cast<uint32_t>(now)});
    QKeyEvent event(type, Qt::Key_QuoteLeft, Qt::NoModifier, 49, 0, 0, QStringLiteral("`"));
    event.setTimestamp(now);
    QCoreApplication::sendEvent(window.get(), &event);
    now += static_cast<unsigned long>(seconds * 1000);
    sim::runFor(seconds);
  };
  for (const double held : {0.3, 1.0, 3.0}) {
    SCOPED_TRACE("held " + std::to_string(held) + " s");
    send(QEvent::KeyPress, 0.2, true);
    for (double at = 0.2; at < held; at += 1.0 / 30) {
      send(QEvent::KeyRelease, 0);
      send(QEvent::KeyPress, 1.0 / 30);
    }
    send(QEvent::KeyRelease, 1.5, true);
    EXPECT_TRUE(dictating()) << "no recording after the hold";
    send(QEvent::KeyPress, 0.05, true);
    send(QEvent::KeyRelease, 8, true);
    EXPECT_FALSE(dictating());
    EXPECT_EQ(editor().find("[en"), std::string::npos) << editor();
  }
  EXPECT_NE(editor().find("今天下午三点开会"), std::string::npos) << editor();
}

// The modifier routes a gesture in the desktop's window can start a turn on, and what interrupts it there.
enum class ModifierRoute {
  fnTap,
  fnShift,
  controlTap,
  recordedShiftTap,
  recordedShiftDoubleTap,
  optionSpace
};
enum class Interruption { click, controlClick, scroll, anotherWindow, ownMenu, hidden };
struct RouteCase {
  ModifierRoute route;
  Interruption interruption;
  friend void PrintTo(const RouteCase& c, std::ostream* out) {
    const char* routes[] = {
        "FnTap", "FnShift", "ControlTap", "RecordedShiftTap", "RecordedShiftDoubleTap", "OptionSpace"};
    const char* interruptions[] = {"Click", "ControlClick", "Scroll", "AnotherWindow", "OwnMenu", "Hidden"};
    *out << routes[static_cast<int>(c.route)] << "_" << interruptions[static_cast<int>(c.interruption)];
  }
};

// A press of a route's gesture in the desktop's window with the mouse used inside it (a click or a
// Control-click on the field, the wheel), or the window losing the keyboard while its key is held (another
// window activated, the window's own menu opened, the window hidden) starts nothing; the route's gesture made
// next in the window starts its turn. On the assembled app, for every modifier route: a tap of Fn, Fn with
// Shift, the Control tap, Quick Ask recorded as a Shift tap and as a Shift double tap, and Option+Space
// (which a click inside does not stop on the Mac: a key combination is no tap; only the window losing the
// keyboard ends it).
class ModifierRouteInterruptedTest : public DesktopWindowInAppTest,
                                     public ::testing::WithParamInterface<RouteCase> {
 protected:
  struct Step {
    Qt::Key key;
    quint32 scanCode;
    bool down;
  };
  // The route's gesture, and how many of its steps come before the interruption (inside its last press).
  std::pair<std::vector<Step>, size_t> gesture() const {
    const Step graveDown{Qt::Key_QuoteLeft, 49, true}, graveUp{Qt::Key_QuoteLeft, 49, false};
    const Step shiftDown{Qt::Key_Shift, 50, true}, shiftUp{Qt::Key_Shift, 50, false};
    switch (GetParam().route) {
      case ModifierRoute::fnTap:
        return {{graveDown, graveUp}, 1};
      case ModifierRoute::fnShift:
        return {{graveDown, shiftDown, shiftUp, graveUp}, 2};
      case ModifierRoute::controlTap:
        return {{{Qt::Key_Control, 37, true}, {Qt::Key_Control, 37, false}}, 1};
      case ModifierRoute::recordedShiftTap:
        return {{shiftDown, shiftUp}, 1};
      case ModifierRoute::recordedShiftDoubleTap:
        return {{shiftDown, shiftUp, shiftDown, shiftUp}, 3};
      case ModifierRoute::optionSpace:
        return {{{Qt::Key_Alt, 64, true},
                 {Qt::Key_Space, 65, true},
                 {Qt::Key_Space, 65, false},
                 {Qt::Key_Alt, 64, false}},
                1};
    }
    return {};
  }
  RecordingMode mode() const {
    switch (GetParam().route) {
      case ModifierRoute::fnTap:
        return RecordingMode::dictation();
      case ModifierRoute::fnShift:
        return RecordingMode::morseCipher();
      case ModifierRoute::controlTap:
        return RecordingMode::editExisting();
      default:
        return RecordingMode::quickAsk();
    }
  }
  void send(QWidget& to, const Step& step) {
    QKeyEvent event(step.down ? QEvent::KeyPress : QEvent::KeyRelease, step.key, Qt::NoModifier,
                    step.scanCode, 0, 0);
    QCoreApplication::sendEvent(&to, &event);
    sim::runFor(0.05);
  }
  // Plays the interruption; the widget that gets the rest of the gesture's keys.
  QWidget& interrupt(QWidget& elsewhere) {
    QWindow& handle = *window->windowHandle();
    const QPoint field = centreInWindow(window->field());
    switch (GetParam().interruption) {
      case Interruption::click:
      case Interruption::controlClick: {
        const auto modifiers =
            GetParam().interruption == Interruption::click ? Qt::NoModifier : Qt::ControlModifier;
        sendMouse(handle, QEvent::MouseButtonPress, field, Qt::LeftButton, Qt::LeftButton, 0, modifiers);
        sendMouse(handle, QEvent::MouseButtonRelease, field, Qt::LeftButton, Qt::NoButton, 0, modifiers);
        break;
      }
      case Interruption::scroll:
        sendWheel(handle, field, 0);
        break;
      case Interruption::anotherWindow:
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        QApplication::processEvents();
        sim::runFor(0.05);
        return elsewhere;
      case Interruption::ownMenu:
        window->actionMenu()->popup(window->mapToGlobal(QPoint(0, 0)));
        QApplication::processEvents();
        sim::runFor(0.05);
        return *window->actionMenu();
      case Interruption::hidden:
        window->hide();
        QApplication::processEvents();
        sim::runFor(0.05);
        return elsewhere;
    }
    sim::runFor(0.05);
    return *window;
  }
};

TEST_P(ModifierRouteInterruptedTest, APressTheMouseOrAFocusChangeJoinedStartsNothingAndTheNextPressStarts) {
  const ModifierRoute route = GetParam().route;
  launch("menu.json", [route] {  // the editor in front, no keys of its own
    if (route == ModifierRoute::recordedShiftTap || route == ModifierRoute::recordedShiftDoubleTap)
      leaveShortcutSetting(
          TavikShortcutAction::quickAsk,
          {route == ModifierRoute::recordedShiftTap ? TavikDictationShortcut::Kind::modifierTap
                                                    : TavikDictationShortcut::Kind::modifierMultiTap,
           std::nullopt, TavikDictationShortcut::kShift, route == ModifierRoute::recordedShiftTap ? 1 : 2});
  });
  window->showActionMenu(oneItemMenu());
  clickDesktopWindow();
  QWidget elsewhere;
  elsewhere.setWindowTitle(QStringLiteral("另一个窗口"));
  elsewhere.resize(200, 100);
  const auto [steps, before] = gesture();
  QWidget* to = window.get();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i == before) to = &interrupt(elsewhere);
    send(*to, steps[i]);
  }
  sim::runFor(1.0);
  EXPECT_FALSE(dictating()) << "a turn started";
  EXPECT_TRUE(app->delegate->state().isIdle()) << "a turn started";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";

  // Back in the window (the menu closed, the window shown and clicked), the gesture starts its turn.
  window->actionMenu()->hide();
  elsewhere.hide();
  window->show();
  clickDesktopWindow();
  sim::runFor(1.0);
  for (const Step& step : steps) send(*window, step);
  sim::runFor(1.0);
  EXPECT_TRUE(dictating()) << "the next gesture started nothing"
                           << TavikShortcutAction(TavikShortcutAction::quickAsk).displayText();
  EXPECT_TRUE(app->delegate->state().currentRecordingMode == mode());
}

std::vector<RouteCase> routeCases() {
  std::vector<RouteCase> cases;
  for (int route = 0; route <= static_cast<int>(ModifierRoute::optionSpace); ++route)
    for (int interruption = 0; interruption <= static_cast<int>(Interruption::hidden); ++interruption) {
      const RouteCase c{static_cast<ModifierRoute>(route), static_cast<Interruption>(interruption)};
      // On the Mac a click while Option is held does not undo Option+Space.
      const bool pointer = c.interruption == Interruption::click ||
                           c.interruption == Interruption::controlClick ||
                           c.interruption == Interruption::scroll;
      if (!(c.route == ModifierRoute::optionSpace && pointer)) cases.push_back(c);
    }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Routes, ModifierRouteInterruptedTest, ::testing::ValuesIn(routeCases()),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// A shortcut capture hears what is typed into the desktop's window, modifiers included, and keeps running
// while that window is used; its Fn button is the recorder's then, not dictation's.
TEST_F(DesktopWindowInAppTest, AShortcutCaptureStoresWhatIsTypedIntoTheDesktopWindow) {
  launch("menu.json");
  dashboard().selectSection(TavikDashboardSection::settings);
  QApplication::setActiveWindow(&dashboard().window());
  QApplication::processEvents();
  dashboard().recordShortcutPressed("translation");
  ASSERT_TRUE(isRecordingShortcut());

  clickDesktopWindow();
  // The menu's Ctrl-Q (Command-Q here) leaves a capture's keys to the keyboard: the window claims the key
  // when Qt asks before triggering the shortcut.
  QKeyEvent quit(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
  quit.ignore();
  QCoreApplication::sendEvent(window.get(), &quit);
  EXPECT_TRUE(quit.isAccepted()) << "Ctrl-Q would quit the app instead of reaching the recorder";
  window->fnButton().click();
  sim::runFor(0.3);
  EXPECT_TRUE(isRecordingShortcut()) << "using the desktop's window ended the capture";
  EXPECT_FALSE(dictating());

  sendKey(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  sendKey(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
  sendKey(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x04"));
  sendKey(QEvent::KeyRelease, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x04"));
  sendKey(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier);
  sendKey(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  sim::runFor(0.3);
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_EQ(TavikShortcutAction(TavikShortcutAction::translation).displayText(), "⌃ + ⇧ + D");
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "every key typed was let go again";
  EXPECT_EQ(editor(), "会议纪要：") << "the capture took the keys; none reached the editor";

  // Another window of the app becoming key still ends a capture, also after the desktop's window was used.
  dashboard().recordShortcutPressed("quickAsk");
  ASSERT_TRUE(isRecordingShortcut());
  clickDesktopWindow();
  EXPECT_TRUE(isRecordingShortcut());
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  QApplication::processEvents();
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_EQ(dashboard().settingsStatusLabel->text().toStdString(), "已取消录制。");
}

// The Fn button says what Fn does for the dictation shortcut in force. The default is a tap: the turn starts
// when Fn is let go, so a label saying "hold" had people speak into a recording not yet started. A click of
// the button (a tap) starts a turn and the next ends it, as the label says; a changed setting changes the
// label at once.
TEST_F(DesktopWindowInAppTest, TheFnButtonSaysWhatFnDoesForTheDictationShortcut) {
  launch("editor.json");
  const std::string tap = "Fn（点按，或点按 ` 键）";
  EXPECT_EQ(window->fnButton().text().toStdString(), tap);
  window->fnButton().click();
  sim::runFor(0.5);
  EXPECT_TRUE(dictating()) << "a tap, as the label says, starts a turn";

  auto fnTaps = [](int64_t taps) {
    TavikDictationShortcut shortcut;
    shortcut.kind = taps == 1 ? TavikDictationShortcut::Kind::modifierTap
                              : TavikDictationShortcut::Kind::modifierMultiTap;
    shortcut.modifiersRaw = TavikDictationShortcut::kFunction;
    if (taps > 1) shortcut.tapCount = taps;
    return shortcut;
  };
  TavikDictationShortcut optionSpace;
  optionSpace.kind = TavikDictationShortcut::Kind::keyCombo;
  optionSpace.keyCode = 49;
  optionSpace.modifiersRaw = TavikDictationShortcut::kOption;
  TavikDictationShortcut fnShift = fnTaps(1);
  fnShift.modifiersRaw |= TavikDictationShortcut::kShift;
  const std::vector<std::pair<TavikDictationShortcut, std::string>> rows = {
      {fnTaps(2), "Fn（双击，或双击 ` 键）"},
      {fnTaps(3), "Fn（连按 3 次，或连按 3 次 ` 键）"},
      {optionSpace, "Fn（听写现为 " + optionSpace.displayText() + "）"},
      {fnShift, "Fn（听写现为 " + fnShift.displayText() + "）"},
      {fnTaps(1), tap},
  };
  for (const auto& [shortcut, label] : rows) {
    SCOPED_TRACE(shortcut.displayText());
    // Dictation's own default is Fn alone; the others' defaults may hold what the row gives dictation.
    ShortcutSettingChanges changes{{TavikShortcutAction::dictation, {false, shortcut}}};
    for (TavikShortcutAction other : TavikShortcutAction::allCases())
      if (other != TavikShortcutAction::dictation) changes[other] = {true, std::nullopt};
    ASSERT_FALSE(changeShortcutSettings(changes, "test"));
    EXPECT_EQ(window->fnButton().text().toStdString(), label);
  }
}

// On the 1440 × 900 screen the windows of a launch lie side by side, and the notice of a refused start
// leaves the microphone panel it points to readable.
TEST_F(DesktopWindowInAppTest, TheWindowsOfALaunchAndARefusedStartDoNotCoverEachOther) {
  TavikMicrophoneStore::saveManualSelection("unplugged-headset");
  launch("menu.json");
  const QRect screen(0, 0, 1440, 900);
  const QRect board = dashboard().window().frameGeometry();
  const QRect desk = window->frameGeometry();
  EXPECT_FALSE(board.intersects(desk))
      << "dashboard " << board.x() << "," << board.y() << " " << board.width() << "x" << board.height()
      << "; desktop " << desk.x() << "," << desk.y() << " " << desk.width() << "x" << desk.height();
  EXPECT_TRUE(screen.contains(board));
  EXPECT_TRUE(screen.contains(desk));
  EXPECT_GE(window->width(), window->minimumSizeHint().width()) << "the window's controls are cut";
  testing::saveOffscreenPng(*window, "desktop_window_beside_dashboard");

  mac.keyboard().tap(platform::keycode::function);
  sim::runFor(0.5);
  ASSERT_TRUE(app->hasLearningPanel());
  TavikLearningPanel& notice = app->learningPanel();
  ASSERT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.titleLabel.text, "请选择麦克风");
  TavikMicrophoneSelectionPanel* panel = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<TavikMicrophoneSelectionPanel*>(widget); found && found->isVisible())
      panel = found;
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(notice.frameGeometry().intersects(panel->frameGeometry()));
  EXPECT_TRUE(screen.contains(notice.frameGeometry()));
}

}  // namespace
}  // namespace tavik::shell
