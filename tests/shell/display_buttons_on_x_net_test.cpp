// The display's buttons as the desktop window hears them, in this test program on an X server of its own (a
// bare Xvfb) with xdotool pressing the buttons from outside: a button anywhere on the display reaches the
// simulated Mac once, also where the desktop window hears it itself, and the Fn button's click stays Fn's.
// The raw events' decoding runs without a server.
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/keyboard_event.h"
#include "platform/sim/desktop_scenario.h"
#include "shell/display_buttons.h"
#include "shell/ui/desktop_window.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"
#include "support/test_data.h"
#include "support/x_server.h"

namespace tavik::shell {
namespace {

namespace type = platform::eventtype;

TEST(DisplayButtonsTest, DecodesTheRawButtonsOfItsExtensionOnly) {
  constexpr uint8_t kInput = 131;
  auto raw = [](uint8_t extension, uint16_t eventType, uint32_t detail) {
    xcb_input_raw_button_press_event_t event{};
    event.response_type = XCB_GE_GENERIC;
    event.extension = extension;
    event.event_type = eventType;
    event.detail = detail;
    event.time = 4'000'123;
    return event;
  };
  const struct {
    const char* name;
    xcb_input_raw_button_press_event_t event;
    std::optional<DisplayButton> decoded;
  } cases[] = {
      {"press", raw(kInput, XCB_INPUT_RAW_BUTTON_PRESS, 1), DisplayButton{1, true, 4'000'123}},
      {"release", raw(kInput, XCB_INPUT_RAW_BUTTON_RELEASE, 3), DisplayButton{3, false, 4'000'123}},
      {"wheel step", raw(kInput, XCB_INPUT_RAW_BUTTON_PRESS, 5), DisplayButton{5, true, 4'000'123}},
      {"no button", raw(kInput, XCB_INPUT_RAW_BUTTON_PRESS, 0), std::nullopt},
      {"another extension's", raw(kInput + 1, XCB_INPUT_RAW_BUTTON_PRESS, 1), std::nullopt},
      {"a raw key", raw(kInput, XCB_INPUT_RAW_KEY_PRESS, 38), std::nullopt},
      {"a raw motion", raw(kInput, XCB_INPUT_RAW_MOTION, 0), std::nullopt},
  };
  for (const auto& test : cases)
    EXPECT_EQ(decodeDisplayButton(&test.event, kInput), test.decoded) << test.name;
  xcb_button_press_event_t core{};
  core.response_type = XCB_BUTTON_PRESS;
  core.detail = 1;
  EXPECT_EQ(decodeDisplayButton(&core, kInput), std::nullopt) << "a core button event";
}

// The button events Qt's connection gets for a window: core ones, and XInput 2's of the master device; the
// slave's copy of the same press (Qt selects both) is none, so a press stands for one raw copy.
TEST(DisplayButtonsTest, DecodesTheWindowsButtonsOnceEach) {
  constexpr uint8_t kInput = 131;
  auto device = [](uint16_t eventType, uint16_t deviceId, uint16_t sourceId) {
    xcb_input_button_press_event_t event{};
    event.response_type = XCB_GE_GENERIC;
    event.extension = kInput;
    event.event_type = eventType;
    event.deviceid = deviceId;
    event.sourceid = sourceId;
    event.detail = 1;
    event.time = 4'000'123;
    event.event = 77;
    return event;
  };
  using Heard = std::optional<std::pair<DisplayButton, uint32_t>>;
  const struct {
    const char* name;
    xcb_input_button_press_event_t event;
    Heard decoded;
  } cases[] = {
      {"the master's press", device(XCB_INPUT_BUTTON_PRESS, 2, 4),
       Heard{{DisplayButton{1, true, 4'000'123}, 77}}},
      {"the master's release", device(XCB_INPUT_BUTTON_RELEASE, 2, 4),
       Heard{{DisplayButton{1, false, 4'000'123}, 77}}},
      {"the slave's copy", device(XCB_INPUT_BUTTON_PRESS, 4, 4), std::nullopt},
      {"a motion", device(XCB_INPUT_MOTION, 2, 4), std::nullopt},
  };
  for (const auto& test : cases)
    EXPECT_EQ(decodeWindowButton(&test.event, kInput), test.decoded) << test.name;
  xcb_button_press_event_t core{};
  core.response_type = XCB_BUTTON_RELEASE | 0x80;
  core.detail = 3;
  core.time = 500;
  core.event = 77;
  EXPECT_EQ(decodeWindowButton(&core, kInput), (Heard{{DisplayButton{3, false, 500}, 77}}))
      << "a core release";
}

// The window's copy and the raw copy of one event, in both orders, however late the second comes: the
// second is a repeat; the next event is not. A wheel step is its press to its release (the window's copy
// dated by either end, the release read late or not yet).
TEST(DisplayButtonsTest, RecentPointerEventsPassBothCopiesOfAnEventOnceInEitherOrder) {
  constexpr uint32_t kOpen = RecentPointerEvents::kOpen;
  struct Copy {
    uint32_t stamp, until;
  };
  const struct {
    const char* name;
    uint32_t rawType;
    Copy raw;
    uint32_t releaseRead;  // a wheel step's release, read after the raw press (0: none)
    uint32_t window;
    bool repeat;
    uint32_t windowType = 0;  // the raw copy's unless said
  } cases[] = {
      {"a release at one time", type::leftMouseUp, {500, 500}, 0, 500, true},
      {"a release dragged out, the window's a millisecond late", type::leftMouseUp, {500, 500}, 0, 501, true},
      {"a wheel step dated by its press", type::scrollWheel, {500, kOpen}, 0, 500, true},
      {"a wheel step dated by its release 10 ms on", type::scrollWheel, {500, kOpen}, 510, 510, true},
      {"a wheel step dated by its release 400 ms on, read late",
       type::scrollWheel,
       {500, kOpen},
       900,
       900,
       true},
      {"a wheel step's release not read yet", type::scrollWheel, {500, kOpen}, 0, 700, true},
      {"the next click", type::leftMouseUp, {500, 500}, 0, 505, false},
      {"the wheel step before", type::scrollWheel, {500, kOpen}, 510, 480, false},
      {"the wheel step after", type::scrollWheel, {500, kOpen}, 510, 530, false},
      {"another type at the same time", type::leftMouseUp, {500, 500}, 0, 500, false, type::leftMouseDown},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const uint32_t rawType = test.rawType, windowType = test.windowType != 0 ? test.windowType : rawType;
    {  // raw first (passed when its wait ran out), the window's copy after
      RecentPointerEvents recent;
      EXPECT_TRUE(recent.first(test.raw.stamp, test.raw.until, rawType));
      if (test.releaseRead != 0) recent.close(rawType, test.releaseRead);
      EXPECT_EQ(recent.first(test.window, windowType), !test.repeat) << "raw first";
    }
    // The window's copy first, the raw one read after: judged at its press, a wheel step at its release
    // read (a step's release unread is judged as the raw copy first).
    if (test.raw.until == kOpen && test.releaseRead == 0) continue;
    RecentPointerEvents recent;
    EXPECT_TRUE(recent.first(test.window, windowType));
    EXPECT_EQ(recent.seen(test.raw.stamp, rawType) ||
                  (test.releaseRead != 0 && recent.seen(test.raw.stamp, test.releaseRead, rawType)),
              test.repeat)
        << "window first";
  }
  RecentPointerEvents recent;
  EXPECT_TRUE(recent.first(0, type::leftMouseDown)) << "an unknown time is never a repeat";
  EXPECT_TRUE(recent.first(0, type::leftMouseDown));
  EXPECT_TRUE(recent.first(500, type::leftMouseDown));
  for (uint32_t stamp = 510; stamp < 710; stamp += 10) recent.first(stamp, type::scrollWheel);
  EXPECT_FALSE(recent.seen(500, type::leftMouseDown)) << "kept for a burst, not for ever";
}

class DisplayButtonsOnXTest : public testing::SimMacTest {
 protected:
  static const testing::Xvfb& server() {
    static const testing::Xvfb x(1024, 768);
    return x;
  }
  void SetUp() override {
    if (server().display.empty()) GTEST_SKIP() << server().failure;
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool (scripts/setup)";
    // The one QApplication of this program, on the test's server.
    setenv("DISPLAY", server().display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing::qtApplication();
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ASSERT_TRUE(sim::loadDesktopScenarioFile(mac, testing::testDataPath("scenarios/editor.json")));
    mac.connectKeyboardToDesktop();
  }
  // Qt's events for `seconds` of real time (the raw buttons come on a socket of their own), and the
  // simulated Mac's.
  static void pump(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
      QApplication::processEvents();
      sim::runFor(0.005);  // the simulated Mac takes what was passed
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("DISPLAY=" + server().display + " xdotool " + arguments).c_str()), 0) << arguments;
  }
  // `window` shown at the screen's right, its events handled.
  static void show(DesktopWindow& window) {
    window.move(600, 100);
    window.show();
    for (int i = 0; i < 400 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
      pump(0.01);
    ASSERT_TRUE(window.windowHandle()->isExposed());
    pump(0.3);
  }
  // `other` as another window of the app's (the dashboard, the Quick Ask card) at the screen's left, a text box
  // filling it; its events handled.
  static QPlainTextEdit& showAnother(QWidget& other) {
    other.setGeometry(100, 100, 300, 120);
    auto* box = new QPlainTextEdit(&other);
    box->setGeometry(0, 0, 300, 120);
    other.show();
    for (int i = 0; i < 400 && !(other.windowHandle() && other.windowHandle()->isExposed()); ++i) pump(0.01);
    pump(0.3);
    return *box;
  }
  // Where xdotool finds `widget`'s centre.
  static std::string centre(QWidget& widget) {
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    return std::to_string(at.x()) + " " + std::to_string(at.y());
  }
  // The types of what reached the simulated Mac since delivery `from`.
  std::vector<uint32_t> passed(size_t from) {
    std::vector<uint32_t> types;
    const std::vector<sim::KeyDelivery> deliveries = mac.keyboard().deliveries();
    for (size_t i = from; i < deliveries.size(); ++i) types.push_back(deliveries[i].event.type);
    return types;
  }
};

// On the desktop window's field, its Fn button and the bare screen beside it, each button of the mouse
// pressed and let go by xdotool: each reaches the simulated Mac once, whether the window hears it or only the
// display's raw events do; a wheel step (buttons 4–7) is one scroll; the Fn button's click is Fn's alone.
TEST_F(DisplayButtonsOnXTest, EveryButtonOnTheDisplayReachesTheMacOnce) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  const std::string field = centre(window.field()), outside = "100 300";
  const struct {
    std::string at;
    std::string click;
    std::vector<uint32_t> passed;
  } cases[] = {
      {field, "click 1", {type::leftMouseDown, type::leftMouseUp}},
      {field, "click 3", {type::rightMouseDown, type::rightMouseUp}},
      {field, "click 4", {type::scrollWheel}},
      {outside, "click 1", {type::leftMouseDown, type::leftMouseUp}},
      {outside, "click 3", {type::rightMouseDown, type::rightMouseUp}},
      {outside, "click 2", {type::otherMouseDown, type::otherMouseUp}},
      {outside, "click 8", {type::otherMouseDown, type::otherMouseUp}},
      {outside, "click 5", {type::scrollWheel}},
      {outside, "click 7", {type::scrollWheel}},
      // Dragged into the window (which hears only the release), and out of it (it hears all).
      {outside,
       "mousedown 1 sleep 0.1 mousemove " + field + " sleep 0.1 mouseup 1",
       {type::leftMouseDown, type::leftMouseDragged, type::leftMouseUp}},
      {field,
       "mousedown 1 sleep 0.1 mousemove " + outside + " sleep 0.1 mouseup 1",
       {type::leftMouseDown, type::leftMouseDragged, type::leftMouseUp}},
      {centre(window.fnButton()), "click 1", {type::flagsChanged, type::flagsChanged}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.at + " " + test.click);
    const size_t before = mac.keyboard().deliveries().size();
    ASSERT_NO_FATAL_FAILURE(xdotool("mousemove " + test.at + " " + test.click));
    pump(0.4);  // both ways a button can come, read
    EXPECT_EQ(passed(before), test.passed);
  }
  EXPECT_EQ(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);

