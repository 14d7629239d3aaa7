// The account's answers on the assembled application, in the order they arrive: a 401 answering a request of
// the launch ends the session as the service asked — the signed-out state, its event and the gates — at
// whatever moment it comes, because no request leaves before the app can hear its answer; and of two
// sign-ins whose answers cross, only the newest acts, on every sign-in path.
#include "e2e/e2e_world.h"

#include <QLabel>

#include <filesystem>
#include <map>
#include <ostream>

#include "app/browser_sign_in.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/net/url.h"
#include "platform/sim/workspace.h"
#include "shell/app_deliveries.h"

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

// --- A browser sign-in handed over before launch ---

// Another start on this home hands over the browser's sign-in while this one is still being put together:
// its listener is up before the launch registers for URLs. The URL waits for the launch and then signs in,
// on a signed-out home and on one signed in to another account.
struct URLBeforeLaunchCase {
  const char* name;
  const char* scenario;
  friend void PrintTo(const URLBeforeLaunchCase& c, std::ostream* out) { *out << c.name; }
};

class URLBeforeLaunchTest : public testing::E2EWorld,
                            public ::testing::WithParamInterface<URLBeforeLaunchCase> {};

TEST_P(URLBeforeLaunchTest, TheBrowsersSignInActsOnceLaunched) {
  const std::string email = "browser@tavik.invalid";
  const json::Json account = service->createAccount(email, "password123");
  start(GetParam().scenario, {}, [&] {
    // The page was opened from this instance (its state value and sign-in ticket are this store's).
    const std::string url = "tavik://auth?token=" + account["token"].get<std::string>() +
                            "&id=" + account["id"].get<std::string>() + "&email=" + email + "&state=" +
                            BrowserSignInStates::shared().issue(app->root.sessions->beginSignIn());
    shell::handleInstanceMessage(*app, shell::kOpenURLMessage + url);
  });
  sim::runFor(2);

  const std::optional<TavikAccountSession> session = app->root.sessions->currentSession();
  ASSERT_TRUE(session) << "the sign-in was lost";
  EXPECT_EQ(session->email, email);
  EXPECT_EQ(delegate().dashboard().accountStatusLabel->text().toStdString(),
            "已登录 " + email + "。你的词典、历史和反馈会按这个账号独立保存。");
}

INSTANTIATE_TEST_SUITE_P(Homes, URLBeforeLaunchTest,
                         ::testing::Values(URLBeforeLaunchCase{"SignedOut", "signed_out.json"},
                                           URLBeforeLaunchCase{"SignedInToAnother", "menu.json"}));

// --- Two sign-ins whose answers cross ---

enum class SignInPath { login, registration, code, browser };

struct SignInStep {
  SignInPath path;
  const char* email;
  // How long the service takes to answer; for the browser, how long after the page opened its callback
  // comes (none: at once).
  double answerDelay = 0;
  bool pageFails = false;  // the browser: no application took the sign-in page, so no callback comes
};

struct CrossingCase {
  const char* name;
  SignInStep first;
  SignInStep second;  // started 0.5 s after the first
  const char* signedInAs = "second@tavik.invalid";
  size_t profiles = 1;  // accounts whose terms and history came to this machine (one profile folder each)
  friend void PrintTo(const CrossingCase& c, std::ostream* out) { *out << c.name; }
};

constexpr SignInStep kFirstLogin{SignInPath::login, "first@tavik.invalid", 3};  // answered late
constexpr SignInStep kSecondLogin{SignInPath::login, "second@tavik.invalid"};

const CrossingCase kCrossingCases[] = {
    {"LoginsAnsweredInReverse", kFirstLogin, kSecondLogin},
    {"LoginsAnsweredInOrder",
     {SignInPath::login, "first@tavik.invalid", 1},
     {SignInPath::login, "second@tavik.invalid", 2}},
    {"RegistrationAnsweredLate", {SignInPath::registration, "first@tavik.invalid", 3}, kSecondLogin},
    {"LoginAnsweredAfterARegistration", kFirstLogin, {SignInPath::registration, "second@tavik.invalid"}},
    {"LoginAnsweredAfterTheBrowser", kFirstLogin, {SignInPath::browser, "second@tavik.invalid"}},
    // The browser's sign-in is done before the second starts: both accounts were signed in in turn.
    {.name = "BrowserThenASlowLogin",
     .first = {SignInPath::browser, "first@tavik.invalid"},
     .second = {SignInPath::login, "second@tavik.invalid", 2},
     .profiles = 2},
    // The browser's sign-in begins when its page opens: a sign-in begun after it wins whichever answers
    // first, and one begun before it no longer acts.
    {"BrowserAnsweredAfterANewerLogin", {SignInPath::browser, "first@tavik.invalid", 3}, kSecondLogin},
    {"BrowserAnsweredBeforeANewerLogin",
     {SignInPath::browser, "first@tavik.invalid", 1},
     {SignInPath::login, "second@tavik.invalid", 2}},
    {"LoginAnsweredBeforeANewerBrowser",
     {SignInPath::login, "first@tavik.invalid", 1},
     {SignInPath::browser, "second@tavik.invalid", 2}},
    {"BrowserAnsweredAfterANewerBrowser",
     {SignInPath::browser, "first@tavik.invalid", 3},
     {SignInPath::browser, "second@tavik.invalid", 1}},
    // A page that did not open began no sign-in: the login sent before it still signs in.
    {.name = "LoginAnsweredAfterABrowserPageThatDidNotOpen",
     .first = kFirstLogin,
     .second = {SignInPath::browser, "second@tavik.invalid", 0, true},
     .signedInAs = "first@tavik.invalid"},
    {"RefusedLoginAnsweredLate", {SignInPath::login, "unknown@tavik.invalid", 3}, kSecondLogin},
    {"CodeAnsweredAfterALogin", {SignInPath::code, "first@tavik.invalid", 3}, kSecondLogin},
    {"CodeAnsweredAfterTheBrowser",
     {SignInPath::code, "first@tavik.invalid", 3},
     {SignInPath::browser, "second@tavik.invalid"}},
    // Asking for a code again starts no sign-in: the sign-up sent before it still signs in, and the code's
    // answer after a sign-in no longer shows.
    {.name = "RegistrationAnsweredAfterACodeRequest",
     .first = {SignInPath::registration, "second@tavik.invalid", 3},
     .second = {SignInPath::code, "second@tavik.invalid"}},
    {.name = "CodeAnsweredAfterTheLoginBeforeIt",
     .first = {SignInPath::login, "first@tavik.invalid", 1},
     .second = {SignInPath::code, "second@tavik.invalid", 2},
     .signedInAs = "first@tavik.invalid"},
};

