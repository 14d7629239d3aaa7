// Every window of the app is the Mac's keyboard while it has the keyboard: on the Mac the event taps hear every
// key whatever window is key. On the assembled app with the desktop's window up, each start gesture and its
// stop (the ` tap for Fn, Fn with Shift, the Control tap, Option+Space) and an Escape after a start, typed into
// each window of the app that takes the keyboard (the dashboard, the Quick Ask card, an alert, a menu, the
// desktop window's own menu, the microphone panel), act as typed into the desktop's window; what the taps let
// through still reaches that window, once: text typed into the dashboard's field lands there, an alert answers
// its Return, a shortcut capture in the settings takes the keys typed into the dashboard and nothing else hears
// them. Keys go where the window system sends them: to the window's own window-system window.
// Before any Qt header (the cloud client's emit).
#include "shell/desktop_keys_world.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dashboard/dashboard_window_controller.h"
#include "devices/ui/microphone_selection_panel.h"
#include "hud/quick_ask_answer_panel.h"
#include "platform/dispatch.h"
#include "shell/ui/desktop_window.h"
#include "shell/ui/message_box_alerts.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik::shell {
namespace {

enum class AppWindow {
  dashboard,
  quickAskCard,
  alert,
  menu,
  desktopMenu,
  desktopMenuOnX,
  comboBoxList,
  microphonePanel
};
enum class Gesture { fnTap, fnShift, controlTap, optionSpace, escape };

const char* windowName(AppWindow window) {
  switch (window) {
    case AppWindow::dashboard:
      return "Dashboard";
    case AppWindow::quickAskCard:
      return "QuickAskCard";
    case AppWindow::alert:
      return "Alert";
    case AppWindow::menu:
      return "Menu";
    case AppWindow::desktopMenu:
      return "DesktopWindowsMenu";
    case AppWindow::desktopMenuOnX:
      return "DesktopWindowsMenuAtTheWindowWithTheKeyboard";
    case AppWindow::comboBoxList:
      return "SettingsComboBoxList";
    case AppWindow::microphonePanel:
      return "MicrophonePanel";
  }
  return "?";
}

const char* gestureName(Gesture gesture) {
  switch (gesture) {
    case Gesture::fnTap:
      return "FnTap";
    case Gesture::fnShift:
      return "FnShift";
    case Gesture::controlTap:
      return "ControlTap";
    case Gesture::optionSpace:
      return "OptionSpace";
    case Gesture::escape:
      return "FnTapThenEscape";
  }
  return "?";
}

struct WindowCase {
  AppWindow window;
  Gesture gesture;
  friend void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << windowName(c.window) << "_" << gestureName(c.gesture);
  }
};

// One key as the window system reports it (X's key code as its scan code).
struct Key {
  Qt::Key key;
  quint32 scanCode;
  const char* text;
};
constexpr Key kGrave{Qt::Key_QuoteLeft, 49, "`"};
constexpr Key kShift{Qt::Key_Shift, 50, ""};
constexpr Key kControl{Qt::Key_Control, 37, ""};
constexpr Key kAlt{Qt::Key_Alt, 64, ""};
constexpr Key kSpace{Qt::Key_Space, 65, " "};
constexpr Key kEscape{Qt::Key_Escape, 9, "\x1b"};
constexpr Key kReturn{Qt::Key_Return, 36, "\r"};

class AppWindowKeysTest : public DesktopKeysWorld {
 protected:
  ~AppWindowKeysTest() override {
    for (QWidget* shown : made) delete shown;
  }

  TavikDashboardWindowController& dashboard() { return delegate().dashboard(); }

  // Launched, the dashboard's dictionary up and its field with the keyboard.
  QLineEdit& launchIntoTheDictionaryField() {
    launch();
    dashboard().showDashboard();
    dashboard().selectSection(TavikDashboardSection::dictionary);
    QApplication::processEvents();
    dashboard().dictionaryField->setFocus();
    return *dashboard().dictionaryField;
  }