  // Control held in the window and let go right after a click elsewhere: the click goes first, inside the
  // press, as it was made.
  ASSERT_NO_FATAL_FAILURE(xdotool("windowfocus --sync " + std::to_string(window.winId())));
  pump(0.2);
  const size_t before = mac.keyboard().deliveries().size();
  ASSERT_NO_FATAL_FAILURE(
      xdotool("keydown Control_L sleep 0.2 mousemove " + outside + " click 1 keyup Control_L"));
  pump(0.5);
  EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::flagsChanged, type::leftMouseDown, type::leftMouseUp,
                                                   type::flagsChanged}));
}

// The main thread late (another window's work, a loaded machine) between reading the display's raw button and
// handling the window's own copy of it: the app's clock runs on past any fixed wait meanwhile. The window's
// own click still reaches the simulated Mac once (the Fn button's as Fn alone), a click elsewhere still goes.
TEST_F(DisplayButtonsOnXTest, AClickTheWindowHandlesLateIsStillItsOwn) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  // Installed last, so it sees each of the window's mouse events before the desktop window does.
  struct Stall : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      const bool mouse =
          event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease;
      if (mouse && watched->isWindowType()) sim::runFor(0.5);
      return false;
    }
  } stall;
  qApp->installEventFilter(&stall);
  QWidget other;
  QPlainTextEdit& box = showAnother(other);
  const struct {
    std::string at;
    std::vector<uint32_t> passed;
  } cases[] = {
      {centre(window.fnButton()), {type::flagsChanged, type::flagsChanged}},
      {centre(window.field()), {type::leftMouseDown, type::leftMouseUp}},
      {centre(box), {type::leftMouseDown, type::leftMouseUp}},
      {"100 300", {type::leftMouseDown, type::leftMouseUp}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.at);
    for (int click = 0; click < 3; ++click) {
      const size_t before = mac.keyboard().deliveries().size();
      ASSERT_NO_FATAL_FAILURE(xdotool("mousemove " + test.at + " click 1"));
      pump(0.4);
      EXPECT_EQ(passed(before), test.passed) << "click " << click;
    }
  }
  qApp->removeEventFilter(&stall);
  EXPECT_EQ(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
}