class CrossingSignInsTest : public testing::E2EWorld, public ::testing::WithParamInterface<CrossingCase> {
 protected:
  static constexpr const char* kPassword = "password123";

  TavikDashboardWindowController& dashboard() { return delegate().dashboard(); }
  void fill(const std::string& email, const std::string& code = "") {
    dashboard().accountEmailField->setText(QString::fromStdString(email));
    dashboard().accountPasswordField->setText(kPassword);
    dashboard().accountCodeField->setText(QString::fromStdString(code));
  }
  // What each path needs before it starts: an account for a sign-in, a mailed code for a sign-up.
  void prepare(const SignInStep& step) {
    if (step.path == SignInPath::login && std::string(step.email) != "unknown@tavik.invalid")
      accounts[step.email] = service->createAccount(step.email, kPassword);
    if (step.path == SignInPath::browser)
      accounts[step.email] = service->createAccount(step.email, kPassword);
    if (step.path == SignInPath::registration) {
      fill(step.email);
      dashboard().sendAccountVerificationCode();
      sim::runFor(1);
      codes[step.email] = service->lastCode(step.email).value_or("");
    }
  }
  void begin(const SignInStep& step) {
    static const std::map<SignInPath, const char*> paths = {
        {SignInPath::login, "/api/auth/email/login"},
        {SignInPath::registration, "/api/auth/email/register"},
        {SignInPath::code, "/api/auth/email/code"}};
    if (step.answerDelay > 0 && step.path != SignInPath::browser) {
      standin::Fault slow;
      slow.path = paths.at(step.path);
      slow.delaySeconds = step.answerDelay;
      service->addFault(slow);
    }
    switch (step.path) {
      case SignInPath::login:
        fill(step.email);
        dashboard().accountActionPressed(std::string("signin"));
        break;
      case SignInPath::registration:
        fill(step.email, codes[step.email]);
        dashboard().accountActionPressed(std::string("signup"));
        break;
      case SignInPath::code:
        fill(step.email);
        dashboard().sendAccountVerificationCode();
        break;
      case SignInPath::browser: {
        // The user opens the sign-in page from the account section; the page calls back with its state.
        const size_t opened = mac.workspace().openedURLs().size();
        mac.workspace().setOpenFails(step.pageFails);
        dashboard().openGoogleSignIn();
        mac.workspace().setOpenFails(false);
        const std::vector<sim::OpenedURL> urls = mac.workspace().openedURLs();
        ASSERT_EQ(urls.size(), opened + 1) << "the sign-in page was not asked for";
        ASSERT_EQ(urls.back().opened, !step.pageFails);
        if (step.pageFails) break;
        const std::optional<platform::URL> page = platform::URL::parse(urls.back().url);
        ASSERT_TRUE(page);
        std::string state;
        for (const auto& item : page->queryItems())
          if (item.name == "state") state = item.value.value_or("");
        const json::Json& account = accounts[step.email];
        const std::string callback = "tavik://auth?token=" + account["token"].get<std::string>() +
                                     "&id=" + account["id"].get<std::string>() + "&email=" + step.email +
                                     "&state=" + state;
        ASSERT_TRUE(app->urlHandler);
        platform::DispatchQueue::main().asyncAfter(
            step.answerDelay, [handler = app->urlHandler, callback] { handler(callback); });
        break;
      }
    }
  }
  // The profile folders of accounts on this machine.
  static std::vector<std::string> accountFolders() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(TavikDataStore::supportDirectory() / "users", error))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::map<std::string, json::Json> accounts;
  std::map<std::string, std::string> codes;
};

TEST_P(CrossingSignInsTest, OnlyTheNewestSignInsAnswerActs) {
  const CrossingCase& c = GetParam();
  start("signed_out.json");
  sim::runFor(1);
  prepare(c.first);
  prepare(c.second);
  begin(c.first);
  sim::runFor(0.5);
  begin(c.second);
  sim::runFor(8);

  const std::optional<TavikAccountSession> session = app->root.sessions->currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, c.signedInAs);
  EXPECT_EQ(dashboard().accountStatusLabel->text().toStdString(),
            "已登录 " + std::string(c.signedInAs) + "。你的词典、历史和反馈会按这个账号独立保存。");
  // The account's terms and history were fetched into its own profile, and none of an answer dropped.
  const std::vector<std::string> folders = accountFolders();
  EXPECT_EQ(folders.size(), c.profiles);
  EXPECT_NE(std::find(folders.begin(), folders.end(), TavikDataStore::userDirectoryName(session->userID)),
            folders.end());
}

INSTANTIATE_TEST_SUITE_P(Paths, CrossingSignInsTest, ::testing::ValuesIn(kCrossingCases));

}  // namespace
}  // namespace tavik