  // A key event at `to`'s window-system window, stamped with the window system's milliseconds, then `after`
  // seconds of the person's time.
  void send(QWidget& to, QEvent::Type type, const Key& key, Qt::KeyboardModifiers modifiers, double after) {
    ASSERT_TRUE(to.isVisible()) << "the window the keys go to is gone";
    QWindow* window = to.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QKeyEvent event(type, key.key, modifiers, key.scanCode, 0, 0, QString::fromUtf8(key.text));
    event.setTimestamp(static_cast<unsigned long>(sim::elapsed() * 1000));
    QCoreApplication::sendEvent(window, &event);
    QApplication::processEvents();
    sim::runFor(after);
    QApplication::processEvents();
  }
  void tap(QWidget& to, const Key& key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send(to, QEvent::KeyPress, key, modifiers, 0.05);
    send(to, QEvent::KeyRelease, key, modifiers, 0.1);
  }

  // `held` pressed (Qt's modifiers `whileHeld` from then on), `key` tapped (`withKey` as it goes down), `held`
  // let go.
  void chord(QWidget& to, const Key& held, const Key& key, Qt::KeyboardModifiers whileHeld,
             Qt::KeyboardModifiers withKey) {
    send(to, QEvent::KeyPress, held, whileHeld, 0.03);
    send(to, QEvent::KeyPress, key, withKey, 0.04);
    send(to, QEvent::KeyRelease, key, whileHeld, 0.04);
    send(to, QEvent::KeyRelease, held, Qt::NoModifier, 0.1);
  }

  void type(QWidget& to, Gesture gesture) {
    switch (gesture) {
      case Gesture::fnTap:
      case Gesture::escape:
        return tap(to, kGrave);
      case Gesture::fnShift:
        return chord(to, kGrave, kShift, Qt::NoModifier, Qt::ShiftModifier);
      case Gesture::controlTap:
        return tap(to, kControl, Qt::ControlModifier);
      case Gesture::optionSpace:
        return chord(to, kAlt, kSpace, Qt::AltModifier, Qt::AltModifier);
    }
  }

  static const char* mode(Gesture gesture) {
    switch (gesture) {
      case Gesture::fnTap:
      case Gesture::escape:
        return "dictation";
      case Gesture::fnShift:
        return "morse_cipher";
      case Gesture::controlTap:
        return "edit_existing";
      case Gesture::optionSpace:
        return "quick_ask";
    }
    return "?";
  }

  // `window` up, the window the keys go to.
  QWidget* bringUp(AppWindow window) {
    switch (window) {
      case AppWindow::dashboard:
        dashboard().showDashboard();
        return &dashboard().window();
      case AppWindow::quickAskCard:
        delegate().quickAskPanel().present(std::nullopt);
        return &delegate().quickAskPanel();
      case AppWindow::alert: {
        // As shell::MessageBoxAlerts shows an alert, left up (its own loop would hold the test).
        auto* box =
            new QMessageBox(QMessageBox::Information, QStringLiteral("Tavik"), QStringLiteral("提醒"));
        box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
        box->show();
        made.push_back(box);
        return box;
      }
      case AppWindow::menu: {
        auto* menu = new QMenu(&dashboard().window());
        menu->addAction(QStringLiteral("一项"));
        menu->popup(dashboard().window().mapToGlobal(QPoint(40, 40)));
        return menu;
      }
      case AppWindow::desktopMenu:
      case AppWindow::desktopMenuOnX: {
        ActionMenuItem item;
        item.title = "打开 Tavik";
        desktop->showActionMenu(ActionMenu{{item}, ""});
        desktop->actionMenu()->popup(desktop->mapToGlobal(QPoint(0, 0)));
        return desktop->actionMenu();
      }
      case AppWindow::comboBoxList:
        // A list of the settings' (Qt's popup for a combo box).
        dashboard().showDashboard();
        dashboard().selectSection(TavikDashboardSection::settings);
        QApplication::processEvents();
        for (QComboBox* box : dashboard().window().findChildren<QComboBox*>())
          if (box->isVisible()) {
            box->showPopup();
            break;
          }
        return QApplication::activePopupWidget();
      case AppWindow::microphonePanel:
        dashboard().chooseMicrophonePressed();
        QApplication::processEvents();
        return const_cast<TavikMicrophoneSelectionPanel*>(app->microphonePanel());
    }
    return nullptr;
  }

  int count(const char* event) { return static_cast<int>(diagnostics(event).size()); }

  std::vector<QWidget*> made;
};

