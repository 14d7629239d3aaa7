// `PacedUploads`: runs record uploads a few at a time, each one's end starting the next. A profile holds up to
// 10000 history and 10000 feedback records, and starting one request per record at once floods the
// connection pool and the service for minutes. The full synchronisation of a sign-in and the owed send use it.
//
// Thread: any; an upload may end on any thread, or at once inside its start (one that is not sent): the
// uploads it starts then are started by the pump already running, so no chain of such ends deepens the stack.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/account_sync_client.h"

namespace tavik {

class PacedUploads : public std::enable_shared_from_this<PacedUploads> {
 public:
  using Upload = TavikAccountSyncClient::RecordUpload;
  // Makes the upload at `index` of a list added with `addMade`.
  using MakeUpload = std::function<Upload(size_t index)>;

  explicit PacedUploads(size_t maxInFlight) : maxInFlight_(maxInFlight) {}
  void add(Upload upload) {
    std::lock_guard guard(lock_);
    pending_.push_back({std::move(upload), nullptr, 0, 0});
  }
  // `count` uploads after those added before, each made by `make` only as it starts: the owed send's
  // thousands cost the caller nothing per upload, and what is made is let go of as it ends.
  void addMade(size_t count, MakeUpload make) {
    if (count == 0) return;
    std::lock_guard guard(lock_);
    pending_.push_back({nullptr, std::make_shared<const MakeUpload>(std::move(make)), 0, count});
  }

  void pump() {
    std::unique_lock guard(lock_);
    if (pumping_) {
      again_ = true;
      return;
    }
    pumping_ = true;
    do {
      again_ = false;
      std::vector<Pending> starting;
      while (inFlight_ < maxInFlight_ && !pending_.empty()) {
        ++inFlight_;
        Pending& first = pending_.front();
        if (!first.make) {
          starting.push_back(std::move(first));
          pending_.pop_front();
          continue;
        }
        starting.push_back({nullptr, first.make, first.next, 0});
        if (++first.next == first.end) pending_.pop_front();
      }
      guard.unlock();
      for (Pending& start : starting) {
        Upload upload = start.make ? (*start.make)(start.next) : std::move(start.upload);
        upload([self = shared_from_this()](bool) {
          {
            std::lock_guard guard(self->lock_);
            --self->inFlight_;
          }
          self->pump();
        });
      }
      guard.lock();
    } while (again_);
    pumping_ = false;
  }

 private:
  // An upload, or the uploads [next, end) of a list made as each starts.
  struct Pending {
    Upload upload;
    std::shared_ptr<const MakeUpload> make;
    size_t next = 0;
    size_t end = 0;
  };

  const size_t maxInFlight_;
  std::mutex lock_;
  std::deque<Pending> pending_;
  size_t inFlight_ = 0;
  bool pumping_ = false;  // a pump runs: another one only asks it to look again
  bool again_ = false;
};

}  // namespace tavik
