#include "core/account_session.h"

#include "base/text.h"
#include "core/record_json.h"

namespace tavik {

std::optional<TavikAccountSession> sessionOfAccount(const std::optional<TavikAccountSession>& account,
                                                    std::optional<TavikAccountSession> signedIn) {
  if (!account || !signedIn || signedIn->userID != account->userID) return std::nullopt;
  return signedIn;
}

bool isUsableSessionToken(std::string_view token) {
  return !text::trim(token).empty();
}

json::Json TavikAccountSession::toJSON() const {
  return json::Json{
      {"userID", userID},           {"email", email}, {"provider", provider}, {"token", token},
      {"createdAtMs", createdAtMs},
  };
}

platform::Expected<TavikAccountSession> TavikAccountSession::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikAccountSession session;
  session.userID = read.text("userID");
  session.email = read.text("email");
  session.provider = read.text("provider");
  session.token = read.text("token");
  session.createdAtMs = read.integer("createdAtMs");
  return read.finish(std::move(session));
}

platform::Expected<TavikDiskAccountSession> TavikDiskAccountSession::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikDiskAccountSession session;
  session.userID = read.text("userID");
  session.email = read.text("email");
  session.provider = read.text("provider");
  session.createdAtMs = read.integer("createdAtMs");
  return read.finish(std::move(session));
}

}  // namespace tavik
