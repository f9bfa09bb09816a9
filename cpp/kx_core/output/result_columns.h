#pragma once

// Column building shared by the result tables: every field non-nullable, timestamps in UTC
// nanoseconds.

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kx_common/result.h"

namespace kx_core {

// Timestamp(Nanosecond, "UTC").
std::shared_ptr<arrow::DataType> utc_nanosecond_type();

// A non-nullable field.
std::shared_ptr<arrow::Field> required_field(std::string name,
                                             std::shared_ptr<arrow::DataType> type);

// An uninitialised buffer of `count` values of `width` bytes from the column pool.
kx_common::Result<std::shared_ptr<arrow::Buffer>> allocate_values(size_t count, size_t width);

// A buffer that takes the vector over without copying its values.
template <class T>
std::shared_ptr<arrow::Buffer> take_vector(std::vector<T> values) {
  return arrow::Buffer::FromVector(std::move(values));
}

// A primitive array without nulls over `values`, of `length` rows.
std::shared_ptr<arrow::Array> primitive_array(std::shared_ptr<arrow::DataType> type,
                                              int64_t length,
                                              std::shared_ptr<arrow::Buffer> values);

// A Boolean array without nulls, one row per byte (nonzero is true).
kx_common::Result<std::shared_ptr<arrow::Array>> boolean_array(std::span<const uint8_t> bytes);

// A Float64 array copied from `values` into a pool buffer.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> copy_f64_array(
    std::span<const double> values);

}  // namespace kx_core