// An alert of the app's up (application-modal, as its alerts run): Qt hears the desktop window's clicks from
// the server but hands its widgets none. Each click on the window, on the alert and elsewhere still reaches
// the simulated Mac once, as the Mac's taps hear every click while another application's alert is up.
TEST_F(DisplayButtonsOnXTest, AClickOnTheWindowUnderAnAlertReachesTheMacOnce) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  QWidget other;
  QPlainTextEdit& box = showAnother(other);
  QMessageBox alert(QMessageBox::Information, QStringLiteral("Tavik"), QStringLiteral("提示"));
  alert.setWindowModality(Qt::ApplicationModal);
  alert.move(100, 400);
  alert.show();
  for (int i = 0; i < 400 && !(alert.windowHandle() && alert.windowHandle()->isExposed()); ++i) pump(0.01);
  pump(0.3);
  const QPoint inAlert = alert.mapToGlobal(QPoint(10, 10));
  for (const std::string& at : {centre(window.field()), centre(box), std::string("100 700"),
                                std::to_string(inAlert.x()) + " " + std::to_string(inAlert.y())}) {
    SCOPED_TRACE(at);
    const size_t before = mac.keyboard().deliveries().size();
    ASSERT_NO_FATAL_FAILURE(xdotool("mousemove " + at + " click 1"));
    pump(0.4);
    EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::leftMouseDown, type::leftMouseUp}));
  }
}

