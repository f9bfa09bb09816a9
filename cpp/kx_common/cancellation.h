#pragma once

#include <atomic>

#include "kx_common/result.h"

namespace kx_common {

// A request, made from outside, that one call's work stop early (its caller was interrupted).
// The work polls it at its safe points, where it ends with the Cancelled error and leaves
// nothing half-written.
class Cancellation {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// The cancellation of the work running on this thread, or nullptr. The pool and the async
// runtime hand it on to the threads that run parts of that work.
const Cancellation* current_cancellation();

// Makes `cancellation` (may be nullptr) the current one of this thread while the scope lives.
class CancellationScope {
 public:
  explicit CancellationScope(const Cancellation* cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const Cancellation* previous_;
};

// Whether the work running on this thread has been asked to stop.
inline bool cancel_requested() {
  const Cancellation* cancellation = current_cancellation();
  return cancellation != nullptr && cancellation->requested();
}

// The Cancelled error, when the current work has been asked to stop.
inline Status check_cancelled() {
  if (cancel_requested()) return DataError::cancelled();
  return {};
}

}  // namespace kx_common
