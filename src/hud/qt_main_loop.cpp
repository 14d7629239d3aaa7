#include "hud/qt_main_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tavik {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Well under a frame at 60 Hz.
constexpr double kPassBudgetSeconds = 0.004;

}  // namespace

// The GUI thread's end of the backend: the timer's parent, and the receiver of the wake-ups other threads
// post. A wake-up is a plain event Qt allocates nothing of ours for and deletes on the GUI thread after
// delivering it; a functor posted instead (`invokeMethod`) was an object of ours shared by the posting
// thread, which could be the one to delete it (Qt's reference count decides), while the GUI thread still ran
// it.
class QtMainLoopBackend::Receiver final : public QObject {
 public:
  static constexpr QEvent::Type kWake = QEvent::User;
  std::weak_ptr<State> state;  // set before any post, read on the GUI thread only

  // The wake-up is made by Qt (a copy of a stack event, `QEvent::clone`, allocated inside QtCore) and handed
  // over by Qt: an event allocated here, on the posting thread, would be memory of ours that the GUI
  // thread's application-wide event filters read, handed over behind Qt's own lock, which ThreadSanitizer
  // does not see.
  static void postWake(Receiver* to) { QCoreApplication::postEvent(to, QEvent(kWake).clone()); }

 protected:
  void customEvent(QEvent* /*event*/) override;
};

struct QtMainLoopBackend::State : std::enable_shared_from_this<QtMainLoopBackend::State> {
  using SteadyClock = QtMainLoopBackend::SteadyClock;
  using Key = std::pair<double, uint64_t>;  // (due steady time, submission sequence)
  static constexpr double kNotArmed = std::numeric_limits<double>::infinity();

  explicit State(SteadyClock clock) : now(std::move(clock)) {}

  const SteadyClock now;
  std::mutex mutex;
  // Work by (due time, sequence), each with the time the timer has to be armed for it: its due time, or for
  // a block with leeway (`postWithin`) the end of its window, so it wakes nobody while something else might.
  struct Pending {
    std::function<void()> block;
    double armAt = 0;
  };
  std::map<Key, Pending> pending;
  std::multiset<double> armTimes;  // every pending block's `armAt`

  // With `mutex` held: takes the first pending block out.
  std::function<void()> takeFirstPendingLocked() {
    auto first = pending.begin();
    armTimes.erase(armTimes.find(first->second.armAt));
    std::function<void()> block = std::move(first->second.block);
    pending.erase(first);
    return block;
  }
  // Coalesced blocks by submission sequence, each with the latest time it may run: every pass runs them
  // whatever woke it, and the timer is armed for the first of those times only when no other work would
  // come sooner.
  std::map<uint64_t, std::pair<double, std::function<void()>>> coalesced;

  // With `mutex` held: the earliest time a coalesced block must run by.
  double coalescedDueLocked() const {
    double due = kNotArmed;
    for (const auto& [sequence, entry] : coalesced) due = std::min(due, entry.first);
    return due;
  }
  uint64_t sequence = 0;
  // What the GUI thread will do anyway, so a post need not tell it (all under `mutex`): the due time the
  // timer is armed for, a wake already queued to the GUI thread, and a pass running there (its end arms the
  // timer for whatever is then earliest). A post wakes the GUI thread only when none of them will run its
  // block in time: one wake per batch of posts, and no timer restart for a block due after the armed one.
  double armedDue = kNotArmed;
  bool wakeQueued = false;
  bool inPass = false;
  // A quit asked and not yet the end of a run; and the loop without Qt (`runWithoutQt`), once it began,
  // woken through `plainWake` from then on.
  bool quitAsked = false;
  bool withoutQt = false;
  std::condition_variable plainWake;
  // Both live on the GUI thread and are only touched there.
  Receiver* receiver = nullptr;
  QTimer* timer = nullptr;