// Two clicks the server stamps with one millisecond (a tool's, or two pointing devices' at once), the first on
// the window's field or on another window of the app's, the second elsewhere: each reaches the simulated Mac once.
TEST_F(DisplayButtonsOnXTest, TwoClicksInOneMillisecondReachTheMacOnceEach) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  QWidget other;
  QPlainTextEdit& box = showAnother(other);
  for (int run = 0; run < 6; ++run) {
    // The desktop window's field, then another window's text box.
    const std::string field = centre(run < 3 ? window.field() : box);
    const size_t before = mac.keyboard().deliveries().size();
    ASSERT_NO_FATAL_FAILURE(
        xdotool("mousemove " + field + " mousedown 1 mouseup 1 mousemove 100 300 mousedown 1 mouseup 1"));
    pump(0.4);
    EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::leftMouseDown, type::leftMouseUp,
                                                     type::leftMouseDown, type::leftMouseUp}))
        << "run " << run;
  }
}

// The toolkit's own drag of a text box's selected text, from the desktop window's field and from another window
// of the app's, let go over the bare screen: the drag ends at the release and hands it back to the window as a
// posted event of no time of its own. Each button still reaches the simulated Mac once.
TEST_F(DisplayButtonsOnXTest, TheDragOfATextBoxsTextReachesTheMacOnce) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  QWidget other;
  QPlainTextEdit* box = &showAnother(other);
  // The drag's icon shown: a drag of the text ran.
  struct Drags : QObject {
    size_t shown = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show &&
          std::strcmp(watched->metaObject()->className(), "QShapedPixmapWindow") == 0)
        ++shown;
      return false;
    }
  } drags;
  qApp->installEventFilter(&drags);
  // The simulated Mac's work runs in the drag's own loop too, as the app's runs in every loop of Qt's.
  QTimer macTurns;
  QObject::connect(&macTurns, &QTimer::timeout, [] { sim::runFor(0.005); });
  macTurns.start(5);
  for (QPlainTextEdit* text : {box, &window.field()}) {
    SCOPED_TRACE(text == box ? "another window" : "the desktop window");
    text->setPlainText(QStringLiteral("drag these words"));
    text->selectAll();
    QTextCursor inside = text->textCursor();
    inside.setPosition(3);
    const QPoint at = text->viewport()->mapToGlobal(text->cursorRect(inside).center());
    const std::string from = std::to_string(at.x()) + " " + std::to_string(at.y());
    const size_t before = mac.keyboard().deliveries().size();
    const size_t dragsBefore = drags.shown;
    // Made at a person's pace while the app runs (the drag's own loop takes the release).
    std::thread person([&] {
      xdotool("mousemove " + from +
              " mousedown 1 sleep 0.1 mousemove_relative 40 0 sleep 0.1 mousemove 100 600 "
              "sleep 0.1 mouseup 1");
    });
    pump(1.2);
    person.join();
    ASSERT_GT(drags.shown, dragsBefore) << "no drag of the text ran";
    std::vector<uint32_t> buttons;
    for (const uint32_t passedType : passed(before))
      if (passedType != type::leftMouseDragged) buttons.push_back(passedType);
    EXPECT_EQ(buttons, (std::vector<uint32_t>{type::leftMouseDown, type::leftMouseUp}));
  }
  qApp->removeEventFilter(&drags);
}

