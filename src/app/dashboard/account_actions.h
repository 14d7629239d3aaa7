// The account section's calls into the cloud client, kept out of the view files: the e-mail sign-in or
// sign-up, the verification code, and the two addresses on the service host the section opens.
//
// Completions arrive on the main queue (the client's callback queue). Main thread. Failures are the
// client's errors, whose message is what the section shows.
//
// Every press sends a request, and the answers may cross: a completion runs only while its request is the
// newest sign-in of `sessions` (TavikAccountSessionStore::beginSignIn), else it is dropped with a line in
// the plain log, so a late answer neither signs in an account the user has moved on from nor overwrites
// what the newer attempt shows. A sign-in or sign-up starts a new attempt; asking for the code starts none
// (the sign-up it serves may be on its way) and is answered only while no sign-in started or ended since.
// Opening the browser's sign-in page starts one too, once it opened (`openGoogleSignIn`; its callback is held to the same
// ticket in `handleAuthCallbackURL`).
// `sessions` outlives the request, as the process-wide store does.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/dashboard/dashboard_texts.h"
#include "core/account_session.h"
#include "platform/error.h"

namespace tavik {

class TavikAccountSessionStore;
class TavikCloudClient;

// The process-wide client.
TavikCloudClient& sharedCloudClient();

void submitEmailAuth(TavikCloudClient& client, TavikAccountSessionStore& sessions,
                     const EmailAuthSubmission& submission,
                     std::function<void(platform::Expected<TavikAccountSession>)> completion);
void requestEmailVerificationCode(TavikCloudClient& client, TavikAccountSessionStore& sessions,
                                  const std::string& email,
                                  std::function<void(platform::Expected<void>)> completion);
// Opens "/api/auth/google/start?desktop=1&state=<a fresh one-time state value>" through `open` (false: the
// page did not open). The sign-in begins (a new ticket of `sessions`, carried by the state value) only once
// the page opened; false, and nothing begun, when the base URL cannot form the address or the page did not
// open.
bool openGoogleSignIn(const TavikCloudClient& client, TavikAccountSessionStore& sessions,
                      const std::function<bool(const std::string&)>& open);
// The root of the service host; none when the base URL cannot form it.
std::optional<std::string> serviceWebsiteURL(const TavikCloudClient& client);

}  // namespace tavik
