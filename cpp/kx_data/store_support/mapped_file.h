#pragma once

#include <arrow/buffer.h>

#include <memory>
#include <system_error>

namespace kx_data {

// The whole of the open file `descriptor` mapped read-only, as a buffer that unmaps with its
// last reference; the descriptor is closed in every case, since the mapping outlives it. An
// empty file gives an empty buffer (no mapping has length zero). On failure returns null and
// sets `error` to the operating system's error.
//
// A mapping is a consistent snapshot only of a file that is replaced by rename, never
// rewritten in place: every writer of this system's files writes beside them and renames.
std::shared_ptr<arrow::Buffer> map_whole_file(int descriptor, std::error_code& error);

}  // namespace kx_data