class EveryWindowKeysTest : public AppWindowKeysTest, public ::testing::WithParamInterface<WindowCase> {};

// The gesture typed into the window starts its turn, and its stop (or an Escape) typed there ends it; the
// editor in front gets none of the keys.
TEST_P(EveryWindowKeysTest, AShortcutTypedIntoTheWindowActsAsOnTheMacsKeyboard) {
  const WindowCase c = GetParam();
  launch();
  QWidget* const up = bringUp(c.window);
  ASSERT_NE(up, nullptr);
  // X sends a key to the window with the keyboard also while a menu of it is up (the menu grabs the keyboard,
  // Qt hands the key on to it).
  QWidget* to = c.window == AppWindow::desktopMenuOnX ? desktop.get() : up;
  const bool menu = up->windowType() == Qt::Popup;
  QApplication::processEvents();
  sim::runFor(0.5);
  type(*to, c.gesture);
  sim::runFor(0.8);
  QApplication::processEvents();
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1)
      << "the gesture started nothing" << recentEvents(40);
  EXPECT_EQ(diagnostics("start_requested").back()["values"].value("requestedMode", ""), mode(c.gesture))
      << recentEvents(40);
  ASSERT_TRUE(state().isRecording) << recentEvents(40);
  sim::runFor(0.8);
  QApplication::processEvents();
  // A question brings the Quick Ask card up, which takes the keyboard from a menu (the menu closes).
  if (!to->isVisible() && c.gesture == Gesture::optionSpace) to = &delegate().quickAskPanel();
  if (c.gesture == Gesture::escape) {
    if (menu) {
      ASSERT_TRUE(up->isVisible()) << "the menu closed before the Escape";
    }
    send(*to, QEvent::KeyPress, kEscape, Qt::NoModifier, 0.05);
    // A menu the Escape closed leaves the keyboard to the window under it.
    send(to->isVisible() ? *to : *up->parentWidget()->window(), QEvent::KeyRelease, kEscape, Qt::NoModifier,
         0.1);
    EXPECT_EQ(count("recording_cancelled"), 1) << "the Escape cancelled nothing" << recentEvents(40);
    if (menu) {
      EXPECT_FALSE(up->isVisible()) << "the Escape left the menu up";
    }
  } else {
    type(*to, c.gesture);
    EXPECT_EQ(count("stop_requested"), 1) << "the stop gesture stopped nothing" << recentEvents(40);
  }
  for (int i = 0; i < 100 && !state().isIdle(); ++i) {
    sim::runFor(0.5);
    QApplication::processEvents();
  }
  EXPECT_TRUE(state().isIdle());
  EXPECT_EQ(mac.keyboard().frontAppText().find('`'), std::string::npos) << "a key reached the editor";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
}

std::vector<WindowCase> windowCases() {
  std::vector<WindowCase> cases;
  for (int window = 0; window <= static_cast<int>(AppWindow::microphonePanel); ++window)
    for (int gesture = 0; gesture <= static_cast<int>(Gesture::escape); ++gesture) {
      const WindowCase c{static_cast<AppWindow>(window), static_cast<Gesture>(gesture)};
      // Option down brings the style palette up, which the offscreen platform activates (X never gives it the
      // keyboard), and Qt closes a menu when another window is activated.
      const bool menu = c.window == AppWindow::menu || c.window == AppWindow::desktopMenu ||
                        c.window == AppWindow::desktopMenuOnX || c.window == AppWindow::comboBoxList;
      if (!(menu && c.gesture == Gesture::optionSpace)) cases.push_back(c);
    }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Windows, EveryWindowKeysTest, ::testing::ValuesIn(windowCases()),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// An Escape typed into a menu or popup of the app while no turn runs closes it, and nothing else happens: no
// turn, nothing typed into the editor in front, no key left down.
TEST_F(AppWindowKeysTest, AnEscapeWithNoTurnClosesThePopupAlone) {
  launch();
  for (const AppWindow window :
       {AppWindow::menu, AppWindow::desktopMenu, AppWindow::desktopMenuOnX, AppWindow::comboBoxList}) {
    SCOPED_TRACE(windowName(window));
    QWidget* const up = bringUp(window);
    ASSERT_NE(up, nullptr);
    QApplication::processEvents();
    QWidget& to = window == AppWindow::desktopMenuOnX ? *desktop : *up;
    send(to, QEvent::KeyPress, kEscape, Qt::NoModifier, 0.05);
    EXPECT_FALSE(up->isVisible()) << "the Escape left the popup up";
    send(*up->parentWidget()->window(), QEvent::KeyRelease, kEscape, Qt::NoModifier, 0.5);
  }
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 0) << recentEvents(40);
  EXPECT_EQ(count("recording_cancelled"), 0) << recentEvents(40);
  EXPECT_EQ(mac.keyboard().frontAppText(), "") << "a key reached the editor";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
}

