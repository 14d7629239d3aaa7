// The account's answers on the assembled application, in the order they arrive: a 401 answering a request of
// the launch ends the session as the service asked — the signed-out state, its event and the gates — at
// whatever moment it comes, because no request leaves before the app can hear its answer; and of two
// sign-ins whose answers cross, only the newest acts, on every sign-in path.
#include "e2e/e2e_world.h"

#include <QLabel>

#include <filesystem>
#include <ostream>

#include "app/browser_sign_in.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/files.h"

namespace tavik {
namespace {

// --- A 401 at launch ---

// When the answers to the launch's requests are let in: while the app is put together (before the delegate
// that hears a rejection exists), between the assembly and the launch, as soon as they come, or after the
// launch's deferred steps (a slow network).
enum class Arrival { whileAssembling, beforeLaunch, promptly, late };

struct LaunchCase {
  const char* route;  // the route answering 401; "*" for every one
  Arrival arrival;
  friend void PrintTo(const LaunchCase& c, std::ostream* out) {
    static const char* const arrivals[] = {"WhileAssembling", "BeforeLaunch", "Promptly", "Late"};
    std::string route = c.route == std::string("*") ? "EveryRoute" : c.route;
    std::string name;
    for (char ch : route)
      if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    *out << name << "_" << arrivals[static_cast<int>(c.arrival)];
  }
};

std::vector<LaunchCase> launchCases() {
  std::vector<LaunchCase> cases;
  // The requests a signed-in launch sends: the start-up refresh's terms and history, then the relay's
  // prewarm 0.05 s later.
  for (const char* route :
       {"/api/v1/account/terms", "/api/v1/account/history/items", "/api/v1/voice/live", "*"})
    for (Arrival arrival :
         {Arrival::whileAssembling, Arrival::beforeLaunch, Arrival::promptly, Arrival::late})
      cases.push_back({route, arrival});
  return cases;
}

class LaunchRejectionTest : public testing::E2EWorld, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchRejectionTest, ARejectedSessionEndsSignedOutWithItsEventAndTheGates) {
  const LaunchCase& c = GetParam();
  standin::Fault fault;
  fault.path = c.route;
  fault.status = 401;
  fault.message = "请先登录 Tavik。";
  fault.times = 0;
  service->addFault(fault);
  if (c.arrival == Arrival::late) mac.network().setLatency(1);

  std::vector<std::string> sentUnheard;
  auto letAnswersIn = [&] {
    sim::runFor(1);
    for (const auto& exchange : mac.network().exchanges()) {
      const std::string path = exchange.request.url.path();
      if (!path.starts_with("/standin/")) sentUnheard.push_back(path);  // the world's set-up is not the app's
    }
  };
  shell::AppAssemblyOptions options;
  if (c.arrival == Arrival::whileAssembling)
    options.extend = [&](AppDelegateEnvironment&, shell::AssembledApp&) { letAnswersIn(); };
  start("menu.json", std::move(options),
        c.arrival == Arrival::beforeLaunch ? std::function<void()>(letAnswersIn) : nullptr);
  EXPECT_EQ(sentUnheard, std::vector<std::string>{})
      << "requests left before the app could hear their answers";
  sim::runFor(10);

  if (c.route != std::string("*")) {
    EXPECT_FALSE(mac.network().exchanges(c.route).empty()) << "the launch sent nothing to " << c.route;
  }
  EXPECT_EQ(diagnostics("session_rejected_signed_out").size(), 1u) << recentEvents(40);
  EXPECT_FALSE(app->root.sessions->currentSession());
  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession()) << "the shared store is another one";
  EXPECT_FALSE(platform::files::exists(TavikAccountSessionStore::sessionFilePath()));
  ASSERT_TRUE(delegate().hasDashboard());
  EXPECT_TRUE(delegate().dashboard().window().isVisible());
  EXPECT_EQ(delegate().dashboard().selectedSection, TavikDashboardSection::account);

  // The login gate stops the next dictation: nothing is pasted on an account that is gone.
  mac.keyboard().tap(platform::keycode::function);
  sim::runFor(4);
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(diagnostics("use_blocked_login_required").size(), 1u) << recentEvents(20);
}

INSTANTIATE_TEST_SUITE_P(RoutesAndMoments, LaunchRejectionTest, ::testing::ValuesIn(launchCases()));

// A session ended before any handler was installed is told to the first one installed, once.
class UnheardRejectionTest : public testing::SimMacTest {};

TEST_F(UnheardRejectionTest, TheNextHandlerHearsIt) {
  TavikAccountSessionStore store;
  store.save({"u1", "a@tavik.invalid", "email", "token-1", 1});
  ASSERT_TRUE(store.rejectToken("token-1", "请先登录 Tavik。"));
  std::vector<std::string> heard;
  store.setRejectionHandler([&](const TavikAccountSession& ended, const std::string& message) {
    heard.push_back(ended.email + " " + message);
  });
  sim::runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::string>{"a@tavik.invalid 请先登录 Tavik。"});
  store.setRejectionHandler(
      [&](const TavikAccountSession&, const std::string&) { heard.push_back("again"); });
  sim::runUntilIdle();
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
}  // namespace tavik
