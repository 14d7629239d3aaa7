// Quick Ask's start and stop gesture works turn after turn when it is typed into the desktop's window, which
// stands for the Mac's keyboard. The keys go where the window system sends them: to the window that holds the
// keyboard (Qt's active window). The Quick Ask card takes it when it first shows (the stop's Option), so the
// person clicks the desktop's window again before each next turn, and then types the whole turn there; the
// card, still showing the last answer, comes up again for the next question and must leave the keyboard where
// the person types. Played on the assembled app for runs of turns mixing Option+Space with dictation (the `
// key for Fn) and the Control tap, with the wall clock left alone, set back an hour while a turn records, or
// set forward an hour between turns.
// Before any Qt header (the cloud client's emit).
#include "e2e/e2e_world.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hud/quick_ask_answer_panel.h"
#include "shell/ui/desktop_window.h"

namespace tavik::shell {
namespace {

enum class Gesture { optionSpace, grave, controlTap };
enum class Step { none, backWhileRecording, forwardBetweenTurns };

const char* gestureName(Gesture gesture) {
  switch (gesture) {
    case Gesture::optionSpace:
      return "OptionSpace";
    case Gesture::grave:
      return "Grave";
    case Gesture::controlTap:
      return "ControlTap";
  }
  return "?";
}

const char* gestureMode(Gesture gesture) {
  switch (gesture) {
    case Gesture::optionSpace:
      return "quick_ask";
    case Gesture::grave:
      return "dictation";
    case Gesture::controlTap:
      return "edit_existing";
  }
  return "?";
}

struct TurnsCase {
  std::vector<Gesture> turns;
  Step step;
  friend void PrintTo(const TurnsCase& c, std::ostream* os) {
    for (Gesture gesture : c.turns) *os << gestureName(gesture) << "_";
    *os << (c.step == Step::none                 ? "wallClockLeftAlone"
            : c.step == Step::backWhileRecording ? "wallClockBackWhileRecording"
                                                 : "wallClockForwardBetweenTurns");
  }
};

// One key as the window system reports it.
struct Key {
  Qt::Key key;
  quint32 scanCode;
  const char* text;
};
constexpr Key kAlt{Qt::Key_Alt, 64, ""};
constexpr Key kSpace{Qt::Key_Space, 65, " "};
constexpr Key kGrave{Qt::Key_QuoteLeft, 49, "`"};
constexpr Key kControl{Qt::Key_Control, 37, ""};

// The window that holds the keyboard, as the window system (X, no window manager) gives it: the last window
// activated that takes the focus. The offscreen platform activates every window shown, also the panels that
// never take the keyboard on X (the HUD's and the style palette, `Qt::WindowDoesNotAcceptFocus`): such an
// activation leaves the keyboard where it is, and the window holding it hears nothing of it until a window
// that takes the keyboard is activated.
class KeyboardHolder final : public QObject {
 public:
  KeyboardHolder() { QCoreApplication::instance()->installEventFilter(this); }
  QWidget* window() const { return holder_; }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!receiver->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(receiver);
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowActivate && widget->isWindow() && takesKeyboard(widget)) {
      // Qt deactivated the panel in between, not the window that held the keyboard: it hears it now.
      if (QPointer<QWidget> owed = std::exchange(owed_, nullptr); owed && owed != widget) {
        QEvent lost(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(owed, &lost);
      }
      holder_ = widget;
    }
    const bool lost =
        type == QEvent::WindowDeactivate || type == QEvent::FocusOut || type == QEvent::ActivationChange;
    QWidget* active = QApplication::activeWindow();
    if (!lost || holder_ == nullptr || widget->window() != holder_ || active == nullptr ||
        takesKeyboard(active))
      return false;
    owed_ = holder_;
    return true;
  }

 private:
  static bool takesKeyboard(const QWidget* window) {
    return !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
  }

  QPointer<QWidget> holder_;
  QPointer<QWidget> owed_;  // the holder, whose loss of the keyboard to such a panel was kept from it
};

class QuickAskKeyboardTest : public testing::E2EWorld, public ::testing::WithParamInterface<TurnsCase> {
 protected:
  ~QuickAskKeyboardTest() override { window.reset(); }

  void launch() {
    window = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
    window->show();
    play("keyboard_turns.json");
    sim::runFor(1.0);
    QApplication::processEvents();
  }

