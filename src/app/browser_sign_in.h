// The browser sign-in: the one-time state values the application adds to the sign-in page's URL, and the
// handling of the "tavik://auth" callback that the page opens when it is done.
//
// A callback is accepted only when it carries a state value this process issued, unused, no older than 10
// minutes; the value is used up by the attempt. Without that proof any web page could open a callback and
// switch the user to an account of its choosing. A refused callback changes nothing and only writes
// "auth url ignored state=<missing|unknown|expired|used>" to the plain log.
//
// A sign-in begins when the page opened: the state value is issued with a new sign-in ticket of the
// session store (TavikAccountSessionStore::beginSignIn) once the browser took the page (a page that did not
// open begins nothing and overtakes no sign-in in flight), so the browser's answer is one of the sign-ins
// whose answers may cross, held to the same rule as the e-mail ones: it acts only while its ticket is the
// newest. An e-mail sign-in begun after the page was opened wins whichever answers first; one begun before
// no longer acts. A callback whose sign-in was overtaken changes nothing and writes "auth url ignored: a
// newer sign-in started or ended" to the plain log.
//
// An accepted callback saves the session (replacing any earlier one; the save makes every sign-in begun
// before it stale), starts the data store's sign-in hand-over, shows the dashboard, the notice "已登录
// Tavik" and prewarms the relay 0.1 s later.
//
// Thread: main thread (the callback arrives as an Apple event); `BrowserSignInStates` from any thread.
#pragma once

#include <cstdint>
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
  // it was issued and the sign-in ticket the page was opened under.
  std::string issue(uint64_t signInTicket);
  // The same in two steps, for a page whose sign-in begins only once it opened: a value no callback can
  // use yet, then `remember` it with the ticket.
  static std::string freshValue();
  void remember(const std::string& value, uint64_t signInTicket);
  enum class Verdict { accepted, missing, unknown, expired, used };
  struct Consumed {
    Verdict verdict = Verdict::missing;
    uint64_t signInTicket = 0;  // the issued value's ticket; 0 unless accepted
  };
  // Accepts a value issued here, unused and younger than 10 minutes; any verdict uses the value up.
  Consumed consume(const std::optional<std::string>& state);
  void reset();

 private:
  struct Issued {
    double time = 0;
    uint64_t signInTicket = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Issued> issued_;
  std::map<std::string, double> used_;  // value -> time used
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
