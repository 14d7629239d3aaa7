// The process-wide holder of the signed-in account session and its file
// "Library/Application Support/Tavik/account-session.json" under the home directory.
//
// The file is read once per process, by the first `currentSession` that can read it (one that is there but
// could not be read, or is not a regular file of ours, is tried again by the next and is never replaced or
// removed for it: the user is signed out only meanwhile); `save` writes it (atomically,
// mode 0600: it holds the bearer token in plain text) and `clear` deletes it together with the temporary
// copies an interrupted save left behind, so no copy of the token survives a sign-out. Memory changes first
// and keeps the new state whatever the file operation reports; every failure only reaches the plain log, and
// reads that fail give no session.
//
// Threads: every operation runs as one synchronous block on the serial queue "com.dorvanthel.app.session",
// from any thread. A call made from a block already on that queue runs in place (a synchronous dispatch onto
// the same serial queue would never return). `publishedSession` is the exception: it reads, under a small
// lock and without entering the queue, the session as the last load, save or clear left it, for readers that
// must never wait on the queue (the primary-account gate of every diagnostics event).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/account_session.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace tavik {

inline constexpr const char* kSessionQueueLabel = "com.dorvanthel.app.session";

class TavikAccountSessionStore {
 public:
  // The process-wide store: the one the composition root installed, else one created on first use.
  static TavikAccountSessionStore& shared();
  static void installShared(std::shared_ptr<TavikAccountSessionStore> store);
  // A store of its own (tests use two to stand for two processes). The file path is resolved from the home
  // directory at each file operation.
  TavikAccountSessionStore();

  std::optional<TavikAccountSession> currentSession();
  // A saved session is the newest sign-in: an answer to an attempt begun before it no longer acts (see
  // `beginSignIn`).
  void save(const TavikAccountSession& session);
  // The user signs out: an answer to a sign-in begun before no longer signs them back in.
  void clear();

  // Sign-in attempts whose answers come later. Each e-mail sign-in or sign-up the user starts takes a new
  // ticket, and its answer acts only while that ticket is the newest, so a late answer to an earlier attempt
  // never replaces the account the user chose last, nor what the newer attempt shows. A save (a sign-in that
  // ended, the browser's included) and a sign-out make every ticket before them stale; the service ending the
  // session (`rejectToken`) does not, as signing in again is how the user answers it. Any thread.
  uint64_t beginSignIn();
  // The ticket of the moment, starting nothing: an answer that only informs (the mailed code was sent) takes
  // it, acting only while no sign-in has started or ended since, and leaving those in flight alone.
  uint64_t currentSignInTicket();
  bool isNewestSignIn(uint64_t ticket);

  // The service answered 401 to a request made with `token` (its "error" text in `message`). When that is
  // the signed-in session's token, the session ends as a sign-out ends it (memory and file) and the
  // rejection handler runs on the main queue with the ended session and the message; a token of an earlier
  // session, or of nobody, changes nothing. Answers whether the session ended. Any thread.
  bool rejectToken(const std::string& token, const std::string& message);
  // What the application does when the service ends the session (the dashboard's account section, the
  // message of the turn it cut short). Replaces the previous handler; nullptr: none. A session ended while
  // there was no handler is handed to the next one installed, so no rejection ends a session unheard.
  using RejectionHandler = std::function<void(const TavikAccountSession& ended, const std::string& message)>;
  void setRejectionHandler(RejectionHandler handler);

  // The session as of the last load, save or clear. `loaded` is false until one of them ran in this process
  // (the caller then asks `currentSession` once, which reads the file).
  struct Published {
    bool loaded = false;
    std::shared_ptr<const TavikAccountSession> session;  // null: signed out
  };
  Published publishedSession() const;
  // The published session once the file was read: the first call of a process, before anything read it,
  // enters the queue once (`currentSession`); every other call only takes the small lock. For readers that
  // ask for every record or event they handle.
  Published loadedSession();

  // The store's serial queue "com.dorvanthel.app.session".
  platform::DispatchQueue& queue() { return cacheQueue_; }

  static platform::Path sessionFilePath();

 private:
  template <typename F>
  auto onQueue(F&& block) -> decltype(block());

  // On the queue: the session the file holds (none: no file, or one without a usable session); nullopt when
  // the file is there but could not be read, which a later read tries again.
  std::optional<std::optional<TavikAccountSession>> loadSessionFile();
  // On the queue: reads the file unless it was read (or the session set) in this process.
  void loadOnce();
  void saveSessionFile(const TavikAccountSession& session);
  void deleteSessionFile();

  // On the queue: sets the cached session and publishes it.
  void setCachedSession(std::optional<TavikAccountSession> session);

  platform::DispatchQueue cacheQueue_{kSessionQueueLabel};
  std::optional<TavikAccountSession> cachedSession_;
  bool didLoad_ = false;
  uint64_t newestSignIn_ = 0;  // the newest ticket; every save and sign-out moves it on
  // The read failure last logged, so a file that stays unreadable is logged once.
  std::string loggedReadFailure_;
  mutable std::mutex publishedMutex_;
  Published published_;
  std::mutex handlerMutex_;
  RejectionHandler rejectionHandler_;                                            // under handlerMutex_
  std::optional<std::pair<TavikAccountSession, std::string>> unheardRejection_;  // under handlerMutex_
};

}  // namespace tavik
