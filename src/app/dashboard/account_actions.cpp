#include "app/dashboard/account_actions.h"

#include "app/browser_sign_in.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/log.h"

namespace tavik {

TavikCloudClient& sharedCloudClient() {
  return TavikCloudClient::shared();
}

namespace {

constexpr const char* kGoogleSignInPath = "/api/auth/google/start";

// `completion`, run only while `ticket` is still the newest sign-in of `sessions` (which outlives it).
template <typename Result>
std::function<void(Result)> ifNewest(TavikAccountSessionStore& sessions, uint64_t ticket, const char* what,
                                     std::function<void(Result)> completion) {
  return [&sessions, ticket, what, completion = std::move(completion)](Result result) {
    if (!sessions.isNewestSignIn(ticket))
      return debugLog(std::string(what) + " answer dropped: a newer sign-in started or ended");
    completion(std::move(result));
  };
}

}  // namespace

void submitEmailAuth(TavikCloudClient& client, TavikAccountSessionStore& sessions,
                     const EmailAuthSubmission& submission,
                     std::function<void(platform::Expected<TavikAccountSession>)> completion) {
  client.authenticateWithEmail(submission.path, submission.email, submission.password, submission.code,
                               ifNewest(sessions, sessions.beginSignIn(), "sign-in", std::move(completion)));
}

void requestEmailVerificationCode(TavikCloudClient& client, TavikAccountSessionStore& sessions,
                                  const std::string& email,
                                  std::function<void(platform::Expected<void>)> completion) {
  client.requestEmailCode(email,
                          ifNewest(sessions, sessions.currentSignInTicket(), "code", std::move(completion)));
}

bool openGoogleSignIn(const TavikCloudClient& client, TavikAccountSessionStore& sessions,
                      const std::function<bool(const std::string&)>& open) {
  // The one-time state value proves to the callback that this application asked for the sign-in; the
  // ticket it is remembered with makes the page's answer one of the sign-ins whose answers may cross. The
  // sign-in begins only once the page opened: a page the browser never showed overtakes nothing in flight.
  // (The callback comes as an event on this thread, so none can arrive before the value is remembered.)
  const std::string state = BrowserSignInStates::freshValue();
  const auto url = client.endpointURL(std::string(kGoogleSignInPath) + "?desktop=1&state=" + state);
  if (!url || !open(url->string())) return false;
  BrowserSignInStates::shared().remember(state, sessions.beginSignIn());
  return true;
}

std::optional<std::string> serviceWebsiteURL(const TavikCloudClient& client) {
  auto url = client.endpointURL("/");
  return url ? std::optional<std::string>(url->string()) : std::nullopt;
}

}  // namespace tavik
