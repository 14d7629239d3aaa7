// The signed-in account: user identifier, e-mail, sign-in provider, the service's bearer token and when this
// device created the session.
//
// A plain value in the record form of record_json.h, all five keys required; kept in
// "Library/Application Support/Tavik/account-session.json". `TavikDiskAccountSession` is the same record less
// the token, read only to recognise a session file whose token is missing, empty or blank. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

// A sign-in answer whose token is empty or blank is refused with this text: no session is made of it.
inline constexpr const char* kEmptySessionTokenMessage = "账号服务没有返回登录凭证，请重新登录。";

// Whether a token can make a session: one that is empty or only white space (Unicode White_Space, line breaks
// included) is no token, whichever way it arrives (the e-mail sign-in's answer, the browser's callback, the
// session file). Any other token is kept as sent, surrounding blanks included: it is the service's opaque value.
bool isUsableSessionToken(std::string_view token);

struct TavikAccountSession {
  std::string userID;
  std::string email;
  std::string provider;  // "email" or "google" unless the service names another
  std::string token;
  int64_t createdAtMs = 0;

  json::Json toJSON() const;
  static platform::Expected<TavikAccountSession> fromJSON(const json::Json& object);

  bool operator==(const TavikAccountSession&) const = default;
};

// The session a request of work begun under `account` is sent with: `signedIn` while it is that account's (its
// token may be a newer sign-in's), none once the account signed out or another one signed in, so nothing of
// that work goes out under another account's token. No account (the work began signed out): none.
std::optional<TavikAccountSession> sessionOfAccount(const std::optional<TavikAccountSession>& account,
                                                    std::optional<TavikAccountSession> signedIn);

struct TavikDiskAccountSession {
  std::string userID;
  std::string email;
  std::string provider;
  int64_t createdAtMs = 0;

  static platform::Expected<TavikDiskAccountSession> fromJSON(const json::Json& object);
};

}  // namespace tavik
