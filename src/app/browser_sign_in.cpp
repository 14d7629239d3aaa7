#include "app/browser_sign_in.h"

#include <cmath>
#include <random>

#include "core/account_session.h"
#include "core/account_session_store.h"
#include "core/log.h"
#include "platform/dispatch.h"
#include "platform/net/url.h"

namespace tavik {

BrowserSignInStates& BrowserSignInStates::shared() {
  static BrowserSignInStates states;
  return states;
}

std::string BrowserSignInStates::issue(uint64_t signInTicket) {
  std::string value = freshValue();
  remember(value, signInTicket);
  return value;
}

std::string BrowserSignInStates::freshValue() {
  std::random_device device;  // the kernel's random source
  static const char* digits = "0123456789abcdef";
  std::string value;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 4; ++j) {
      value += digits[(word >> (j * 8 + 4)) & 0xF];
      value += digits[(word >> (j * 8)) & 0xF];
    }
  }
  return value;
}

void BrowserSignInStates::remember(const std::string& value, uint64_t signInTicket) {
  std::lock_guard lock(mutex_);
  double now = platform::Clock::now();
  // Forget what can no longer be accepted, so the maps stay small however often the page is opened.
  std::erase_if(issued_, [now](const auto& entry) { return now - entry.second.time > kLifetime; });
  std::erase_if(used_, [now](const auto& entry) { return now - entry.second > kLifetime; });
  issued_[value] = Issued{now, signInTicket};
}

BrowserSignInStates::Consumed BrowserSignInStates::consume(const std::optional<std::string>& state) {
  if (!state || state->empty()) return {Verdict::missing};
  std::lock_guard lock(mutex_);
  double now = platform::Clock::now();
  auto found = issued_.find(*state);
  if (found == issued_.end()) return {used_.count(*state) ? Verdict::used : Verdict::unknown};
  const Issued issued = found->second;
  issued_.erase(found);
  used_[*state] = now;
  if (now - issued.time > kLifetime) return {Verdict::expired};
  return {Verdict::accepted, issued.signInTicket};
}

void BrowserSignInStates::reset() {
  std::lock_guard lock(mutex_);
  issued_.clear();
  used_.clear();
}

const char* verdictText(BrowserSignInStates::Verdict verdict) {
  switch (verdict) {
    case BrowserSignInStates::Verdict::accepted:
      return "accepted";
    case BrowserSignInStates::Verdict::missing:
      return "missing";
    case BrowserSignInStates::Verdict::unknown:
      return "unknown";
    case BrowserSignInStates::Verdict::expired:
      return "expired";
    case BrowserSignInStates::Verdict::used:
      return "used";
  }
  return "unknown";
}

void handleAuthCallbackURL(const std::optional<std::string>& text, TavikAccountSessionStore& sessions,
                           const BrowserSignInHooks& hooks, BrowserSignInStates& states) {
  std::optional<platform::URL> url = text ? platform::URL::parse(*text) : std::nullopt;
  // Scheme and host arrive lower-cased from the parser.
  if (!url || url->scheme() != "tavik" || url->host() != "auth") return debugLog("ignored url event");
  // The first of several items of one name counts.
  std::map<std::string, std::string> items;
  for (const auto& item : url->queryItems()) items.emplace(item.name, item.value.value_or(""));
  auto value = [&](const char* name) -> std::optional<std::string> {
    auto found = items.find(name);
    return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  auto token = value("token");
  auto id = value("id");
  auto email = value("email");
  if (items.empty() || !token || !isUsableSessionToken(*token) || !id || id->empty() || !email ||
      email->find('@') == std::string::npos)
    return debugLog("auth url missing required fields");
  const BrowserSignInStates::Consumed consumed = states.consume(value("state"));
  if (consumed.verdict != BrowserSignInStates::Verdict::accepted)
    return debugLog(std::string("auth url ignored state=") + verdictText(consumed.verdict));
  // The page was opened as a sign-in of its own: a sign-in the user began since (or a sign-out, or another
  // sign-in that ended) overtook it, as it would an e-mail sign-in's answer.
  if (!sessions.isNewestSignIn(consumed.signInTicket))
    return debugLog("auth url ignored: a newer sign-in started or ended");
  auto provider = value("provider");
  TavikAccountSession session;
  session.userID = *id;
  session.email = *email;
  session.provider = provider && !provider->empty() ? *provider : "google";
  session.token = *token;
  session.createdAtMs = static_cast<int64_t>(std::trunc(platform::Clock::now() * 1000));
  sessions.save(session);
  if (hooks.handOverToDataStore) hooks.handOverToDataStore();
  if (hooks.showDashboard) hooks.showDashboard();
  if (hooks.showNotice) hooks.showNotice("已登录 Tavik", session.email + " 的个人词典已连接。");
  debugLog("desktop auth completed provider=" + session.provider + " email=" + session.email);
  if (hooks.scheduleRelayPrewarm) hooks.scheduleRelayPrewarm(0.1, "login");
}

}  // namespace tavik
