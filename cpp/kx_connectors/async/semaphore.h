#pragma once

#include <coroutine>
#include <cstddef>
#include <list>
#include <mutex>

#include "kx_connectors/async/drive_context.h"

namespace kx_connectors::async {

// A counting semaphore for tasks on a Runtime: waiters queue in arrival order and are resumed
// on a worker when a permit is handed to them. Wait through a named local, so that a task
// dropped while queued takes its place out of the queue (and passes on a permit it was handed
// but never resumed to take):
//   Semaphore::Waiter waiter(semaphore);
//   Semaphore::Permit permit = co_await waiter;
class Semaphore {
 public:
  explicit Semaphore(size_t permits) : permits_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // A held permit, given back on destruction (or by reset()).
  class [[nodiscard]] Permit {
   public:
    explicit Permit(Semaphore* semaphore) : semaphore_(semaphore) {}
    Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() { reset(); }
    void reset() {
      if (semaphore_ != nullptr) std::exchange(semaphore_, nullptr)->release();
    }

   private:
    Semaphore* semaphore_;
  };

  class Waiter {
   public:
    explicit Waiter(Semaphore& semaphore) : semaphore_(semaphore) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();

    bool await_ready();
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
      return suspend(handle.promise().context->waker(handle));
    }
    Permit await_resume() {
      taken_ = true;
      return Permit(&semaphore_);
    }

   private:
    friend class Semaphore;
    bool suspend(Waker waker);

    Semaphore& semaphore_;
    Waker waker_;
    bool queued_ = false;
    bool granted_ = false;
    bool taken_ = false;
    std::list<Waiter*>::iterator place_;
  };

  size_t available() const {
    std::lock_guard lock(mutex_);
    return permits_;
  }

 private:
  void release();

  mutable std::mutex mutex_;
  size_t permits_;
  std::list<Waiter*> queue_;
};

}  // namespace kx_connectors::async
