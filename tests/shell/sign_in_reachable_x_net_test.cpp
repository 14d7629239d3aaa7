// What lies under the dashboard's sign-in controls on a real X server (an Xvfb of this program's own, no
// window manager) while the app asks for the sign-in: a turn refused for its session tells the person to
// sign in there, with a notice ("请先登录 Tavik", nothing recognised) or the copy card (the words it heard),
// and the login gate does the same for a start without a session. No panel of the app may lie over those
// controls, at any display size the window tests use: each control that the dashboard itself shows is what
// the X server has under its middle, and a click on "使用邮箱登录" from outside (xdotool) opens the e-mail form,
// whose fields and buttons are uncovered in their turn.
//
// The program starts its X server before Qt connects; where none can be started it says so and skips.
#include "e2e/e2e_world.h"
#include "support/x_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/onboarding/onboarding_panel_state.h"
#include "app/ui/app_delegate.h"
#include "core/account_session_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/hud_panel.h"
#include "hud/learning_panel.h"
#include "hud/result_copy_panel.h"
#include "platform/keyboard_event.h"
#include "shell/ui/desktop_window.h"
#include "shell/ui/display_follower.h"
#include "support/render_check.h"

namespace tavik::shell {
namespace {

namespace keycode = platform::keycode;

const testing::Xvfb& programXvfb() {
  static const testing::Xvfb xvfb(2560, 1440);
  return xvfb;
}

// The X server, set up before Qt connects (the world's QApplication comes after it); empty without one.
const std::string& xDisplay() {
  static const std::string display = [] {
    const testing::Xvfb& xvfb = programXvfb();
    if (xvfb.display.empty()) return std::string();
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return xvfb.display;
  }();
  return display;
}

using testing::describe;
using testing::settleUntil;

// What asks for the sign-in: a recognition refused for its session (the notice), a dictation whose text task
// was refused (the copy card with its words, up until closed), or a start without a session (the login gate's
// notice).
enum class Ask { refusedRecognition, refusedTextTask, loginGate };

struct AskCase {
  QSize display;
  Ask ask;
  friend void PrintTo(const AskCase& c, std::ostream* out) {
    static const char* asks[] = {"refusedRecognition", "refusedTextTask", "loginGate"};
    *out << c.display.width() << "x" << c.display.height() << "_" << asks[static_cast<int>(c.ask)];
  }
};

// The app on its own X server, launched at a display size, with what lies under the dashboard's controls.
class XDashboardWorld : public testing::E2EWorld {
 protected:
  static void SetUpTestSuite() { xDisplay(); }
  void SetUp() override {
    if (xDisplay().empty()) GTEST_SKIP() << "no X server: " << programXvfb().failure;
    if (std::system("command -v xrandr >/dev/null") != 0 || std::system("command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "no xrandr or xdotool (scripts/setup installs x11-xserver-utils and xdotool)";
  }
  ~XDashboardWorld() override {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window != desktop.get()) window->hide();
    desktop.reset();
    follower.reset();
  }

  // The display becomes `size`, as a change of resolution makes it.
  void setDisplay(QSize size) {
    static int changes = 0;
    const std::string command = "xrandr --setmonitor signin" + std::to_string(++changes) + " " +
                                std::to_string(size.width()) + "/300x" + std::to_string(size.height()) +
                                "/200+0+0 screen >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(settleUntil([&] {
      QScreen* primary = QGuiApplication::primaryScreen();
      return primary != nullptr && primary->geometry().size() == size;
    })) << "the display did not become "
        << size.width() << "x" << size.height();
  }

  // Launched as main launches it: the display followed, the desktop's window up before the launch.
  void launch(QSize display) {
    setDisplay(display);
    // Not a first launch: the guide (a sheet over the dashboard, which takes the keys) was seen.
    platform::UserDefaults::standard().setBool(kOnboardingSeenGlobalKey, true);
    AppAssemblyOptions options;
    options.terminate = [this] { endProcess(); };
    start("../e2e/failures/one_field_chunked.json", std::move(options), [&] {
      follower = std::make_unique<DisplayFollower>(mac);
      desktop = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
      desktop->show();
    });
    sim::runFor(1);
    settleUntil(nullptr, 0.3);
  }

