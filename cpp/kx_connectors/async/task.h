#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "kx_common/out_of_memory.h"

namespace kx_connectors::async {

class DriveContext;

namespace detail {

// Called by a root coroutine when it reaches its end (defined with the runtime).
void root_completed(DriveContext* context) noexcept;

struct PromiseBase {
  DriveContext* context = nullptr;       // the root's drive state, inherited by awaited children
  std::coroutine_handle<> continuation;  // the awaiting parent; none for a root

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
      PromiseBase& promise = handle.promise();
      if (promise.continuation) return promise.continuation;
      root_completed(promise.context);
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

}  // namespace detail

// A lazy asynchronous operation yielding T: calling the coroutine function only allocates its
// frame; the body runs when the task is awaited or handed to a Runtime. Destroying a task that
// has not finished abandons it, together with everything it awaits.
template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;

    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    // Engine code reports failures as values. An allocation that fails in an operation yielding
    // a Result completes it with the out-of-memory error, like any other failure; any other
    // escaping exception is a programming error.
    void unhandled_exception() noexcept {
      if constexpr (kx_common::is_result_v<T>) {
        if (auto error = kx_common::allocation_failure(std::current_exception())) {
          value.emplace(std::move(*error));
          return;
        }
      }
      std::terminate();
    }
    template <class U>
    void return_value(U&& result) {
      value.emplace(std::forward<U>(result));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  // Hands the frame over to a driver (the runtime), which destroys it.
  Handle release() { return std::exchange(handle_, {}); }

  struct Awaiter {
    Handle child;
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
      child.promise().context = parent.promise().context;
      child.promise().continuation = parent;
      return child;
    }
    T await_resume() { return std::move(*child.promise().value); }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  Handle handle_;
};

// Gives the running coroutine its root's drive state: `co_await current_context()`.
struct CurrentContext {
  DriveContext* context = nullptr;
  bool await_ready() noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> handle) noexcept {
    context = handle.promise().context;
    return false;
  }
  DriveContext& await_resume() noexcept { return *context; }
};
inline CurrentContext current_context() { return {}; }

}  // namespace kx_connectors::async