// Each button of the mouse on a text box of another window of the app's (the dashboard's, the card's), pressed
// and let go by a person while the app runs: a right click opens the box's menu (a popup with a loop of its
// own), the next click closes it; a double click; a wheel step; a click while a menu of the desktop window's is
// up (which takes the pointer: the click closes it). Each reaches the simulated Mac once.
TEST_F(DisplayButtonsOnXTest, EveryButtonOnAnotherWindowReachesTheMacOnce) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  QWidget other;
  QPlainTextEdit& box = showAnother(other);
  box.setPlainText(QStringLiteral("some words"));
  QTimer macTurns;  // the simulated Mac's work runs in a popup's own loop too
  QObject::connect(&macTurns, &QTimer::timeout, [] { sim::runFor(0.005); });
  macTurns.start(5);
  const std::string at = centre(box);
  QMenu desktopsMenu(&window);  // a menu of the desktop window's, which takes the pointer while it is up
  desktopsMenu.addAction(QStringLiteral("打开 Tavik"));
  const struct {
    std::string click;
    std::vector<uint32_t> passed;
    bool desktopsMenuUp = false;
  } cases[] = {
      {"click 1", {type::leftMouseDown, type::leftMouseUp}},
      {"click 3", {type::rightMouseDown, type::rightMouseUp}},
      {"click 1", {type::leftMouseDown, type::leftMouseUp}},  // closes the menu
      {"click 4", {type::scrollWheel}},
      {"click 7", {type::scrollWheel}},
      {"click 8", {type::otherMouseDown, type::otherMouseUp}},
      {"click --repeat 2 --delay 80 1",
       {type::leftMouseDown, type::leftMouseUp, type::leftMouseDown, type::leftMouseUp}},
      {"click 3", {type::rightMouseDown, type::rightMouseUp}},
      {"mousemove 100 600 click 1",
       {type::leftMouseDown, type::leftMouseUp}},                   // closes the menu from outside
      {"click 1", {type::leftMouseDown, type::leftMouseUp}, true},  // closes the desktop window's menu
      {"click 3", {type::rightMouseDown, type::rightMouseUp}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.click);
    if (test.desktopsMenuUp) {
      desktopsMenu.popup(window.mapToGlobal(QPoint(10, 10)));
      pump(0.3);
      ASSERT_EQ(QApplication::activePopupWidget(), &desktopsMenu);
    }
    const size_t before = mac.keyboard().deliveries().size();
    std::thread person([&] { xdotool("mousemove " + at + " " + test.click); });
    pump(0.6);
    person.join();
    pump(0.2);
    EXPECT_EQ(passed(before), test.passed);
    if (test.desktopsMenuUp) {
      EXPECT_FALSE(desktopsMenu.isVisible());
    }
  }
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The desktop window made again (its stays-on-top flag follows whether it shares the display) while the
// display's buttons are read: the server may destroy its old window (Qt's connection) before it takes a mark
// made on it just before (the watch's own connection). Here the window is gone when the click elsewhere is
// read. The marks still come back: a click elsewhere afterwards goes on as soon as Qt has caught up, not after
// the longest wait, and the window's own click reaches the Mac once.
TEST_F(DisplayButtonsOnXTest, ClicksGoOnAtOnceAfterTheWindowWasMadeAgain) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    window.hide();
    window.windowHandle()->destroy();
    size_t before = mac.keyboard().deliveries().size();
    ASSERT_NO_FATAL_FAILURE(xdotool("mousemove 100 300 click 1"));
    pump(2.5);  // passed, at the latest after the longest wait
    EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::leftMouseDown, type::leftMouseUp}));
    ASSERT_NO_FATAL_FAILURE(show(window));
    for (const std::string& at : {centre(window.field()), std::string("100 300")}) {
      before = mac.keyboard().deliveries().size();
      ASSERT_NO_FATAL_FAILURE(xdotool("mousemove " + at + " click 1"));
      pump(0.4);
      EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::leftMouseDown, type::leftMouseUp})) << at;
    }
  }
}

