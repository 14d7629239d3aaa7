// The account section's calls into the cloud client, kept out of the view files: the e-mail sign-in or
// sign-up, the verification code, and the two addresses on the service host the section opens.
//
// Completions arrive on the main queue (the client's callback queue). Main thread. Failures are the
// client's errors, whose message is what the section shows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/dashboard/dashboard_texts.h"
#include "core/account_session.h"
#include "platform/error.h"

namespace tavik {

class TavikCloudClient;

// The process-wide client.
TavikCloudClient& sharedCloudClient();

void submitEmailAuth(TavikCloudClient& client, const EmailAuthSubmission& submission,
                     std::function<void(platform::Expected<TavikAccountSession>)> completion);
void requestEmailVerificationCode(TavikCloudClient& client, const std::string& email,
                                  std::function<void(platform::Expected<void>)> completion);
// "/api/auth/google/start?desktop=1&state=<a fresh one-time state value>" and the root of the service host;
// none when the base URL cannot form them.
std::optional<std::string> googleSignInURL(const TavikCloudClient& client);
std::optional<std::string> serviceWebsiteURL(const TavikCloudClient& client);

}  // namespace tavik
