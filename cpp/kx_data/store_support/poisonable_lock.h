#pragma once

#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "kx_common/out_of_memory.h"
#include "kx_common/result.h"

namespace kx_data {

// A value behind a reader-writer lock that stops serving once an exclusive holder has failed
// abnormally (an exception left `write` while it held the lock): the value may then be half
// changed, so every later access fails with the Data error given at construction.
template <typename T>
class PoisonableLock {
 public:
  explicit PoisonableLock(std::string poisoned_message)
      : poisoned_message_(std::move(poisoned_message)) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // fn(const T&) under the shared lock.
  template <typename F>
  auto read(F&& fn) const -> kx_common::Result<std::invoke_result_t<F&, const T&>> {
    std::shared_lock lock(mutex_);
    if (poisoned_) return poisoned_error();
    return invoke(fn, static_cast<const T&>(value_));
  }

  // fn(T&) under the exclusive lock. An exception escaping fn poisons the lock and propagates.
  template <typename F>
  auto write(F&& fn) -> kx_common::Result<std::invoke_result_t<F&, T&>> {
    return locked_write(fn, false);
  }

  // As `write`, for an fn whose every change is whole or not made at all when an allocation
  // fails (inserts of complete entries): such a failure returns the out-of-memory error and
  // leaves the lock usable.
  template <typename F>
  auto write_whole_changes(F&& fn) -> kx_common::Result<std::invoke_result_t<F&, T&>> {
    return locked_write(fn, true);
  }

  bool poisoned() const {
    std::shared_lock lock(mutex_);
    return poisoned_;
  }

 private:
  template <typename F, typename V>
  static auto invoke(F& fn, V& value) -> kx_common::Result<std::invoke_result_t<F&, V&>> {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, V&>>) {
      fn(value);
      return kx_common::ok_status();
    } else {
      return fn(value);
    }
  }

  template <typename F>
  auto locked_write(F& fn, bool allocation_failure_keeps_value)
      -> kx_common::Result<std::invoke_result_t<F&, T&>> {
    std::unique_lock lock(mutex_);
    if (poisoned_) return poisoned_error();
    try {
      return invoke(fn, value_);
    } catch (...) {
      if (allocation_failure_keeps_value) {
        if (auto failure = kx_common::allocation_failure(std::current_exception())) {
          return std::move(*failure);
        }
      }
      poisoned_ = true;
      throw;
    }
  }

  kx_common::DataError poisoned_error() const {
    return kx_common::DataError::data(poisoned_message_);
  }

  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
  const std::string poisoned_message_;
};

}  // namespace kx_data