// Text typed into the dashboard's field lands there once, after the taps heard it; the editor in front gets
// none of it, and a shortcut typed in the middle still acts.
TEST_F(AppWindowKeysTest, TextTypedIntoTheDashboardsFieldLandsThereOnce) {
  QLineEdit& field = launchIntoTheDictionaryField();
  QWidget& board = dashboard().window();
  const Key letters[] = {{Qt::Key_K, 45, "k"}, {Qt::Key_E, 26, "e"}, {Qt::Key_Y, 29, "y"}};
  for (const Key& letter : letters) tap(board, letter);
  tap(board, {Qt::Key_1, 10, "1"});
  EXPECT_EQ(field.text().toStdString(), "key1");
  const std::string front = mac.keyboard().frontAppText();
  size_t reached = 0;
  for (const sim::KeyDelivery& delivery : mac.keyboard().deliveries())
    reached += delivery.kind == sim::KeyDelivery::Kind::ownWindow &&
               delivery.event.type == platform::eventtype::keyDown;
  EXPECT_EQ(reached, 4u) << "each key passed the Mac's route once";
  EXPECT_EQ(front, "") << "the editor got the dashboard's keys";

  // A held letter: the window system's repeats are the Mac's repeats, each typed once more.
  send(board, QEvent::KeyPress, letters[0], Qt::NoModifier, 0.5);
  for (int repeat = 0; repeat < 3; ++repeat) {
    QKeyEvent again(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, 45, 0, 0, QStringLiteral("k"), true);
    QCoreApplication::sendEvent(board.windowHandle(), &again);
    sim::runFor(0.04);
  }
  send(board, QEvent::KeyRelease, letters[0], Qt::NoModifier, 0.1);
  EXPECT_EQ(field.text().toStdString(), "key1kkkk");

  // Fn typed in the middle starts a dictation, and types nothing into the field.
  tap(board, kGrave);
  sim::runFor(0.8);
  EXPECT_TRUE(state().isRecording);
  EXPECT_EQ(field.text().toStdString(), "key1kkkk");
}

// Inputs the app reads together (behind a stall of its main thread), each at the window with the keyboard as
// X sends them and all before the main queue turns: keys the Mac has a key for (handed back through the
// Mac's route), keys it has none for (é, û, ü: X's spare key codes) and clicks. The window gets them in the
// order they were made: the word lands in the dictionary field as typed, and a click on 添加 right after it adds
// it; into a menu of the desktop window's, a key typed then a click on an item acts as typed.
struct Input {
  enum Kind { key, shiftedKey, click, rightClick, doubleClick } kind;
  Qt::Key qtKey = Qt::Key_unknown;
  quint32 scanCode = 0;
  std::string text;
};
struct OrderCase {
  const char* name;
  std::vector<Input> inputs;
  std::string field;  // what the field then holds
  std::string added;  // the word the click on 添加 added (none without one)
  bool dictating =
      false;  // a dictation started (a ` tap into the dashboard) before the batch, which cancels it
  friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }
};

