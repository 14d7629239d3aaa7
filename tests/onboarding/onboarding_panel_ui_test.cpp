// The onboarding panel on the offscreen platform with a simulated Mac: every page rendered for the built-in,
// ISO and JIS keyboards (PNG files for people to look at), navigation with the coach, the practice globals
// and the shortcut practice registration across renders, finish, close and teardown, the practice field,
// the coach's input sources and the dashboard's presentation.
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"
#include "onboarding/onboarding_panel.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "onboarding/onboarding_page_views.h"
#include "onboarding_ui_fixture.h"
#include "platform/defaults.h"
#include "platform/files.h"

namespace tavik {
namespace {

using Target = TavikOnboardingPracticeTarget;

// Key event sources that hand synthetic events to whatever the panel installed.
class FakeEventSources : public KeyboardCoachEventSources {
 public:
  struct Tap : KeyboardCoachEventTap {
    void setEnabled(bool value) override { enabled = value; }
    bool enabled = false;
  };
  std::shared_ptr<void> addLocalMonitor(MonitorHandler handler) override {
    local = std::move(handler);
    return std::make_shared<int>(1);
  }
  std::shared_ptr<void> addGlobalMonitor(MonitorHandler handler) override {
    global = std::move(handler);
    return std::make_shared<int>(2);
  }
  void removeMonitor(const std::shared_ptr<void>&) override { ++removedMonitors; }
  std::shared_ptr<KeyboardCoachEventTap> createTap(TapLocation location, TapCallback callback) override {
    locationsAsked.push_back(location);
    if (refused.contains(location)) return nullptr;
    tapCallback = std::move(callback);
    tap = std::make_shared<Tap>();
    return tap;
  }
  void addTapToMainRunLoop(const std::shared_ptr<KeyboardCoachEventTap>&) override { ++sourcesAdded; }
  void removeTapFromMainRunLoop(const std::shared_ptr<KeyboardCoachEventTap>&) override { ++sourcesRemoved; }

  MonitorHandler local, global;
  TapCallback tapCallback;
  std::shared_ptr<Tap> tap;
  std::set<TapLocation> refused;
  std::vector<TapLocation> locationsAsked;
  int removedMonitors = 0, sourcesAdded = 0, sourcesRemoved = 0;
};

class OnboardingPanelTest : public testing::OnboardingUiTest {
 protected:
  OnboardingPanelTest() { setPlainLogPathForTesting(mac.home().path() / "plain.log"); }
  ~OnboardingPanelTest() override {
    deactivateApplication();
    Target::setCurrent(std::nullopt);
    setActivePracticeTextView({});
    setPlainLogPathForTesting({});
  }
  std::unique_ptr<TavikOnboardingPanel> makePanel() {
    auto panel = std::make_unique<TavikOnboardingPanel>(sources);
    activate(*panel);
    return panel;
  }
  std::string plainLog() { return platform::files::readAll(mac.home().path() / "plain.log").valueOr(""); }
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

