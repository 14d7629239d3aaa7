// `ProcessWide<T>`: the slot behind a `T::shared()` accessor. The composition root (app/app_root.h,
// built by main.cpp) installs the one instance of the process; `shared()` hands out what was installed.
// Objects that need no collaborators may be created on first use by a process that installs none (a test
// program); objects that do need them (the data store on its cloud client) must be installed first.
//
// Thread: any; the slot takes its own lock. An installed instance lives until the process ends or another
// replaces it (tests may install their own).
#pragma once

#include <cassert>
#include <memory>
#include <mutex>
#include <utility>

namespace tavik {

template <typename T>
class ProcessWide {
 public:
  void install(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

  // The installed instance, or the one `makeDefault` builds on first use when none was installed.
  template <typename Make>
  std::shared_ptr<T> get(Make&& makeDefault) {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = makeDefault();
    return instance_;
  }

  // The installed instance; installing one first is the caller's precondition (asserted in debug builds).
  std::shared_ptr<T> installed() {
    std::lock_guard lock(mutex_);
    assert(instance_ && "the composition root installs this before its first use");
    return instance_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace tavik
