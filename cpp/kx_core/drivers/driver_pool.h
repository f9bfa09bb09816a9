#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kx_common/pool.h"
#include "kx_common/result.h"

namespace kx_core {

// The most threads a driver pool is built with. The pool sizes its per-thread slots in 32-bit
// arithmetic and crashes for a few million threads; far more than any machine can run usefully.
inline constexpr uint64_t kMaxDriverPoolThreads = uint64_t{1} << 16;

// A dedicated pool of exactly `threads` threads (at least 1), started before it is returned. A
// count the pool cannot hold, or a pool that fails to start, is the Strategy error
// "failed to build {purpose} thread pool: " followed by the reason.
kx_common::Result<std::unique_ptr<kx_common::WorkerPool>> build_driver_pool(
    uint64_t threads, std::string_view purpose);

}  // namespace kx_core