  std::shared_ptr<FakeEventSources> sources = std::make_shared<FakeEventSources>();
};

TEST_F(OnboardingPanelTest, EveryPageOnEveryKeyboard) {
  struct Keyboard {
    const char* name;
    const char* layoutType;
    size_t keys;
    const char* cardTitle;
  };
  for (const Keyboard& keyboard :
       {Keyboard{"builtin", "ANSI", 78, "MacBook ANSI 键盘"}, Keyboard{"iso", "ISO ", 65, "MacBook ISO 键盘"},
        Keyboard{"jis", "JIS ", 69, "MacBook JIS 键盘"}}) {
    mac.hardware().setKeyboardLayoutType(keyboard.layoutType);
    auto panel = makePanel();
    panel->state().advanceShortcutCoach(ShortcutDemo::tone);  // a demo row selected, its keys flashing
    mac.clock().runFor(0.5);
    for (int page = 0; page < 9; ++page) {
      panel->stepPressed(page);
      mac.clock().runFor(0.2);
      QApplication::processEvents();
      size_t registered = 0;
      for (const auto& [id, views] : panel->keyboardKeyViews) registered += views.size();
      EXPECT_GT(registered, 0u);
      EXPECT_EQ(panel->width(), 980);
      EXPECT_EQ(panel->height(), 600);
      EXPECT_EQ(panel->pageIndicatorLabel->text().toStdString(),
                "第 " + std::to_string(page + 1) + " / 9 页");
      if (page == 0) {
        TavikKeyboardCanvasView* canvas = nullptr;
        for (QWidget* child : panel->rightContainer->findChildren<QWidget*>()) {
          if (auto* found = dynamic_cast<TavikKeyboardCanvasView*>(child)) canvas = found;
        }
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(canvas->keyViews.size(), keyboard.keys);
        auto labels = panel->rightContainer->findChildren<QLabel*>();
        EXPECT_EQ(labels.front()->text().toStdString(), keyboard.cardTitle);
      }
      EXPECT_FALSE(testing::saveOffscreenPng(
                       *panel, std::string("onboarding_") + keyboard.name + "_page" + std::to_string(page))
                       .empty());
    }
  }
}

TEST_F(OnboardingPanelTest, KeyboardCardNamesTheDetectedKeyboard) {
  mac.hardware().setModelIdentifier(std::nullopt);
  mac.hardware().setPowerSourceDescriptions(std::nullopt);
  mac.hardware().setKeyboardLayoutType("????");
  auto panel = makePanel();
  auto labels = panel->rightContainer->findChildren<QLabel*>();
  ASSERT_GE(labels.size(), 2);
  EXPECT_EQ(labels[0]->text().toStdString(), "外接 Mac 通用 键盘");
  mac.hardware().setKeyboardLayoutType("ANSI");
  auto ansi = makePanel();
  labels = ansi->rightContainer->findChildren<QLabel*>();
  EXPECT_TRUE(labels[1]->text().startsWith(QStringLiteral("系统识别：ANSI 布局 · 点击左侧")));
}

TEST_F(OnboardingPanelTest, NextRunsTheCoachOnTheFirstPageThenMovesOn) {
  auto panel = makePanel();
  EXPECT_FALSE(panel->previousButton->isEnabled());
  EXPECT_EQ(panel->nextButton->text().toStdString(), "下一步");
  for (int step = 0; step < 6; ++step) {
    EXPECT_EQ(panel->state().pageIndex, 0);
    EXPECT_TRUE(panel->shortcutDemoRows.at(*shortcutDemoFromRawValue(step))->isCoached);
    panel->nextPressed();
  }
  EXPECT_EQ(panel->state().shortcutCoachNextIndex, 6);
  EXPECT_EQ(panel->nextButton->text().toStdString(), "继续");
  EXPECT_TRUE(panel->shortcutDemoRows.at(ShortcutDemo::quickAsk)->isSelected);
  EXPECT_EQ(defaults().boolean(kShortcutCoachSeenKey), true);
  panel->nextPressed();
  EXPECT_EQ(panel->state().pageIndex, 1);
  EXPECT_EQ(panel->nextButton->text().toStdString(), "跳过 / 下一步");
  // A later panel skips the coach; the last page shows the finish button only.
  auto later = makePanel();
  later->nextPressed();
  EXPECT_EQ(later->state().pageIndex, 1);
  later->stepPressed(8);
  EXPECT_TRUE(later->nextButton->isHidden());
  EXPECT_FALSE(later->finishButton->isHidden());
  later->stepPressed(9);
  later->stepPressed(-1);
  EXPECT_EQ(later->state().pageIndex, 8);
  later->previousPressed();
  EXPECT_EQ(later->state().pageIndex, 7);
}

TEST_F(OnboardingPanelTest, DemoRowClickRunsACoachStepOnALaterTurn) {
  auto panel = makePanel();
  TavikOnboardingShortcutDemoView* row = panel->shortcutDemoRows.at(ShortcutDemo::cipher);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 25), QPointF(200, 25), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(row, &press);
  EXPECT_TRUE(row->isPressed);
  EXPECT_FALSE(panel->state().selectedShortcutDemo.has_value());
  mac.clock().runFor(0.01);
  EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::cipher);
  EXPECT_TRUE(panel->shortcutDemoRows.at(ShortcutDemo::cipher)->isSelected);
  EXPECT_TRUE(panel->shortcutDemoRows.at(ShortcutDemo::editExisting)->isCoached);
  EXPECT_EQ(panel->state().targetKeyboardHighlights, (KeyIdentifierSet{"fn", "shift-left"}));
  // The keycap shows the pressed look at once, the target look 0.13 s later.
  EXPECT_EQ(panel->keyboardKeyViews.at("fn").front()->state, KeyHighlightState::pressed);
  mac.clock().runFor(0.2);
  EXPECT_EQ(panel->keyboardKeyViews.at("fn").front()->state, KeyHighlightState::target);
  EXPECT_EQ(panel->keyboardKeyViews.at("a").front()->alphaValue, 0.86);
  // A detector's hand-off reaches the panel whose shortcuts page is on screen.
  notifyOnboardingShortcutTriggered(TavikShortcutAction::quickAsk);
  mac.clock().runFor(0.01);
  EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::quickAsk);
}