  // Any thread, with `mutex` held, after a block that has to run by `armAt` was queued: whether the GUI
  // thread has to be woken for it.
  bool needsWakeLocked(double armAt) {
    if (withoutQt) {
      plainWake.notify_all();
      return false;
    }
    if (inPass || wakeQueued || armAt >= armedDue) return false;
    wakeQueued = true;
    return true;
  }

  // GUI thread: arms the timer for the earliest due block (or stops it when nothing is pending). A timer
  // that already runs out then, to the millisecond (armed for the same block, before a pass ran blocks that
  // were due earlier), is left running: restarting it re-registers it with the event dispatcher.
  void rearm() {
    double due = kNotArmed;
    {
      std::lock_guard lock(mutex);
      inPass = false;
      if (!armTimes.empty()) due = *armTimes.begin();
      due = std::min(due, coalescedDueLocked());
      armedDue = due;
    }
    if (due == kNotArmed) {
      timer->stop();
      return;
    }
    // Whole milliseconds, rounded up so a block never runs before its due time.
    const int waitMs = static_cast<int>(std::min(std::max(0.0, std::ceil((due - now()) * 1000)), 1.0e9));
    if (timer->isActive() && std::abs(timer->remainingTime() - waitMs) <= 1) return;
    timer->start(waitMs);
  }

  // GUI thread: runs the blocks that are due, in due and then submission order, then arms the timer for the
  // next one. A block queued meanwhile waits for the next pass, and a pass ends after a few milliseconds, so
  // Qt's own events (input, painting) are never starved by a long queue; running one block per timer event
  // instead cost every block a timer start and a pass of the loop.
  void fire() {
    uint64_t passEnd = 0;
    double passNow = 0;
    {
      std::lock_guard lock(mutex);
      inPass = true;
      passEnd = sequence;
      passNow = now();
    }
    for (;;) {
      std::function<void()> block;
      {
        std::lock_guard lock(mutex);
        if (now() - passNow > kPassBudgetSeconds) break;
        // The earliest due block, if it is due, and the oldest coalesced block (due or not: this wake-up serves
        // it), both queued before the pass began; of the two the one posted first runs first, so a coalesced
        // block never runs after work posted later than it.
        const bool normalReady = !pending.empty() && pending.begin()->first.first <= passNow &&
                                 pending.begin()->first.second < passEnd;
        const bool coalescedReady = !coalesced.empty() && coalesced.begin()->first < passEnd;
        if (coalescedReady && (!normalReady || coalesced.begin()->first < pending.begin()->first.second)) {
          block = std::move(coalesced.begin()->second.second);
          coalesced.erase(coalesced.begin());
        } else if (normalReady) {
          block = takeFirstPendingLocked();
        } else {
          break;
        }
      }
      block();
      // Captures are released before the next block, as on the other loops: their destructors may post.
      block = nullptr;
    }
    rearm();
  }

  // GUI thread, after a post made a new earliest block: runs it at once when it is already due.
  void wake() {
    bool due = false;
    {
      std::lock_guard lock(mutex);
      wakeQueued = false;
      const double at = now();
      // Awake anyway: a block within its window runs now too.
      due = (!pending.empty() && pending.begin()->first.first <= at) || coalescedDueLocked() <= at;
    }
    if (due) {
      fire();
    } else {
      rearm();
    }
  }
};

// Every event of the receiver's own kind is a wake-up.
void QtMainLoopBackend::Receiver::customEvent(QEvent* /*event*/) {
  if (auto locked = state.lock()) locked->wake();
}

QtMainLoopBackend::QtMainLoopBackend() : QtMainLoopBackend(steadySeconds) {}

QtMainLoopBackend::QtMainLoopBackend(SteadyClock clock) : state_(std::make_shared<State>(std::move(clock))) {
  std::weak_ptr<State> weak = state_;
  state_->receiver = new Receiver();  // deleted in the destructor, on its own thread
  state_->receiver->state = weak;
  state_->timer = new QTimer(state_->receiver);
  state_->timer->setSingleShot(true);
  state_->timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(state_->timer, &QTimer::timeout, state_->receiver, [weak] {
    if (auto state = weak.lock()) state->fire();
  });
}

