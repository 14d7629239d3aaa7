// The application assembled as main assembles it, on the simulated Mac with the stand-in in-process: launch
// runs every step with the real collaborators and leaves the panels it does not show unmade, the scenario's
// account and permissions decide the gates, and a key pressed on the simulated keyboard reaches the routing
// through the real shortcut detectors.
#include "shell/app_assembly.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>

#include "app/turn_entries.h"
#include "app_world.h"
#include "core/account_session_store.h"
#include "hud/input_listening_badge_window.h"
#include "hud/overlay_window.h"
#include "learning/edit_observer.h"

namespace tavik {
namespace {

class AppAssemblyTest : public testing::AppWorld {
 protected:
  // Records what the routing asks of the turn.
  shell::AppAssemblyOptions recordingTurn() {
    shell::AppAssemblyOptions options;
    options.extend = [this](AppDelegateEnvironment& env, shell::AssembledApp&) { env.turn = turn; };
    return options;
  }
  std::shared_ptr<RoutingOnlyTurnEntries> turn = std::make_shared<RoutingOnlyTurnEntries>();
};

TEST_F(AppAssemblyTest, LaunchesSignedInWithRealCollaboratorsAndLazyPanels) {
  start("editor.json", recordingTurn());
  AppDelegate& delegate = *app->delegate;
  ASSERT_FALSE(delegate.launchSteps().empty());
  EXPECT_EQ(delegate.launchSteps().front(), "appearance");
  EXPECT_EQ(delegate.launchSteps().back(), "prewarm") << "launch ran to its end";
  EXPECT_EQ(delegate.launchSteps().size(), 26u);
  EXPECT_TRUE(delegate.state().isReady);
  EXPECT_TRUE(delegate.typingNudgeMonitorsInstalled());
  EXPECT_TRUE(app->urlHandler != nullptr) << "the sign-in callback has a handler";
  EXPECT_EQ(&delegate.editObservationQueue(), app->editObserver->queue().get())
      << "the edit observer reads the field on the delegate's edit-observation queue, not one of its own";

  // Only the dashboard shows; the other panels are not made (the turn-state snapshot reads them as hidden).
  EXPECT_TRUE(delegate.dashboard().window().isVisible());
  EXPECT_FALSE(delegate.hasQuickAskPanel());
  EXPECT_FALSE(app->hasLearningPanel());
  EXPECT_FALSE(delegate.hasOverlay());
  EXPECT_FALSE(delegate.hasInputBadge());

  // The real detectors are on the simulated keyboard, and the account came from the stand-in.
  EXPECT_FALSE(mac.keyboard().taps().empty());
  EXPECT_FALSE(mac.keyboard().hotKeys().empty());
  auto session = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "writer@tavik.invalid");
  EXPECT_EQ(delegate.dashboard().selectedSection == TavikDashboardSection::account, false);
  EXPECT_EQ(turn->calls(), std::vector<std::string>{"prewarm reason=launch delayMs=50"});

  // The timeline taps Fn at 1.5 s: the detectors hear it and the routing starts a dictation turn.
  sim::runFor(1.4);
  EXPECT_EQ(turn->calls().size(), 1u);
  sim::runFor(1.0);
  EXPECT_TRUE(runner->finished());
  ASSERT_EQ(turn->calls().size(), 2u);
  EXPECT_EQ(turn->calls()[1].rfind("toggle mode=dictation", 0), 0u) << turn->calls()[1];
}

TEST_F(AppAssemblyTest, SignedOutWithoutPermissionsStopsAtTheGates) {
  start("signed_out.json", recordingTurn());
  AppDelegate& delegate = *app->delegate;
  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession());
  EXPECT_EQ(delegate.dashboard().selectedSection, TavikDashboardSection::account);
  EXPECT_FALSE(delegate.state().isReady) << "the permission gate waits for the user";
  EXPECT_TRUE(delegate.gates().permissionGatePanel() != nullptr);
  EXPECT_TRUE(turn->calls().empty()) << "no prewarm before the gate closes";
}

// A closed window keeps no pixels (the dashboard's are 3.3 MB), and when it is shown again it is painted
// whole, exactly as a fresh render of it.
TEST_F(AppAssemblyTest, AClosedWindowGivesUpItsPixelsAndIsPaintedWholeWhenShownAgain) {
  start("editor.json");
  QWidget& window = app->delegate->dashboard().window();
  QApplication::processEvents();
  ASSERT_EQ(window.backingStore()->size(), window.size()) << "painted once shown";

  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.backingStore()->size(), QSize(0, 0));

  app->delegate->dashboard().showDashboard();
  QApplication::processEvents();
  ASSERT_EQ(window.backingStore()->size(), window.size());
  const auto* stored = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
  ASSERT_NE(stored, nullptr);
  const QImage rendered = window.grab().toImage().convertToFormat(stored->format());
  ASSERT_EQ(rendered.size(), stored->size());
  int64_t differing = 0;
  for (int y = 0; y < rendered.height(); ++y)
    for (int x = 0; x < rendered.width(); ++x) differing += rendered.pixel(x, y) != stored->pixel(x, y);
  // A text cursor may blink between the two paints; anything more is a part left unpainted.
  EXPECT_LT(differing, 200) << "of " << rendered.width() * rendered.height() << " pixels";
}

TEST_F(AppAssemblyTest, DestroyingTheAssemblyPutsTheSharedServicesBack) {
  start("editor.json");
  TavikAccountSessionStore* assembled = &TavikAccountSessionStore::shared();
  EXPECT_EQ(assembled, app->root.sessions.get());
  // Held, so that a store made afterwards cannot take its address and pass for it.
  std::shared_ptr<TavikAccountSessionStore> kept = app->root.sessions;
  runner.reset();
  app.reset();
  EXPECT_NE(&TavikAccountSessionStore::shared(), assembled);
}

}  // namespace
}  // namespace tavik