// Who holds the practice target, the practice text view and the shortcut practice registration after each
// step of two panels' lives.
TEST_F(OnboardingPanelTest, PracticeGlobalsAcrossRendersFinishCloseAndTeardown) {
  auto fieldOf = [](TavikOnboardingPanel& panel) { return panel.livePracticeTextView->ownTextAccess(); };
  auto a = makePanel();
  EXPECT_EQ(OnboardingPanelState::shortcutPracticePanel(), a->sharedState());
  EXPECT_FALSE(Target::current().has_value());

  a->stepPressed(3);
  EXPECT_EQ(Target::current()->title, "顺着前文继续写");
  EXPECT_EQ(Target::current()->mode, "续写");
  EXPECT_EQ(activePracticeTextView(), fieldOf(*a));
  EXPECT_EQ(OnboardingPanelState::shortcutPracticePanel(), nullptr);
  auto firstField = fieldOf(*a);
  a->stepPressed(3);  // the same page again: a new field, the globals follow it
  EXPECT_NE(fieldOf(*a), firstField);
  EXPECT_EQ(activePracticeTextView(), fieldOf(*a));

  a->stepPressed(0);
  EXPECT_FALSE(Target::current().has_value());
  EXPECT_EQ(activePracticeTextView(), nullptr);
  EXPECT_EQ(OnboardingPanelState::shortcutPracticePanel(), a->sharedState());

  // A second panel: each clears the registration only when it refers to itself.
  auto b = makePanel();
  EXPECT_EQ(OnboardingPanelState::shortcutPracticePanel(), b->sharedState());
  a->stepPressed(2);
  EXPECT_EQ(OnboardingPanelState::shortcutPracticePanel(), b->sharedState());
  b->stepPressed(4);
  EXPECT_EQ(Target::current()->title, "快速问一个问题");
  EXPECT_EQ(OnboardingPanelState::shortcutPracticePanel(), nullptr);

  // A's own field is alive and the globals refer to B's: A's finish leaves them.
  bool aFinished = false;
  a->onFinish = [&aFinished] { aFinished = true; };
  a->finish();
  EXPECT_TRUE(aFinished);
  EXPECT_EQ(Target::current()->title, "快速问一个问题");
  EXPECT_EQ(activePracticeTextView(), fieldOf(*b));
  EXPECT_TRUE(a->isHidden()) << "a panel that is not a sheet closes itself";

  // Closing without finishing leaves both globals and runs no `onFinish`.
  bool bFinished = false;
  b->onFinish = [&bFinished] { bFinished = true; };
  b->closePanel();
  EXPECT_FALSE(bFinished);
  EXPECT_EQ(Target::current()->title, "快速问一个问题");
  // The teardown clears them without condition, also when they refer to another panel's field.
  a.reset();
  EXPECT_FALSE(Target::current().has_value());
  EXPECT_EQ(activePracticeTextView(), nullptr);
}

TEST_F(OnboardingPanelTest, PracticeFieldFocusEditsAndTheTurnsText) {
  auto panel = makePanel();
  panel->stepPressed(3);
  TavikPlainTextView* field = panel->livePracticeTextView;
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText().toStdString(), "1. 先完成本地回归。\n2. 再验证线上部署。");
  mac.clock().runFor(0.12);
  QApplication::processEvents();
  EXPECT_EQ(field->textCursor().position(), field->toPlainText().size()) << "caret at the end";
  EXPECT_EQ(panel->focusWidget(), field);
  // A dictation turn types into the field and begins on a new line, as the page expects.
  EXPECT_EQ(ownTextViewSnapshot(), "1. 先完成本地回归。\n2. 再验证线上部署。");
  EXPECT_EQ(
      testing::insertReadingFirst("3. 上线前确认官网安装包版本同步。", PreparedTextDelivery::insertAtCursor),
      WriteResult::written);
  EXPECT_EQ(field->toPlainText().toStdString(),
            "1. 先完成本地回归。\n2. 再验证线上部署。\n3. 上线前确认官网安装包版本同步。");
  EXPECT_EQ(panel->nextButton->text().toStdString(), "下一步");

  // A Command-V paste on the last page retitles the hidden next button "完成".
  panel->stepPressed(8);
  EXPECT_EQ(panel->nextButton->text().toStdString(), "跳过 / 下一步");
  platform::Pasteboard::general().clearContents();
  platform::Pasteboard::general().setString("补充");
  QSignalBlocker quiet(panel->livePracticeTextView.data());
  EXPECT_TRUE(panel->livePracticeTextView->performKeyEquivalent({0x100000, "v"}));
  mac.clock().runUntilIdle();
  EXPECT_EQ(panel->nextButton->text().toStdString(), "完成");

  // After the finish a turn no longer reaches the field.
  panel->finish();
  EXPECT_FALSE(Target::current().has_value());
  EXPECT_EQ(testing::insertReadingFirst("词", PreparedTextDelivery::insertAtCursor), std::nullopt);
}

