#pragma once

#include <arrow/array.h>
#include <arrow/buffer.h>

#include <cstdint>
#include <memory>

#include "kx_common/result.h"

namespace kx_expr {

// Which path a row-wise kernel takes. `Auto` takes the fast path, without per-row validity and
// without a validity bitmap in the result, when no operand has nulls; `NullAware` always takes
// the general path (tests compare the two).
enum class NullPath { Auto, NullAware };

// Whether the array has a validity bitmap that marks at least one row null.
inline bool has_nulls(const arrow::Array& array) {
  return array.null_bitmap_data() != nullptr && array.null_count() > 0;
}

// The value bitmap of a Boolean array (absent only in an empty array).
inline const uint8_t* value_bits(const arrow::BooleanArray& array) {
  return array.values() ? array.values()->data() : nullptr;
}

// An uninitialised buffer for `length` doubles.
kx_common::Result<std::shared_ptr<arrow::Buffer>> allocate_doubles(int64_t length);
// A bitmap buffer for `length` bits, its bytes zeroed.
kx_common::Result<std::shared_ptr<arrow::Buffer>> allocate_bits(int64_t length);

// The validity of a row-wise result over `left` and `right` (or `left` alone when `right` is
// null): the conjunction of their bitmaps, with all rows valid for an operand without nulls.
// Without `force` it is null when no operand has nulls; with it a bitmap is always built.
kx_common::Result<std::shared_ptr<arrow::Buffer>> combined_validity(const arrow::Array& left,
                                                                    const arrow::Array* right,
                                                                    int64_t length, bool force);

// Arrays over finished buffers; the null count is counted from the validity when there is one.
std::shared_ptr<arrow::Array> make_float64_array(int64_t length,
                                                 std::shared_ptr<arrow::Buffer> values,
                                                 std::shared_ptr<arrow::Buffer> validity);
std::shared_ptr<arrow::Array> make_boolean_array(int64_t length,
                                                 std::shared_ptr<arrow::Buffer> values,
                                                 std::shared_ptr<arrow::Buffer> validity);

}  // namespace kx_expr