  TavikDashboardWindowController& dashboard() { return delegate().dashboard(); }

  // The panel asking for the sign-in, once it and the dashboard's account section are up.
  HudPanel* askingPanel() {
    TavikLearningPanel& notice = app->learningPanel();
    const bool dashboardUp = delegate().hasDashboard() && dashboard().window().isVisible() &&
                             dashboard().selectedSection.rawValue() == "账号";
    if (!dashboardUp) return nullptr;
    if (notice.isVisible() && notice.titleLabel.text == "请先登录 Tavik") return &notice;
    ResultCopyPanel& card = delegate().resultPanel();
    if (card.isVisible() && card.titleLabel.text == "请先登录 Tavik") return &card;
    return nullptr;
  }

  // Plays the case's ask, stopping virtual time the moment the panel is up (a notice goes after 2.4 s).
  HudPanel* ask(Ask what) {
    using A = ScenarioStep::Action;
    if (what == Ask::loginGate) {
      dashboard().logoutAccountPressed();
      sim::runFor(1);
    } else {
      standin::Fault fault;
      fault.path = what == Ask::refusedRecognition ? cloud_path::voiceChunk : cloud_path::textProcess;
      fault.status = 401;
      fault.times = 0;
      service->addFault(fault);
      standin::Transcript spoken;
      spoken.text = "请把周报发给我";
      spoken.charactersPerSecond = 40;
      service->queueTranscript(spoken);
    }
    // The person works on the Mac the desktop's window stands for, its keyboard theirs.
    QApplication::setActiveWindow(desktop.get());
    settleUntil([&] { return QApplication::activeWindow() == desktop.get(); }, 2);
    keys = ScenarioRunner::start(mac.keyboard(),
                                 {{0, A::tap, keycode::function}, {3, A::tap, keycode::function}});
    HudPanel* panel = nullptr;
    for (int i = 0; i < 1200 && panel == nullptr; ++i) {
      sim::runFor(0.05);
      QApplication::processEvents();
      panel = askingPanel();
    }
    // Its fade-in run, then what the window system makes of the windows shown, with virtual time held.
    sim::runFor(0.3);
    settleUntil(nullptr, 0.5);
    return panel;
  }

  // The sign-in controls the dashboard shows itself (their middle not cut by its own window or the display)
  // that are not what the X server has under their middle, each with what covers it.
  std::vector<std::string> coveredSignInControls() {
    std::vector<std::string> covered;
    const QRect display = QGuiApplication::primaryScreen()->geometry();
    QWidget* card = dashboard().accountCard;
    if (card == nullptr) return {"no account card"};
    for (QWidget* control : card->findChildren<QWidget*>()) {
      const bool used =
          qobject_cast<QAbstractButton*>(control) != nullptr || qobject_cast<QLineEdit*>(control) != nullptr;
      if (!used || !control->isVisible()) continue;
      const QPoint middle = control->rect().center();
      if (!control->visibleRegion().contains(middle)) continue;
      const QPoint global = control->mapToGlobal(middle);
      if (!display.contains(global)) continue;
      QWidget* hit = QApplication::widgetAt(global);
      if (hit == control || (hit != nullptr && control->isAncestorOf(hit))) continue;
      // The desktop's window (the Mac's keyboard) is kept above every window: not this rule's.
      if (hit != nullptr && hit->window() == desktop.get()) continue;
      covered.push_back(std::string(control->metaObject()->className()) + " \"" +
                        control->property("text").toString().toStdString() + "\" at " +
                        describe(QRect(control->mapToGlobal(QPoint(0, 0)), control->size())) + " under " +
                        (hit == nullptr ? std::string("nothing")
                                        : std::string(hit->window()->metaObject()->className()) + " at " +
                                              describe(hit->window()->frameGeometry())));
    }
    return covered;
  }