// The inputs that type `text`: its lowercase ASCII letters on their keys of a US keyboard, capitals with Shift,
// and every other character on a spare key code, as xdotool types one (the Mac has no key for it).
std::vector<Input> typing(const std::string& text) {
  static const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const quint32 firsts[] = {24, 38, 52};
  std::vector<Input> inputs;
  const QString characters = QString::fromStdString(text);
  for (const QChar character : characters) {
    const QChar lower = character.toLower();
    std::optional<quint32> scanCode;
    for (int row = 0; row < 3; ++row)
      if (const auto at = rows[row].find(static_cast<char>(lower.unicode()));
          lower.unicode() < 128 && at != std::string::npos)
        scanCode = firsts[row] + static_cast<quint32>(at);
    const std::string one = QString(character).toStdString();
    if (!scanCode) {
      inputs.push_back({Input::key, static_cast<Qt::Key>(character.toUpper().unicode()),
                        static_cast<quint32>(248 + inputs.size() % 6), one});
      continue;
    }
    const auto key = static_cast<Qt::Key>(Qt::Key_A + (lower.unicode() - 'a'));
    inputs.push_back({character.isUpper() ? Input::shiftedKey : Input::key, key, *scanCode, one});
  }
  return inputs;
}

const Input kClick{Input::click, Qt::Key_unknown, 0, ""};
const Input kRightClickOnTheField{Input::rightClick, Qt::Key_unknown, 0, ""};
const Input kDoubleClickOnTheField{Input::doubleClick, Qt::Key_unknown, 0, ""};
const Input kEscapeKey{Input::key, Qt::Key_Escape, 9, "\x1b"};

std::vector<Input> operator+(std::vector<Input> a, const std::vector<Input>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class InputBatchTest : public AppWindowKeysTest {
 protected:
  // `input` at `window`'s window-system window, 30 ms of the person's time after the one before, the main
  // queue not turning meanwhile; a click on `button`.
  // A click on `button`; a right or double click on `field`.
  void make(QWidget& window, const Input& input, QWidget* button, QWidget* field = nullptr) {
    QWindow& to = *window.windowHandle();
    auto stamped = [this](QEvent& event) {
      stamp += 30;
      static_cast<QInputEvent&>(event).setTimestamp(stamp);
      return &event;
    };
    if (input.kind == Input::click || input.kind == Input::rightClick || input.kind == Input::doubleClick) {
      QWidget* on = input.kind == Input::click ? button : field;
      ASSERT_NE(on, nullptr);
      const QPoint at = on->mapTo(&window, on->rect().center());
      const Qt::MouseButton pressed = input.kind == Input::rightClick ? Qt::RightButton : Qt::LeftButton;
      // As Qt delivers a double click: press, release, press, its double click, release.
      std::vector<QEvent::Type> types = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease};
      if (input.kind == Input::doubleClick)
        types.insert(types.end() - 1,
                     {QEvent::MouseButtonRelease, QEvent::MouseButtonPress, QEvent::MouseButtonDblClick});
      for (const QEvent::Type type : types) {
        QMouseEvent event(type, at, to.mapToGlobal(at), pressed,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : pressed, Qt::NoModifier);
        QCoreApplication::sendEvent(&to, stamped(event));
      }
      return;
    }
    const bool shifted = input.kind == Input::shiftedKey;
    const Qt::KeyboardModifiers modifiers = shifted ? Qt::ShiftModifier : Qt::NoModifier;
    if (shifted) {
      QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, kShift.scanCode, 0, 0, QString());
      QCoreApplication::sendEvent(&to, stamped(shift));
    }
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, input.qtKey, modifiers, input.scanCode, 0, 0, QString::fromStdString(input.text));
      QCoreApplication::sendEvent(&to, stamped(event));
    }
    if (shifted) {
      QKeyEvent shift(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, kShift.scanCode, 0, 0, QString());
      QCoreApplication::sendEvent(&to, stamped(shift));
    }
  }
  unsigned long stamp = 0;
};

