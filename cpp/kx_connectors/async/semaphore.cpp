/*
 * Hands permits to waiting coroutines in arrival order. A free permit is taken without suspending
 * while nobody queues; otherwise the waiter queues itself, and a later release gives it the permit
 * and wakes it.
 */
#include "kx_connectors/async/semaphore.h"

namespace kx_connectors::async {

bool Semaphore::Waiter::await_ready() {
  std::lock_guard lock(semaphore_.mutex_);
  if (semaphore_.permits_ == 0 || !semaphore_.queue_.empty()) return false;
  --semaphore_.permits_;
  granted_ = true;
  return true;
}

bool Semaphore::Waiter::suspend(Waker waker) {
  std::lock_guard lock(semaphore_.mutex_);
  // Checked again because a permit may have come back after await_ready let go of the lock; false
  // resumes the coroutine at once.
  if (semaphore_.permits_ > 0 && semaphore_.queue_.empty()) {
    --semaphore_.permits_;
    granted_ = true;
    return false;
  }
  waker_ = std::move(waker);
  queued_ = true;
  place_ = semaphore_.queue_.insert(semaphore_.queue_.end(), this);
  return true;
}

Semaphore::Waiter::~Waiter() {
  bool pass_on = false;
  {
    std::lock_guard lock(semaphore_.mutex_);
    if (queued_) {
      semaphore_.queue_.erase(place_);
      queued_ = false;
    } else {
      pass_on = granted_ && !taken_;
    }
  }
  if (pass_on) semaphore_.release();
}

void Semaphore::release() {
  Waker waker;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      ++permits_;
      return;
    }
    // The count stays untouched on a handover: with 0 permits and two waiters, it remains 0 and
    // the first waiter owns the permit.
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->queued_ = false;
    next->granted_ = true;
    waker = std::move(next->waker_);
  }
  // Outside the lock: the wake may run the waiter's task at once on another worker.
  waker.wake();
}

}  // namespace kx_connectors::async
