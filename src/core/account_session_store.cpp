#include "core/account_session_store.h"

#include <type_traits>
#include <utility>

#include "base/process_wide.h"
#include "core/log.h"
#include "core/record_json.h"

namespace tavik {

namespace {

ProcessWide<TavikAccountSessionStore>& sharedSlot() {
  static ProcessWide<TavikAccountSessionStore> slot;
  return slot;
}

}  // namespace

TavikAccountSessionStore& TavikAccountSessionStore::shared() {
  return *sharedSlot().get([] { return std::make_shared<TavikAccountSessionStore>(); });
}

void TavikAccountSessionStore::installShared(std::shared_ptr<TavikAccountSessionStore> store) {
  sharedSlot().install(std::move(store));
}

TavikAccountSessionStore::TavikAccountSessionStore() = default;

platform::Path TavikAccountSessionStore::sessionFilePath() {
  return platform::homeDirectory() / "Library" / "Application Support" / "Tavik" / "account-session.json";
}

template <typename F>
auto TavikAccountSessionStore::onQueue(F&& block) -> decltype(block()) {
  // A block already on the queue (for example the sanitiser asking for the primary account from inside a
  // store operation) runs in place: the queue is serial and that block holds it, so nothing can interleave.
  if (cacheQueue_.isCurrent()) return block();
  if constexpr (std::is_void_v<decltype(block())>) {
    cacheQueue_.sync(block);
  } else {
    return cacheQueue_.syncResult(block);
  }
}

void TavikAccountSessionStore::setCachedSession(std::optional<TavikAccountSession> session) {
  Published published{true, session ? std::make_shared<const TavikAccountSession>(*session) : nullptr};
  cachedSession_ = std::move(session);
  didLoad_ = true;
  std::lock_guard lock(publishedMutex_);
  published_ = std::move(published);
}

TavikAccountSessionStore::Published TavikAccountSessionStore::publishedSession() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

TavikAccountSessionStore::Published TavikAccountSessionStore::loadedSession() {
  Published published = publishedSession();
  if (published.loaded) return published;
  (void)currentSession();
  return publishedSession();
}

void TavikAccountSessionStore::loadOnce() {
  if (didLoad_) return;
  // A file that could not be read (descriptors used up, not a regular file of ours) is not "no session": the
  // user stays signed out only until it reads, and it is never rewritten or removed for it.
  if (auto loaded = loadSessionFile()) setCachedSession(*loaded);
}

std::optional<TavikAccountSession> TavikAccountSessionStore::currentSession() {
  return onQueue([this] {
    loadOnce();
    return cachedSession_;
  });
}

void TavikAccountSessionStore::save(const TavikAccountSession& session) {
  onQueue([this, &session] {
    ++newestSignIn_;
    setCachedSession(session);
    saveSessionFile(session);
  });
}

uint64_t TavikAccountSessionStore::beginSignIn() {
  return onQueue([this] { return ++newestSignIn_; });
}

uint64_t TavikAccountSessionStore::currentSignInTicket() {
  return onQueue([this] { return newestSignIn_; });
}

bool TavikAccountSessionStore::isNewestSignIn(uint64_t ticket) {
  return onQueue([this, ticket] { return ticket == newestSignIn_; });
}

void TavikAccountSessionStore::clear() {
  onQueue([this] {
    ++newestSignIn_;
    setCachedSession(std::nullopt);
    deleteSessionFile();
  });
}

bool TavikAccountSessionStore::rejectToken(const std::string& token, const std::string& message) {
  if (token.empty()) return false;
  std::optional<TavikAccountSession> ended = onQueue([this, &token]() -> std::optional<TavikAccountSession> {
    loadOnce();
    // Only the session signed in now: a late answer to an earlier session's request must not end a new one.
    if (!cachedSession_ || cachedSession_->token != token) return std::nullopt;
    std::optional<TavikAccountSession> signedIn = cachedSession_;
    setCachedSession(std::nullopt);
    deleteSessionFile();
    return signedIn;
  });
  if (!ended) return false;
  debugLog("account session rejected by service; signed out email=" + ended->email);
  RejectionHandler handler;
  {
    std::lock_guard lock(handlerMutex_);
    handler = rejectionHandler_;
    // Nobody to tell yet (the app is still being put together): the next handler hears it.
    if (!handler) unheardRejection_.emplace(*ended, message);
  }
  if (handler) {
    platform::DispatchQueue::main().async(
        [handler, session = *ended, message] { handler(session, message); });
  }
  return true;
}

void TavikAccountSessionStore::setRejectionHandler(RejectionHandler handler) {
  std::optional<std::pair<TavikAccountSession, std::string>> unheard;
  {
    std::lock_guard lock(handlerMutex_);
    rejectionHandler_ = handler;
    if (handler) unheard = std::exchange(unheardRejection_, std::nullopt);
  }
  if (unheard) {
    platform::DispatchQueue::main().async([handler = std::move(handler), unheard = std::move(*unheard)] {
      handler(unheard.first, unheard.second);
    });
  }
}

std::optional<std::optional<TavikAccountSession>> TavikAccountSessionStore::loadSessionFile() {
  const platform::Path path = sessionFilePath();
  auto read = platform::files::readKept(path);
  if (!read) {
    if (read.error().message != loggedReadFailure_) {
      loggedReadFailure_ = read.error().message;
      debugLog("account session disk load empty reason=" + loggedReadFailure_);
    }
    return std::nullopt;
  }
  loggedReadFailure_.clear();
  if (!*read) {
    debugLog("account session disk load empty reason=" +
             platform::posixError(platform::kFilesErrorDomain, ENOENT).message);
    return std::optional<TavikAccountSession>();
  }
  const std::string& data = **read;
  if (auto session = decodeRecord<TavikAccountSession>(data);
      session && isUsableSessionToken(session->token)) {
    debugLog("account session disk loaded email=" + session->email);
    return std::optional<TavikAccountSession>(std::move(*session));
  }
  // A file without a usable token still names the account: the user counts as signed out and signs in again.
  if (auto metadata = decodeRecord<TavikDiskAccountSession>(data)) {
    debugLog("account session metadata has no token; login required email=" + metadata->email);
  } else {
    debugLog("account session disk decode failed");
  }
  return std::optional<TavikAccountSession>();
}

void TavikAccountSessionStore::saveSessionFile(const TavikAccountSession& session) {
  auto data = encodeRecord(session);
  if (!data) return;
  const platform::Path path = sessionFilePath();
  if (auto created = platform::files::createDirectories(path.parent_path()); !created) {
    debugLog("account session disk save failed " + created.error().message);
    return;
  }
  // The file holds the bearer token in plain text: readable by the user only.
  if (auto written = platform::files::atomicReplace(path, *data); !written) {
    debugLog("account session disk save failed " + written.error().message);
    return;
  }
  debugLog("account session disk saved email=" + session.email);
}

void TavikAccountSessionStore::deleteSessionFile() {
  const platform::Path path = sessionFilePath();
  // A save killed before its rename left a temporary copy with the token: signing out removes it too.
  (void)platform::files::removeTemporaryCopies(path);
  auto removed = platform::files::removeKept(path);
  if (removed) {
    debugLog("account session disk deleted");
  } else if (!platform::isFileNotFound(removed.error())) {
    debugLog("account session disk delete failed " + removed.error().message);
  }
}

}  // namespace tavik