QtMainLoopBackend::~QtMainLoopBackend() {
  QObject* receiver = state_->receiver;
  if (receiver->thread() == QThread::currentThread()) {
    delete receiver;
  } else {
    receiver->deleteLater();
  }
}

void QtMainLoopBackend::post(double delaySeconds, std::function<void()> block) {
  postWithin(delaySeconds, 0, std::move(block));
}

void QtMainLoopBackend::postWithin(double delaySeconds, double leeway, std::function<void()> block) {
  {
    std::lock_guard lock(state_->mutex);
    State::Key key{state_->now() + std::max(delaySeconds, 0.0), state_->sequence++};
    const double armAt = key.first + std::max(leeway, 0.0);
    state_->pending.emplace(key, State::Pending{std::move(block), armAt});
    state_->armTimes.insert(armAt);
    if (!state_->needsWakeLocked(armAt)) return;
  }
  wakeGuiThread();
}

void QtMainLoopBackend::postCoalesced(double leeway, std::function<void()> block) {
  {
    std::lock_guard lock(state_->mutex);
    State::Key key{state_->now() + std::max(leeway, 0.0), state_->sequence++};
    state_->coalesced.emplace(key.second, std::make_pair(key.first, std::move(block)));
    if (!state_->needsWakeLocked(key.first)) return;
  }
  wakeGuiThread();
}

void QtMainLoopBackend::wakeGuiThread() {
  Receiver::postWake(state_->receiver);
}

void QtMainLoopBackend::run() {
  QCoreApplication::exec();
  std::lock_guard lock(state_->mutex);
  state_->quitAsked = false;
}

namespace {
std::atomic<bool> loopWithoutQtBegan{false};
}  // namespace

bool QtMainLoopBackend::withoutQtBegan() {
  return loopWithoutQtBegan.load();
}

void QtMainLoopBackend::runWithoutQt() {
  State& state = *state_;
  loopWithoutQtBegan.store(true);
  std::unique_lock lock(state.mutex);
  state.withoutQt = true;
  while (!state.quitAsked) {
    // As a pass of `fire` chooses: the earliest due block and the oldest coalesced one, whichever was posted
    // first; a coalesced block needs no wake of its own here, so it is ready at once.
    const double at = state.now();
    const bool normalReady = !state.pending.empty() && state.pending.begin()->first.first <= at;
    const bool coalescedReady = !state.coalesced.empty();
    std::function<void()> block;
    if (coalescedReady &&
        (!normalReady || state.coalesced.begin()->first < state.pending.begin()->first.second)) {
      block = std::move(state.coalesced.begin()->second.second);
      state.coalesced.erase(state.coalesced.begin());
    } else if (normalReady) {
      block = state.takeFirstPendingLocked();
    } else if (state.pending.empty()) {
      state.plainWake.wait(lock);
      continue;
    } else {
      state.plainWake.wait_for(lock, std::chrono::duration<double>(state.pending.begin()->first.first - at));
      continue;
    }
    lock.unlock();
    block();
    // Captures are released before the next block, as on the other loops: their destructors may post.
    block = nullptr;
    lock.lock();
  }
  state.quitAsked = false;
}

void QtMainLoopBackend::quit() {
  {
    std::lock_guard lock(state_->mutex);
    state_->quitAsked = true;
    state_->plainWake.notify_all();
  }
  // Queued, so a quit from another thread (or before `run`) ends the loop once it is running. `exit` ends
  // every loop running on the GUI thread, a modal alert's nested one too, and asks no window first: Qt's
  // `quit` would ask each to close, and an alert with no escape button refuses, which cancelled the quit.
  QMetaObject::invokeMethod(
      state_->receiver, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace tavik
