#include "kx_core/drivers/driver_pool.h"

#include <exception>
#include <string>

namespace kx_core {

kx_common::Result<std::unique_ptr<kx_common::WorkerPool>> build_driver_pool(
    uint64_t threads, std::string_view purpose) {
  const auto failure = [&](const std::string& reason) {
    return kx_common::DataError::strategy("failed to build " + std::string(purpose) +
                                          " thread pool: " + reason);
  };
  // WorkerPool reads 0 as "all processors"; the drivers resolve 0 themselves before this.
  if (threads == 0) return failure("the thread count must be at least 1");
  if (threads > kMaxDriverPoolThreads) {
    return failure("thread count " + std::to_string(threads) + " exceeds the limit of " +
                   std::to_string(kMaxDriverPoolThreads));
  }
  try {
    auto pool = std::make_unique<kx_common::WorkerPool>(static_cast<size_t>(threads));
    // Start the pool now, so that a failure shows here and not inside the first task.
    pool->run([] {});
    return pool;
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

}  // namespace kx_core