class InputOrderTest : public InputBatchTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(InputOrderTest, TheWindowGetsWhatTheAppReadsTogetherInTheOrderItWasMade) {
  const OrderCase& c = GetParam();
  QLineEdit& field = launchIntoTheDictionaryField();
  QWidget& board = dashboard().window();
  QPushButton* add = nullptr;
  for (QPushButton* button : field.parentWidget()->findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("添加")) add = button;
  ASSERT_NE(add, nullptr);
  if (c.dictating) {
    tap(board, kGrave);
    sim::runFor(1.5);
    QApplication::processEvents();
    ASSERT_TRUE(state().isRecording) << recentEvents(40);
  }
  stamp = static_cast<unsigned long>(sim::elapsed() * 1000);
  const size_t deliveredBefore = mac.keyboard().deliveries().size();
  for (const Input& input : c.inputs) make(board, input, add, &field);
  sim::runFor(1);
  QApplication::processEvents();
  // Each button of the batch reached the Mac's taps once (a double click is two clicks).
  std::vector<uint32_t> buttons, made;
  const std::vector<sim::KeyDelivery> deliveries = mac.keyboard().deliveries();
  for (size_t i = deliveredBefore; i < deliveries.size(); ++i) {
    const uint32_t type = deliveries[i].event.type;
    namespace eventtype = platform::eventtype;
    if (type == eventtype::leftMouseDown || type == eventtype::leftMouseUp ||
        type == eventtype::rightMouseDown || type == eventtype::rightMouseUp)
      buttons.push_back(type);
  }
  for (const Input& input : c.inputs) {
    const int clicks = input.kind == Input::doubleClick                                ? 2
                       : input.kind == Input::click || input.kind == Input::rightClick ? 1
                                                                                       : 0;
    const uint32_t down = input.kind == Input::rightClick ? platform::eventtype::rightMouseDown
                                                          : platform::eventtype::leftMouseDown;
    for (int click = 0; click < clicks; ++click) made.insert(made.end(), {down, down + 1});
  }
  EXPECT_EQ(buttons, made);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the Escape left a menu up";
  EXPECT_EQ(count("recording_cancelled"), c.dictating ? 1 : 0) << recentEvents(40);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), c.dictating ? 1 : 0) << recentEvents(40);
  const std::string status = dashboard().dictionaryStatusLabel->text().toStdString();
  EXPECT_EQ(field.text().toStdString(), c.field);
  if (!c.added.empty()) {
    EXPECT_EQ(status.rfind("已加入：" + c.added + "。", 0), 0u)
        << "the click did not add what was typed: " << status;
  }
  EXPECT_EQ(mac.keyboard().frontAppText(), "") << "the editor got the dashboard's keys";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
}