  // The person clicks the desktop's window: the window system gives it the keyboard.
  void clickDesktopWindow() {
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
  }

  // A key event sent where the window system sends it, stamped with the window system's milliseconds, then
  // `after` seconds of the person's time.
  void send(QEvent::Type type, const Key& key, Qt::KeyboardModifiers modifiers, double after) {
    QWidget* to = keyboard.window();
    ASSERT_NE(to, nullptr) << "no window has the keyboard";
    QKeyEvent event(type, key.key, modifiers, key.scanCode, 0, 0, QString::fromUtf8(key.text));
    event.setTimestamp(static_cast<unsigned long>(sim::elapsed() * 1000));
    QCoreApplication::sendEvent(to, &event);
    QApplication::processEvents();
    sim::runFor(after);
    QApplication::processEvents();
  }

  void type(Gesture gesture) {
    switch (gesture) {
      case Gesture::optionSpace:
        send(QEvent::KeyPress, kAlt, Qt::AltModifier, 0.03);
        send(QEvent::KeyPress, kSpace, Qt::AltModifier, 0.02);
        send(QEvent::KeyRelease, kSpace, Qt::AltModifier, 0.06);
        send(QEvent::KeyRelease, kAlt, Qt::NoModifier, 0.1);
        return;
      case Gesture::grave:
        send(QEvent::KeyPress, kGrave, Qt::NoModifier, 0.08);
        send(QEvent::KeyRelease, kGrave, Qt::NoModifier, 0.1);
        return;
      case Gesture::controlTap:
        send(QEvent::KeyPress, kControl, Qt::ControlModifier, 0.08);
        send(QEvent::KeyRelease, kControl, Qt::NoModifier, 0.1);
        return;
    }
  }

  int count(const char* event) { return static_cast<int>(diagnostics(event).size()); }

  KeyboardHolder keyboard;
  std::unique_ptr<DesktopWindow> window;
};

TEST_P(QuickAskKeyboardTest, EachTurnStopsOnItsOwnGesture) {
  const TurnsCase c = GetParam();
  launch();
  for (size_t turn = 0; turn < c.turns.size(); ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn + 1) + " " + gestureName(c.turns[turn]));
    const int turns = static_cast<int>(turn) + 1;
    if (c.step == Step::forwardBetweenTurns && turn > 0) mac.clock().stepWallClock(3600);
    clickDesktopWindow();
    type(c.turns[turn]);
    sim::runFor(0.8);
    QApplication::processEvents();
    ASSERT_EQ(count("mic_preparing_hud_show_requested"), turns)
        << "the gesture started nothing" << recentEvents(40);
    EXPECT_EQ(diagnostics("start_requested").back()["values"].value("requestedMode", ""),
              gestureMode(c.turns[turn]))
        << recentEvents(40);
    ASSERT_TRUE(state().isRecording) << recentEvents(40);
    if (c.step == Step::backWhileRecording) mac.clock().stepWallClock(-3600);
    sim::runFor(0.8);
    QApplication::processEvents();
    // The stop, typed where the start was: the person does not know which window holds the keyboard.
    type(c.turns[turn]);
    EXPECT_EQ(count("stop_requested"), turns) << "the stop gesture stopped nothing" << recentEvents(40);
    for (int i = 0; i < 100 && !state().isIdle(); ++i) {
      sim::runFor(0.1);
      QApplication::processEvents();
    }
    ASSERT_TRUE(state().isIdle()) << recentEvents(40);
    EXPECT_EQ(count("silence_auto_stop_triggered"), 0) << recentEvents(40);
    // Past the time after a stop in which the stopping key's family starts nothing.
    sim::runFor(1.0);
    QApplication::processEvents();
  }
  EXPECT_TRUE(app->delegate->quickAskPanel().isVisible()) << "no answer shown";
}

std::vector<TurnsCase> turnsCases() {
  const Gesture q = Gesture::optionSpace;
  const std::vector<std::vector<Gesture>> runs = {
      {q, q, q}, {q, Gesture::grave, q}, {q, Gesture::controlTap, q}, {Gesture::grave, q, q}};
  std::vector<TurnsCase> cases;
  for (const auto& run : runs)
    for (Step step : {Step::none, Step::backWhileRecording, Step::forwardBetweenTurns})
      cases.push_back({run, step});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, QuickAskKeyboardTest, ::testing::ValuesIn(turnsCases()));

}  // namespace
}  // namespace tavik::shell
