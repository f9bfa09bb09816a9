/*
 * Takes memory from the shared column pool and hands it out with its contents unset, turning a
 * failed allocation into an error value.
 */
#include "kx_common/f64_buffer.h"

#include <cstdint>
#include <limits>
#include <string>

#include "kx_common/arrow_util.h"
#include "kx_common/column_pool.h"

namespace kx_common {

Result<std::unique_ptr<arrow::Buffer>> alloc_f64_buffer(size_t bytes) {
  // Arrow takes sizes as int64_t, so a larger size_t would turn negative in the cast below.
  if (bytes > static_cast<size_t>(std::numeric_limits<int64_t>::max())) {
    return DataError::arrow("Out of memory: cannot allocate " + std::to_string(bytes) + " bytes");
  }
  KX_ARROW_ASSIGN(std::unique_ptr<arrow::Buffer> buffer,
                  arrow::AllocateBuffer(static_cast<int64_t>(bytes), column_pool()));
  return buffer;
}

}  // namespace kx_common