INSTANTIATE_TEST_SUITE_P(
    Batches, InputOrderTest,
    ::testing::Values(
        OrderCase{"MappedAndUnmappedKeys", typing("crémebrûlée"), "crémebrûlée", ""},
        OrderCase{"ShiftedAndUnmappedKeys", typing("Müllerjosé"), "Müllerjosé", ""},
        OrderCase{"KeysThenAClick", typing("crémebrûlée") + std::vector<Input>{kClick}, "", "crémebrûlée"},
        OrderCase{"AnUnmappedKeyThenAClick", typing("josé") + std::vector<Input>{kClick}, "", "josé"},
        OrderCase{"CapitalsCJKAndAClick", typing("Tavik词典Pro") + std::vector<Input>{kClick}, "",
                  "Tavik词典Pro"},
        // A double click selects the word typed before it, and the keys after it replace that.
        OrderCase{"KeysADoubleClickAndKeys",
                  typing("crème") + std::vector<Input>{kDoubleClickOnTheField} + typing("brûlée"), "brûlée",
                  ""},
        // The field's own menu, opened by a right click read with the keys, is closed by the Escape after it
        // and nothing else happens; with a dictation running, the Escape cancels it and closes the menu.
        OrderCase{"TheFieldsMenuAndAnEscape",
                  typing("cré") + std::vector<Input>{kRightClickOnTheField, kEscapeKey} + typing("me"),
                  "créme", ""},
        // A click on 添加 while the field's menu is up only closes the menu (the menu takes it): the word stays
        // in the field, and the click reached the Mac once.
        OrderCase{"TheFieldsMenuClosedByAClick",
                  typing("crème") + std::vector<Input>{kRightClickOnTheField, kClick}, "crème", ""},
        OrderCase{"TheFieldsMenuAndAnEscapeInADictation",
                  typing("cré") + std::vector<Input>{kRightClickOnTheField, kEscapeKey} + typing("me"),
                  "créme", "", true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A click or a wheel step on the dashboard's field inside the press of a gesture's key, read with the key's press
// and release (behind a stall): the Mac's taps hear it inside the press, where it was made, so the press is no
// tap and starts nothing; the same input after the release leaves the tap a tap, which starts its turn.
struct PressWithInputCase {
  const char* name;
  Key key;
  Qt::KeyboardModifiers held;
  bool wheel;   // a wheel step, not a click
  bool inside;  // between the key's press and its release, not after them
  friend void PrintTo(const PressWithInputCase& c, std::ostream* out) { *out << c.name; }
};

class PressWithInputTest : public InputBatchTest, public ::testing::WithParamInterface<PressWithInputCase> {};

TEST_P(PressWithInputTest, TheTapsHearTheInputWhereItWasMade) {
  const PressWithInputCase& c = GetParam();
  QLineEdit& field = launchIntoTheDictionaryField();
  QWidget& board = dashboard().window();
  QWindow& to = *board.windowHandle();
  stamp = static_cast<unsigned long>(sim::elapsed() * 1000);
  auto key = [&](QEvent::Type type) {
    QKeyEvent event(type, c.key.key, c.held, c.key.scanCode, 0, 0, QString::fromUtf8(c.key.text));
    event.setTimestamp(stamp += 30);
    QCoreApplication::sendEvent(&to, &event);
  };
  auto input = [&] {
    if (!c.wheel) return make(board, kClick, &field);
    const QPointF at = field.mapTo(&board, field.rect().center());
    QWheelEvent wheel(at, to.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(stamp += 30);
    QCoreApplication::sendEvent(&to, &wheel);
  };
  key(QEvent::KeyPress);
  if (c.inside) input();
  key(QEvent::KeyRelease);
  if (!c.inside) input();
  sim::runFor(1);
  QApplication::processEvents();
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), c.inside ? 0 : 1) << recentEvents(40);
  EXPECT_EQ(mac.keyboard().frontAppText(), "") << "the editor got the dashboard's keys";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
}

std::vector<PressWithInputCase> pressWithInputCases() {
  std::vector<PressWithInputCase> cases;
  static const std::string names[2][2][2] = {
      {{"GraveThenAClick", "AClickInsideGrave"}, {"GraveThenAWheelStep", "AWheelStepInsideGrave"}},
      {{"ControlThenAClick", "AClickInsideControl"}, {"ControlThenAWheelStep", "AWheelStepInsideControl"}}};
  for (int control = 0; control < 2; ++control)
    for (int wheel = 0; wheel < 2; ++wheel)
      for (int inside = 0; inside < 2; ++inside)
        cases.push_back({names[control][wheel][inside].c_str(), control ? kControl : kGrave,
                         control ? Qt::ControlModifier : Qt::NoModifier, wheel == 1, inside == 1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Presses, PressWithInputTest, ::testing::ValuesIn(pressWithInputCases()),
                         [](const ::testing::TestParamInfo<PressWithInputCase>& info) {
                           return std::string(info.param.name);
                         });

// Keys typed into the dictionary field and the dashboard closed (its window's close button) before the app reads
// on: the keys were typed while it was up, and the field holds them when it is shown again; no key stays down.
TEST_F(InputBatchTest, ClosedBeforeItsKeysAreHandedOver) {
  QLineEdit& field = launchIntoTheDictionaryField();
  QWidget& board = dashboard().window();
  stamp = static_cast<unsigned long>(sim::elapsed() * 1000);
  for (const Input& input : typing("crème")) make(board, input, nullptr);
  board.close();
  sim::runFor(1);
  QApplication::processEvents();
  dashboard().showDashboard();
  QApplication::processEvents();
  EXPECT_EQ(field.text().toStdString(), "crème");
  EXPECT_EQ(mac.keyboard().frontAppText(), "");
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
}

// A shortcut capture in the settings hears the keys typed into the dashboard, and the dashboard none of them.
TEST_F(AppWindowKeysTest, AShortcutCaptureTakesWhatIsTypedIntoTheDashboard) {
  launch();
  dashboard().showDashboard();
  dashboard().selectSection(TavikDashboardSection::settings);
  QApplication::setActiveWindow(&dashboard().window());
  QApplication::processEvents();
  dashboard().recordShortcutPressed("translation");
  ASSERT_TRUE(isRecordingShortcut());
  QWidget& board = dashboard().window();
  size_t heardByTheBoard = 0;
  struct Count : QObject {
    size_t& heard;
    explicit Count(size_t& into) : heard(into) {}
    bool eventFilter(QObject*, QEvent* event) override {
      heard += event->type() == QEvent::KeyPress;
      return false;
    }
  } counter(heardByTheBoard);
  board.installEventFilter(&counter);
  send(board, QEvent::KeyPress, kControl, Qt::ControlModifier, 0.02);
  send(board, QEvent::KeyPress, kShift, Qt::ControlModifier | Qt::ShiftModifier, 0.02);
  send(board, QEvent::KeyPress, {Qt::Key_D, 40, "\x04"}, Qt::ControlModifier | Qt::ShiftModifier, 0.05);
  send(board, QEvent::KeyRelease, {Qt::Key_D, 40, "\x04"}, Qt::ControlModifier | Qt::ShiftModifier, 0.02);
  send(board, QEvent::KeyRelease, kShift, Qt::ControlModifier, 0.02);
  send(board, QEvent::KeyRelease, kControl, Qt::NoModifier, 0.3);
  board.removeEventFilter(&counter);
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_EQ(TavikShortcutAction(TavikShortcutAction::translation).displayText(), "⌃ + ⇧ + D");
  EXPECT_EQ(heardByTheBoard, 0u) << "the capture's keys also reached the dashboard";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
}

// After 追问 on the card the card has the keyboard: the Option+Space typed into it stops the follow-up, which
// went on to the silence stop while only the desktop's window was the Mac's keyboard.
TEST_F(AppWindowKeysTest, TheFollowUpStopsOnTheOptionSpaceTypedIntoTheCard) {
  launch();
  type(*desktop, Gesture::optionSpace);
  sim::runFor(2);
  type(*desktop, Gesture::optionSpace);
  for (int i = 0; i < 100 && !state().isIdle(); ++i) {
    sim::runFor(0.5);
    QApplication::processEvents();
  }
  ASSERT_EQ(count("stop_requested"), 1) << recentEvents(40);
  QuickAskAnswerPanel& card = delegate().quickAskPanel();
  ASSERT_TRUE(card.isVisible()) << "no answer";
  card.followUpPressed();
  sim::runFor(1.5);
  QApplication::processEvents();
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 2) << "no follow-up" << recentEvents(40);
  ASSERT_TRUE(state().isRecording);
  type(card, Gesture::optionSpace);
  EXPECT_EQ(count("stop_requested"), 2) << "the follow-up went on" << recentEvents(40);
  sim::runFor(20);
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0) << recentEvents(40);
}

// An alert run as the app runs one (its own loop until answered), from a window's handler and inside a block
// of the main queue (as the launch runs the move offer), which holds every other block of the queue until the
// alert is answered: a ` typed into it stops the dictation under way, and the Return after it, which the taps
// let through, answers the alert.
TEST_F(AppWindowKeysTest, AnAlertHearsWhatTheTapsLetThroughAndTheShortcutsStillAct) {
  launch();
  for (const bool inABlock : {false, true}) {
    SCOPED_TRACE(inABlock ? "run inside a block of the main queue" : "run from a window's handler");
    const int stops = count("stop_requested");
    tap(*desktop, kGrave);
    sim::runFor(0.8);
    ASSERT_TRUE(state().isRecording) << recentEvents(30);
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      tap(*box, kGrave);
      // Answered at its press, the alert is gone: the release goes to the window under it.
      send(*box, QEvent::KeyPress, kReturn, Qt::NoModifier, 0.05);
      if (box->isVisible()) box->reject();  // the Return did not reach it
      send(*desktop, QEvent::KeyRelease, kReturn, Qt::NoModifier, 0.1);
    });
    AppAlert alert;
    alert.messageText = "提醒";
    alert.buttons = {"好", "取消"};
    int answer = -2;
    if (inABlock) {
      platform::DispatchQueue::main().async([&] { answer = MessageBoxAlerts().runModal(alert); });
      sim::runFor(0.01);
      ASSERT_NE(answer, -2) << "the block did not run the alert";
    } else {
      answer = MessageBoxAlerts().runModal(alert);
    }
    EXPECT_EQ(answer, 0) << "the Return did not reach the alert";
    sim::runFor(0.5);
    EXPECT_EQ(count("stop_requested"), stops + 1)
        << "the ` typed into the alert stopped nothing" << recentEvents(30);
    sim::runFor(3);
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace tavik::shell
