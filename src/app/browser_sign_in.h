// The browser sign-in: the one-time state values the application adds to the sign-in page's URL, and the
// handling of the "tavik://auth" callback that the page opens when it is done.
//
// A callback is accepted only when it carries a state value this process issued, unused, no older than 10
// minutes; the value is used up by the attempt. Without that proof any web page could open a callback and
// switch the user to an account of its choosing. A refused callback changes nothing and only writes
// "auth url ignored state=<missing|unknown|expired|used>" to the plain log.
//
// An accepted callback saves the session (replacing any earlier one), starts the data store's sign-in
// hand-over, shows the dashboard, the notice "已登录 Tavik" and prewarms the relay 0.1 s later. The user
// completes it in the browser the moment it arrives, so it is the newest sign-in: an e-mail sign-in still
// waiting for its answer no longer acts (TavikAccountSessionStore::save).
//
// Thread: main thread (the callback arrives as an Apple event); `BrowserSignInStates` from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavik {

class TavikAccountSessionStore;

class BrowserSignInStates {
 public:
  static constexpr double kLifetime = 600;  // 10 minutes

  static BrowserSignInStates& shared();
  // A fresh random state value (64 lower-case hexadecimal digits, 256 random bits), remembered with the time
  // it was issued.
  std::string issue();
  enum class Verdict { accepted, missing, unknown, expired, used };
  // Accepts a value issued here, unused and younger than 10 minutes; any verdict uses the value up.
  Verdict consume(const std::optional<std::string>& state);
  void reset();

 private:
  std::mutex mutex_;
  std::map<std::string, double> issued_;  // value -> issue time
  std::map<std::string, double> used_;
};

const char* verdictText(BrowserSignInStates::Verdict verdict);

struct BrowserSignInHooks {
  std::function<void()> handOverToDataStore;  // TavikDataStore.handleSignIn with no terms
  std::function<void()> showDashboard;
  std::function<void(const std::string& title, const std::string& message)> showNotice;
  std::function<void(double delay, const std::string& reason)> scheduleRelayPrewarm;
};

// `handleAuthCallbackURL`: the URL event's direct object, none when the event carried no string.
void handleAuthCallbackURL(const std::optional<std::string>& url, TavikAccountSessionStore& sessions,
                           const BrowserSignInHooks& hooks,
                           BrowserSignInStates& states = BrowserSignInStates::shared());

}  // namespace tavik