  // A person's click on the control titled `title` (xdotool, from outside), run until `done`. Nothing when
  // the dashboard does not show its middle (its contents cut on a display smaller than it): false.
  bool clickTitled(const QString& title, const std::function<bool()>& done) {
    for (QAbstractButton* button : dashboard().accountCard->findChildren<QAbstractButton*>()) {
      if (!button->text().contains(title)) continue;
      const QPoint middle = button->mapToGlobal(button->rect().center());
      if (!button->visibleRegion().contains(button->rect().center()) ||
          !QGuiApplication::primaryScreen()->geometry().contains(middle))
        return false;
      return testing::clickOnX(middle.x(), middle.y()) && testing::settleClicks(done);
    }
    return false;
  }

  std::unique_ptr<DisplayFollower> follower;
  std::unique_ptr<DesktopWindow> desktop;
  std::shared_ptr<ScenarioRunner> keys;
};

class SignInReachableTest : public XDashboardWorld, public ::testing::WithParamInterface<AskCase> {};

TEST_P(SignInReachableTest, NoPanelCoversTheSignInControls) {
  const AskCase c = GetParam();
  launch(c.display);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession());
  HudPanel* panel = ask(c.ask);
  ASSERT_NE(panel, nullptr) << recentEvents(30);
  const QRect display = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(display.contains(panel->frameGeometry())) << describe(panel->frameGeometry());
  // It is seen: the X server has it under its own middle.
  QWidget* seen = QApplication::widgetAt(panel->frameGeometry().center());
  EXPECT_EQ(seen != nullptr ? seen->window() : nullptr, panel) << describe(panel->frameGeometry());
  if (std::getenv("TAVIK_SIGN_IN_SHOTS") != nullptr) {
    std::ostringstream name;
    PrintTo(c, &name);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString("%1/%2.png").arg(std::getenv("TAVIK_SIGN_IN_SHOTS")).arg(QString::fromStdString(name.str())));
  }
  EXPECT_EQ(coveredSignInControls(), std::vector<std::string>{})
      << "the panel at " << describe(panel->frameGeometry());

  // The person follows it: the e-mail form opens where the card was, the panel still up, and its fields and
  // buttons are uncovered too. Where the dashboard's contents are cut short of the button (640 × 480), the
  // form is opened as the click would.
  const auto formOpen = [&] { return dashboard().accountViewMode == TavikAccountViewMode::emailLogin; };
  if (!clickTitled(QStringLiteral("使用邮箱登录"), formOpen)) {
    ASSERT_LT(c.display.width(), 800) << "the click did not open the e-mail form";
    dashboard().showEmailLoginAccount();
  }
  ASSERT_TRUE(settleUntil(formOpen));
  settleUntil(nullptr, 0.5);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(coveredSignInControls(), std::vector<std::string>{})
      << "the panel at " << describe(panel->frameGeometry());
}

// The person moves the dashboard (from outside, as a window manager or a drag does) so that its sign-in
// controls come under the panel asking for them, then makes it smaller: the panel keeps clear of them each time.
class DashboardMovedTest : public SignInReachableTest {};

TEST_P(DashboardMovedTest, ThePanelKeepsClearOfTheControls) {
  const AskCase c = GetParam();
  launch(c.display);
  HudPanel* panel = ask(c.ask);
  ASSERT_NE(panel, nullptr) << recentEvents(30);
  QWidget& window = dashboard().window();
  const std::optional<platform::Rect> controls = dashboard().signInControlsFrame();
  ASSERT_TRUE(controls);
  // The controls' middle, in X's coordinates (the HUD's are flipped), put on the panel's middle.
  const QRect display = QGuiApplication::primaryScreen()->geometry();
  const QPoint controlsMiddle(static_cast<int>(controls->midX()),
                              display.height() - static_cast<int>(controls->midY()));
  const QPoint to = window.pos() + (panel->frameGeometry().center() - controlsMiddle);
  const std::string move = "xdotool windowmove --sync " + std::to_string(window.winId()) + " " +
                           std::to_string(to.x()) + " " + std::to_string(to.y()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(move.c_str()), 0) << move;
  ASSERT_TRUE(settleUntil([&] { return window.pos() == to; })) << describe(window.frameGeometry());
  settleUntil(nullptr, 0.5);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(display.contains(panel->frameGeometry())) << describe(panel->frameGeometry());
  EXPECT_EQ(coveredSignInControls(), std::vector<std::string>{})
      << "the panel at " << describe(panel->frameGeometry()) << ", the dashboard at "
      << describe(window.frameGeometry());

  const QSize smaller(window.width() * 3 / 4, window.height() * 3 / 4);
  const std::string resize = "xdotool windowsize --sync " + std::to_string(window.winId()) + " " +
                             std::to_string(smaller.width()) + " " + std::to_string(smaller.height()) +
                             " >/dev/null 2>&1";
  ASSERT_EQ(std::system(resize.c_str()), 0) << resize;
  settleUntil([&] { return window.size() == smaller; });
  settleUntil(nullptr, 0.5);
  EXPECT_EQ(coveredSignInControls(), std::vector<std::string>{})
      << "the panel at " << describe(panel->frameGeometry()) << ", the dashboard at "
      << describe(window.frameGeometry());
}

