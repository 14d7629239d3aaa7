// The "tavik://auth" callback: accepted only with a state value this process issued for the sign-in page,
// once, within 10 minutes; the URL checks and the steps of an accepted sign-in.
#include "app/browser_sign_in.h"

#include <functional>
#include <optional>
#include <string>

#include "app_fixture.h"

namespace tavik {
namespace {

class BrowserSignInTest : public testing::AppTest {
 protected:
  BrowserSignInTest() {
    hooks.handOverToDataStore = [this] { steps.push_back("hand-over"); };
    hooks.showDashboard = [this] { steps.push_back("dashboard"); };
    hooks.showNotice = [this](const std::string& title, const std::string& message) {
      steps.push_back(title + "|" + message);
    };
    hooks.scheduleRelayPrewarm = [this](double delay, const std::string& reason) {
      steps.push_back("prewarm " + reason + " " + std::to_string(static_cast<int>(delay * 1000)));
    };
  }
  void handle(const std::string& url) { handleAuthCallbackURL(url, sessions, hooks, states); }
  // The page opened as the dashboard opens it: a state value carrying a new sign-in ticket.
  std::string withState(const std::string& url) {
    return url + "&state=" + states.issue(sessions.beginSignIn());
  }

  BrowserSignInStates states;
  BrowserSignInHooks hooks;
  std::vector<std::string> steps;
};

TEST_F(BrowserSignInTest, AnIssuedStateSignsInOnce) {
  std::string url = withState("TAVIK://AUTH?token=t1&id=u1&email=a%40b.c");
  handle(url);
  auto session = sessions.currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->userID, "u1");
  EXPECT_EQ(session->email, "a@b.c");
  EXPECT_EQ(session->provider, "google");
  EXPECT_EQ(session->token, "t1");
  EXPECT_EQ(steps, (std::vector<std::string>{"hand-over", "dashboard",
                                             "已登录 Tavik|a@b.c 的个人词典已连接。", "prewarm login 100"}));
  EXPECT_TRUE(logged("desktop auth completed provider=google email=a@b.c"));

  // The same callback again (a replay) is refused and changes nothing.
  sessions.save({"u2", "other@b.c", "email", "t2", 1});
  steps.clear();
  handle(url);
  EXPECT_EQ(sessions.currentSession()->userID, "u2");
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(logged("auth url ignored state=used"));
}

// The page's sign-in is overtaken by whatever the user began or ended after opening it.
TEST_F(BrowserSignInTest, ACallbackOvertakenByANewerSignInChangesNothing) {
  const std::function<void()> overtakers[] = {
      [this] { (void)sessions.beginSignIn(); },  // an e-mail sign-in begun since
      [this] {
        sessions.save({"u2", "o@b.c", "email", "t2", 1});
      },                                                                     // one that ended since
      [this] { sessions.clear(); },                                          // a sign-out
      [this] { (void)withState("tavik://auth?token=t&id=u&email=x@y.z"); },  // the page opened again
  };
  for (const auto& overtake : overtakers) {
    sessions.clear();
    const std::string url = withState("tavik://auth?token=t1&id=u1&email=a@b.c");
    overtake();
    auto signedIn = [this] {
      const std::optional<TavikAccountSession> session = sessions.currentSession();
      return session ? session->userID : std::string("(nobody)");
    };
    const std::string before = signedIn();
    steps.clear();
    handle(url);
    EXPECT_EQ(signedIn(), before);
    EXPECT_TRUE(steps.empty());
  }
  EXPECT_TRUE(logged("auth url ignored: a newer sign-in started or ended"));
  // Nothing begun since: it signs in.
  handle(withState("tavik://auth?token=t1&id=u1&email=a@b.c"));
  ASSERT_TRUE(sessions.currentSession());
  EXPECT_EQ(sessions.currentSession()->userID, "u1");
}

TEST_F(BrowserSignInTest, ACallbackWithoutProofOfTheRequestIsIgnored) {
  struct Case {
    std::string url;
    std::string line;
  };
  states.issue(sessions.beginSignIn());
  const Case cases[] = {
      {"tavik://auth?token=t&id=u&email=x@y.z", "auth url ignored state=missing"},
      {"tavik://auth?token=t&id=u&email=x@y.z&state=", "auth url ignored state=missing"},
      {"tavik://auth?token=t&id=u&email=x@y.z&state=0123456789abcdef0123456789abcdef",
       "auth url ignored state=unknown"},
  };
  for (const Case& c : cases) {
    handle(c.url);
    EXPECT_TRUE(logged(c.line)) << c.url;
  }
  std::string late = withState("tavik://auth?token=t&id=u&email=x@y.z");
  sim::runFor(601);
  handle(late);
  EXPECT_TRUE(logged("auth url ignored state=expired"));
  EXPECT_FALSE(sessions.currentSession());
  EXPECT_TRUE(steps.empty());

  std::string inTime = withState("tavik://auth?token=t&id=u&email=x@y.z&provider=email");
  sim::runFor(599);
  handle(inTime);
  ASSERT_TRUE(sessions.currentSession());
  EXPECT_EQ(sessions.currentSession()->provider, "email");
}

TEST_F(BrowserSignInTest, URLChecks) {
  struct Case {
    std::optional<std::string> url;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "ignored url event"},
      {"not a url", "ignored url event"},
      {"tavik://login?token=t&id=u&email=x@y.z", "ignored url event"},
      {"https://auth?token=t&id=u&email=x@y.z", "ignored url event"},
      {"tavik://auth", "auth url missing required fields"},
      {"tavik://auth?token=&id=u&email=x@y.z", "auth url missing required fields"},
      {"tavik://auth?token=t&id=u&email=nobody", "auth url missing required fields"},
      {"tavik://auth?token=t&email=x@y.z", "auth url missing required fields"},
  };
  for (const Case& c : cases) {
    handleAuthCallbackURL(c.url, sessions, hooks, states);
    EXPECT_TRUE(logged(c.line)) << c.url.value_or("(none)");
  }
  EXPECT_FALSE(sessions.currentSession());
  EXPECT_TRUE(steps.empty());

  // A blank token is no token, even beside a state this process issued.
  for (const char* blank : {"%20%20%20", "%09%0A%E3%80%80"}) {
    handle(withState(std::string("tavik://auth?token=") + blank + "&id=u&email=x@y.z"));
    EXPECT_FALSE(sessions.currentSession()) << blank;
  }
  EXPECT_TRUE(steps.empty());

  // Duplicate items: the first counts; an empty provider means Google.
  handle(withState("tavik://auth?token=a&token=b&id=u&email=x@y.z&provider="));
  ASSERT_TRUE(sessions.currentSession());
  EXPECT_EQ(sessions.currentSession()->token, "a");
  EXPECT_EQ(sessions.currentSession()->provider, "google");
}

}  // namespace
}  // namespace tavik
