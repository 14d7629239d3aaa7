#include "app/dashboard/account_actions.h"

#include "app/browser_sign_in.h"
#include "cloud/cloud_client.h"

namespace tavik {

TavikCloudClient& sharedCloudClient() {
  return TavikCloudClient::shared();
}

void submitEmailAuth(TavikCloudClient& client, const EmailAuthSubmission& submission,
                     std::function<void(platform::Expected<TavikAccountSession>)> completion) {
  client.authenticateWithEmail(submission.path, submission.email, submission.password, submission.code,
                               std::move(completion));
}

void requestEmailVerificationCode(TavikCloudClient& client, const std::string& email,
                                  std::function<void(platform::Expected<void>)> completion) {
  client.requestEmailCode(email, std::move(completion));
}

std::optional<std::string> googleSignInURL(const TavikCloudClient& client) {
  // The one-time state value proves to the callback that this application asked for the sign-in.
  auto url =
      client.endpointURL("/api/auth/google/start?desktop=1&state=" + BrowserSignInStates::shared().issue());
  return url ? std::optional<std::string>(url->string()) : std::nullopt;
}

std::optional<std::string> serviceWebsiteURL(const TavikCloudClient& client) {
  auto url = client.endpointURL("/");
  return url ? std::optional<std::string>(url->string()) : std::nullopt;
}

}  // namespace tavik
