#pragma once

#include <arrow/buffer.h>

#include <cstddef>
#include <memory>

#include "kx_common/result.h"

namespace kx_common {

// A buffer of `bytes` bytes, aligned for 64-bit floats (the memory pool aligns to 64 bytes),
// for the values of a Float64 array. Running out of memory is DataError::Arrow, not the end of
// the process.
Result<std::unique_ptr<arrow::Buffer>> alloc_f64_buffer(size_t bytes);

}  // namespace kx_common