TEST_F(OnboardingPanelTest, EmptySampleTextAndOutsideTheBasicPlane) {
  auto panel = makePanel();
  panel->stepPressed(1);
  mac.clock().runFor(0.12);
  EXPECT_EQ(panel->livePracticeTextView->textCursor().position(), 0);
  panel->livePracticeTextView->setPlainText(QStringLiteral("表情😀"));
  // The page renders again later: the caret goes to the very end of a new field.
  panel->stepPressed(2);
  panel->livePracticeTextView->setPlainText(QStringLiteral("表情😀"));
  mac.clock().runFor(0.12);
  EXPECT_EQ(panel->livePracticeTextView->textCursor().position(), 4);
}

TEST_F(OnboardingPanelTest, InputSourcesAndTheirEvents) {
  sources->refused = {KeyboardCoachEventSources::TapLocation::hid};
  auto panel = makePanel();
  EXPECT_EQ(sources->locationsAsked, (std::vector{KeyboardCoachEventSources::TapLocation::hid,
                                                  KeyboardCoachEventSources::TapLocation::session}));
  ASSERT_TRUE(sources->tap);
  EXPECT_TRUE(sources->tap->enabled);
  EXPECT_EQ(sources->sourcesAdded, 1);
  // A Control press through the local monitor runs the editExisting demo on the shortcuts page.
  platform::AppKitEvent control;
  control.type = platform::eventtype::flagsChanged;
  control.keyCode = 59;
  control.modifierFlags = 0x40000;
  sources->local(control);
  mac.clock().runFor(0.01);
  EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::editExisting);
  // Fn through the tap is withheld while practising.
  platform::KeyboardEvent fn;
  fn.type = platform::eventtype::flagsChanged;
  fn.keyCode = 63;
  fn.flags = 0x800000;
  EXPECT_FALSE(sources->tapCallback(fn.type, fn).has_value());
  // Another application in front: highlight mode, nothing dropped.
  deactivateApplication();
  EXPECT_TRUE(sources->tapCallback(fn.type, fn).has_value());
  activate(*panel);

  panel->finish();
  EXPECT_EQ(sources->removedMonitors, 2);
  EXPECT_EQ(sources->sourcesRemoved, 1);
  EXPECT_EQ(panel->keyboardCoachEventTap, nullptr);
}

// The simulated Mac's keyboard reaches the coach through the platform's tap and monitors.
TEST_F(OnboardingPanelTest, TheMacsKeyboardDrivesThePractice) {
  mac.keyboard().setOwnAppFrontmost(true);
  auto panel = std::make_unique<TavikOnboardingPanel>();
  activate(*panel);
  ASSERT_NE(panel->keyboardCoachEventTap, nullptr);
  // Two Fn taps: the translation demo; every Fn event is withheld from the system while practising.
  for (int i = 0; i < 2; ++i) {
    mac.keyboard().press(63);
    mac.clock().runFor(0.05);
    mac.keyboard().release(63);
    mac.clock().runFor(0.05);
  }
  mac.clock().runFor(1);
  EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::translation);
  EXPECT_EQ(panel->state().shortcutCoachNextIndex, 2);
  // Option and 3: the tone demo.
  mac.keyboard().press(58);
  mac.keyboard().press(20);
  mac.clock().runFor(0.05);
  mac.keyboard().release(20);
  mac.keyboard().release(58);
  mac.clock().runFor(0.5);
  EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::tone);
  // On a practice page the picture lights the page's keys while they are held.
  panel->stepPressed(1);
  mac.keyboard().press(63);
  mac.clock().runFor(0.2);
  EXPECT_TRUE(panel->state().pressedModifierHighlights.contains("fn"));
  mac.keyboard().release(63);
  mac.clock().runFor(0.2);
  EXPECT_FALSE(panel->state().pressedModifierHighlights.contains("fn"));
  panel.reset();
  mac.clock().runUntilIdle();
}

