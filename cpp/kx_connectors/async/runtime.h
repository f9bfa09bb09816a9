#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kx_connectors/async/drive_context.h"
#include "kx_connectors/async/task.h"

namespace kx_connectors::http {
class IoReactor;
}

namespace kx_connectors::async {

template <class T>
class JoinHandle;

// A bounded multi-threaded runtime: a fixed set of worker threads drive tasks, and one I/O
// thread (started on first use) runs the HTTP transfers they wait for. A suspended task may
// resume on any worker. Join or drop every handle before the runtime is destroyed.
class Runtime {
 public:
  // At least one worker. Throws std::system_error when a thread cannot be started.
  explicit Runtime(size_t worker_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <class T>
  JoinHandle<T> spawn(Task<T> task);
  // Drives the task to completion and blocks the calling thread until then.
  template <class T>
  T block_on(Task<T> task);

  size_t worker_count() const { return workers_.size(); }
  http::IoReactor& io_reactor();

  // Queues one drive (DriveContext).
  void enqueue(std::shared_ptr<DriveContext> context);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<DriveContext>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::once_flag reactor_once_;
  std::unique_ptr<http::IoReactor> reactor_;
};

// The owner of a spawned task. join() waits for the value; dropping the handle first abandons
// the task at its current suspension point (waiting for a drive in progress to return).
template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle(std::shared_ptr<DriveContext> context, typename Task<T>::Handle handle)
      : context_(std::move(context)), handle_(handle) {}
  JoinHandle(JoinHandle&& other) noexcept
      : context_(std::move(other.context_)), handle_(std::exchange(other.handle_, {})) {}
  JoinHandle& operator=(JoinHandle&&) = delete;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() {
    if (context_) context_->drop();
  }

  T join() {
    context_->wait_completed();
    T value = std::move(*handle_.promise().value);
    context_->drop();
    context_.reset();
    return value;
  }

 private:
  std::shared_ptr<DriveContext> context_;
  typename Task<T>::Handle handle_;
};

template <class T>
JoinHandle<T> Runtime::spawn(Task<T> task) {
  typename Task<T>::Handle handle = task.release();
  auto context = std::make_shared<DriveContext>(*this, handle);
  handle.promise().context = context.get();
  context->schedule_first();
  return JoinHandle<T>(std::move(context), handle);
}

template <class T>
T Runtime::block_on(Task<T> task) {
  return spawn(std::move(task)).join();
}

}  // namespace kx_connectors::async
