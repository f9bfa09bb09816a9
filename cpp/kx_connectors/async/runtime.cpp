#include "kx_connectors/async/runtime.h"

#include <algorithm>

#include "kx_common/cancellation.h"
#include "kx_connectors/http/io_reactor.h"

namespace kx_connectors::async {

Runtime::Runtime(size_t worker_threads) {
  const size_t count = std::max<size_t>(worker_threads, 1);
  workers_.reserve(count);
  // The runtime serves one call: its tasks, and the I/O thread they start, see that call's
  // cancellation.
  const kx_common::Cancellation* cancellation = kx_common::current_cancellation();
  try {
    for (size_t index = 0; index < count; ++index) {
      workers_.emplace_back([this, cancellation] {
        const kx_common::CancellationScope scope(cancellation);
        work();
      });
    }
  } catch (...) {
    // The workers already started must be joined before the exception leaves, or their
    // destruction would end the process.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    throw;
  }
}

Runtime::~Runtime() {
  // The I/O thread goes first, so no transfer wakes a task once the workers are gone.
  reactor_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

http::IoReactor& Runtime::io_reactor() {
  std::call_once(reactor_once_, [this] { reactor_ = std::make_unique<http::IoReactor>(); });
  return *reactor_;
}

void Runtime::enqueue(std::shared_ptr<DriveContext> context) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(context));
  }
  ready_.notify_one();
}

void Runtime::work() {
  while (true) {
    std::shared_ptr<DriveContext> context;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      context = std::move(queue_.front());
      queue_.pop_front();
    }
    context->run();
  }
}

}  // namespace kx_connectors::async
