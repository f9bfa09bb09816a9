#pragma once

#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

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
    std::unique_lock lock(mutex_);
    if (poisoned_) return poisoned_error();
    try {
      return invoke(fn, value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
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

  kx_common::DataError poisoned_error() const {
    return kx_common::DataError::data(poisoned_message_);
  }

  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
  const std::string poisoned_message_;
};

}  // namespace kx_data
