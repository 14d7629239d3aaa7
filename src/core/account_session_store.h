// The process-wide holder of the signed-in account session and its file
// "Library/Application Support/Tavik/account-session.json" under the home directory.
//
// The file is read at most once per process, by the first `currentSession`; `save` writes it (atomically,
// mode 0600: it holds the bearer token in plain text) and `clear` deletes it. Memory changes first and keeps
// the new state whatever the file operation reports; every failure only reaches the plain log, and reads that
// fail give no session.
//
// Threads: every operation runs as one synchronous block on the serial queue "com.dorvanthel.app.session",
// from any thread. A call made from a block already on that queue runs in place (a synchronous dispatch onto
// the same serial queue would never return).
#pragma once

#include <memory>
#include <optional>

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
  void save(const TavikAccountSession& session);
  void clear();

  static platform::Path sessionFilePath();

 private:
  template <typename F>
  auto onQueue(F&& block) -> decltype(block());

  std::optional<TavikAccountSession> loadSessionFile();
  void saveSessionFile(const TavikAccountSession& session);
  void deleteSessionFile();

  platform::DispatchQueue cacheQueue_{kSessionQueueLabel};
  std::optional<TavikAccountSession> cachedSession_;
  bool didLoad_ = false;
};

}  // namespace tavik