// A left-handed mouse (X's pointer mapping swapping 1 and 3): windows hear the mapped button, the display's
// raw events the pressed one. The Mac's own taps hear the mapped one too: the left button pressed is a right
// click wherever it lands, and the window's own reaches the Mac once.
TEST_F(DisplayButtonsOnXTest, ALeftHandedMouseClicksWithTheMappedButtonEverywhere) {
  DesktopWindow window(mac, {});
  ASSERT_NO_FATAL_FAILURE(show(window));
  const std::string xmodmap = "DISPLAY=" + server().display + " xmodmap -e ";
  ASSERT_EQ(std::system((xmodmap + "'pointer = 3 2 1'").c_str()), 0);
  pump(0.3);  // the mapping's notice read
  for (const std::string& at : {centre(window.field()), std::string("100 300")}) {
    SCOPED_TRACE(at);
    const size_t before = mac.keyboard().deliveries().size();
    ASSERT_NO_FATAL_FAILURE(xdotool("mousemove " + at + " click 1"));
    pump(0.4);
    EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::rightMouseDown, type::rightMouseUp}));
  }
  ASSERT_EQ(std::system((xmodmap + "'pointer = default'").c_str()), 0);
  pump(0.3);
  const size_t before = mac.keyboard().deliveries().size();
  ASSERT_NO_FATAL_FAILURE(xdotool("mousemove 100 300 click 1"));
  pump(0.4);
  EXPECT_EQ(passed(before), (std::vector<uint32_t>{type::leftMouseDown, type::leftMouseUp})) << "mapped back";
}

}  // namespace
}  // namespace tavik::shell