std::vector<AskCase> movedCases() {
  return {{QSize(1440, 900), Ask::refusedTextTask},
          {QSize(800, 600), Ask::refusedTextTask},
          {QSize(1440, 900), Ask::refusedRecognition},
          {QSize(800, 600), Ask::loginGate}};
}

INSTANTIATE_TEST_SUITE_P(MovedAndResized, DashboardMovedTest, ::testing::ValuesIn(movedCases()));

std::vector<AskCase> askCases() {
  std::vector<AskCase> cases;
  for (QSize display : {QSize(1440, 900), QSize(1280, 800), QSize(1024, 768), QSize(1280, 960),
                        QSize(800, 600), QSize(640, 480), QSize(2560, 1440)})
    for (Ask ask : {Ask::refusedRecognition, Ask::refusedTextTask}) cases.push_back({display, ask});
  cases.push_back({QSize(1440, 900), Ask::loginGate});
  cases.push_back({QSize(800, 600), Ask::loginGate});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryDisplay, SignInReachableTest, ::testing::ValuesIn(askCases()));

// Every panel that can be on screen at once with another: the copy card with words (复制), the copy card with
// none ("没有识别到文字"), the notice asking for the sign-in, Quick Ask's answer panel (追问, 复制); shown one
// after the other, over the dashboard's account section signed out (its sign-in buttons) or signed in (退出登录
// among its buttons). No panel covers another's controls (a panel's are all of it, its title included), nor
// the dashboard's; each lies on the display. Was: the copy card left open and the notice both moved clear of
// the sign-in buttons onto each other, and the "没有识别到文字" card could stand over 退出登录.
enum class Panel { copyCard, noTextCard, signInNotice, quickAsk };

struct PanelsCase {
  QSize display;
  Panel first, second;
  bool signedIn;
  std::optional<Panel> third = std::nullopt;  // all three at once
  friend void PrintTo(const PanelsCase& c, std::ostream* out) {
    static const char* panels[] = {"copyCard", "noTextCard", "signInNotice", "quickAsk"};
    *out << c.display.width() << "x" << c.display.height() << "_" << panels[static_cast<int>(c.first)]
         << "_then_" << panels[static_cast<int>(c.second)];
    if (c.third) *out << "_then_" << panels[static_cast<int>(*c.third)];
    *out << (c.signedIn ? "_signedIn" : "_signedOut");
  }
};

class PanelsApartTest : public XDashboardWorld, public ::testing::WithParamInterface<PanelsCase> {
 protected:
  HudPanel& show(Panel panel) {
    switch (panel) {
      case Panel::copyCard:
        delegate().showResultCopyPanel("请把周报发给我", "识别未完成",
                                       "网络中断，这段文字没有确认，未自动输入；可以复制使用。", true);
        return delegate().resultPanel();
      case Panel::noTextCard:
        delegate().showResultCopyPanel("", "没有识别到文字", "这次没有拿到可用文本，请重新说一遍。", false);
        return delegate().resultPanel();
      case Panel::signInNotice:
        delegate().showNotice("请先登录 Tavik",
                              "这次没有识别，录音已保存在历史记录里，登录后可以在历史记录里找到。",
                              std::nullopt);
        return app->learningPanel();
      case Panel::quickAsk:
        delegate().showQuickAskAnswer(
            "今天开会吗", "关于「今天开会吗」：这是替身服务的回答。", {}, [] {}, std::nullopt);
        return delegate().quickAskPanel();
    }
    return delegate().resultPanel();
  }
};