// Every Fn tap on the shortcuts page is a coach step that renders the page again. What a render replaces
// goes (the app's loop delivers the deferred deletes), and what stays keeps its look: the style draws a
// button once per palette and keeps that image, so a step button given a new palette (or style sheet) at
// every render kept nine more images per tap.
TEST_F(OnboardingPanelTest, FnTapsOnTheGuideKeepNoMoreWidgetsOrImages) {
  mac.keyboard().setOwnAppFrontmost(true);
  auto panel = std::make_unique<TavikOnboardingPanel>();
  activate(*panel);
  auto tapFn = [&] {
    mac.keyboard().tap(63);
    mac.clock().runFor(0.6);  // past the double-tap window: one tap, one coach step
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  auto paletteKeys = [&] {
    std::vector<qint64> keys;
    for (QPushButton* button : panel->stepButtons) keys.push_back(button->palette().cacheKey());
    return keys;
  };
  tapFn();
  QPointer<QWidget> column = panel->leftContainer->findChild<QWidget*>();
  const qsizetype widgets = QApplication::allWidgets().size();
  const qsizetype guideObjects = panel->findChildren<QObject*>().size();
  const std::vector<qint64> palettes = paletteKeys();
  for (int tap = 0; tap < 20; ++tap) tapFn();
  EXPECT_TRUE(column.isNull()) << "the taps rendered the page again";
  EXPECT_EQ(panel->state().selectedShortcutDemo, ShortcutDemo::dictation);
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
  EXPECT_EQ(panel->findChildren<QObject*>().size(), guideObjects);
  EXPECT_EQ(paletteKeys(), palettes);
}

TEST_F(OnboardingPanelTest, NoTapAnywhereLeavesTheMonitors) {
  sources->refused = {KeyboardCoachEventSources::TapLocation::hid,
                      KeyboardCoachEventSources::TapLocation::session};
  auto panel = makePanel();
  EXPECT_NE(plainLog().find("keyboard coach event tap failed"), std::string::npos);
  EXPECT_TRUE(panel->keyboardLocalMonitor);
  EXPECT_TRUE(panel->keyboardGlobalMonitor);
}

TEST_F(OnboardingPanelTest, ExitOnTheFirstPageFinishesTheSheet) {
  QWidget window;
  window.resize(1100, 720);
  activate(window);
  auto panel = std::make_unique<TavikOnboardingPanel>(sources);
  int finished = 0, ended = 0;
  panel->beginSheet(
      window, [&finished] { ++finished; }, [&ended] { ++ended; });
  QApplication::processEvents();
  panel->exitButton->click();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(panel->isHidden());
}

TEST_F(OnboardingPanelTest, TheDashboardPresentsThePanelAndMarksTheGuideSeen) {
  TavikAccountSessionStore::shared().clear();
  TavikAccountSession session{"User-7", "Someone@Example.com", "email", "token", 1};
  TavikAccountSessionStore::shared().save(session);
  EXPECT_EQ(onboardingSeenKey(session), "tavik.onboarding.v3.seen.User-7");
  EXPECT_EQ(onboardingSeenKey({"", "Someone@Example.com", "email", "t", 1}),
            "tavik.onboarding.v3.seen.someone@example.com");
  DashboardCollaborators collaborators;
  // The composition root installs the shared data store in the app; this test hands the dashboard its own.
  auto store =
      TavikDataStore::make(TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid")),
                           TavikAccountSessionStore::shared());
  collaborators.dataStore = store.get();
  auto sharedSources = sources;
  collaborators.makeOnboardingPanel = [sharedSources] {
    return std::make_unique<TavikOnboardingPanel>(sharedSources);
  };
  auto dashboard = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
  activate(dashboard->window());
  dashboard->presentOnboarding(true);
  auto* panel = dynamic_cast<TavikOnboardingPanel*>(dashboard->onboardingPanel.get());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  panel->finishPressed();
  mac.clock().runUntilIdle();
  EXPECT_EQ(dashboard->onboardingPanel, nullptr);
  EXPECT_EQ(defaults().boolean(kOnboardingSeenGlobalKey), true);
  EXPECT_EQ(defaults().boolean("tavik.onboarding.v3.seen.User-7"), true);
  dashboard.reset();
  mac.clock().runUntilIdle();
  TavikAccountSessionStore::shared().clear();
}

}  // namespace
}  // namespace tavik
