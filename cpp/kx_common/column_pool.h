#pragma once

#include <arrow/memory_pool.h>

#include <cstddef>

namespace kx_common {

// The process-wide pool for column-sized buffers (kernel and evaluator outputs). It takes its
// memory from Arrow's default pool but keeps freed blocks of `kColumnPoolMinBytes` and more for
// the next request of the same size and alignment: the default pool hands such blocks back to the
// system, so every large call would otherwise pay page faults on fresh memory. At most
// `kColumnPoolCacheBytes` are kept; the oldest block goes first, and a block unused for a few
// seconds goes at the next large request. Sanitizer builds keep nothing, so that a use after
// free stays visible.
arrow::MemoryPool* column_pool();

inline constexpr size_t kColumnPoolMinBytes = size_t{1} << 20;
inline constexpr size_t kColumnPoolCacheBytes = size_t{1} << 30;

}  // namespace kx_common