TEST_P(PanelsApartTest, NoPanelCoversAnothersControls) {
  const PanelsCase c = GetParam();
  launch(c.display);
  if (!c.signedIn) dashboard().logoutAccountPressed();
  dashboard().showDashboard();
  dashboard().selectSection(TavikDashboardSection::account);
  ASSERT_TRUE(settleUntil([&] { return dashboard().signInControlsFrame().has_value(); }))
      << "the account section's controls on screen";
  HudPanel& first = show(c.first);
  sim::runFor(0.3);
  settleUntil(nullptr, 0.3);
  HudPanel& second = show(c.second);
  sim::runFor(0.3);
  settleUntil(nullptr, 0.5);
  std::vector<HudPanel*> shown = {&first, &second};
  if (c.third) {
    shown.push_back(&show(*c.third));
    sim::runFor(0.3);
    settleUntil(nullptr, 0.5);
  }
  std::string frames;
  for (HudPanel* panel : shown) {
    ASSERT_TRUE(panel->isVisible());
    frames += " " + describe(panel->frameGeometry());
  }
  const QRect display = QGuiApplication::primaryScreen()->geometry();
  for (HudPanel* panel : shown) {
    EXPECT_TRUE(display.contains(panel->frameGeometry())) << describe(panel->frameGeometry());
    QWidget* seen = QApplication::widgetAt(panel->frameGeometry().center());
    EXPECT_EQ(seen != nullptr ? seen->window() : nullptr, panel) << describe(panel->frameGeometry());
    for (HudPanel* other : shown)
      EXPECT_TRUE(other == panel || !panel->frameGeometry().intersects(other->frameGeometry())) << frames;
  }
  EXPECT_EQ(coveredSignInControls(), std::vector<std::string>{}) << "the panels at" << frames;
}

std::vector<PanelsCase> panelsCases() {
  // The copy card shows one thing at a time (words, or none): its two forms never stand together.
  auto samePanel = [](Panel a, Panel b) {
    const bool cardA = a == Panel::copyCard || a == Panel::noTextCard;
    const bool cardB = b == Panel::copyCard || b == Panel::noTextCard;
    return a == b || (cardA && cardB);
  };
  std::vector<PanelsCase> cases;
  const Panel all[] = {Panel::copyCard, Panel::noTextCard, Panel::signInNotice, Panel::quickAsk};
  // Quick Ask's panel (560 × 380) beside a card and the dashboard's controls has room only on a large display:
  // on a smaller one no place is clear of them all, and it covers the least it can.
  for (QSize display : {QSize(1440, 900), QSize(1024, 768), QSize(800, 600)})
    for (Panel first : all)
      for (Panel second : all)
        if (!samePanel(first, second) &&
            (display.width() >= 1440 || (first != Panel::quickAsk && second != Panel::quickAsk)))
          for (bool signedIn : {false, true}) cases.push_back({display, first, second, signedIn});
  // The three that can stand together, in each order, where Quick Ask's panel has room beside the others.
  for (const auto& [a, b, q] : {std::tuple{Panel::copyCard, Panel::signInNotice, Panel::quickAsk},
                                std::tuple{Panel::signInNotice, Panel::copyCard, Panel::quickAsk},
                                std::tuple{Panel::quickAsk, Panel::noTextCard, Panel::signInNotice},
                                std::tuple{Panel::signInNotice, Panel::quickAsk, Panel::copyCard}})
    for (bool signedIn : {false, true}) cases.push_back({QSize(1440, 900), a, b, signedIn, q});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PairsEveryDisplay, PanelsApartTest, ::testing::ValuesIn(panelsCases()));

}  // namespace
}  // namespace tavik::shell
