#pragma once

#include <memory>
#include <string_view>

#include <arrow/array.h>

#include "kx_common/result.h"

namespace kx_expr {

// The numeric view through which operators read their inputs: a Float64 array is returned as
// it is (no copy); Float32, Int64, Int32, UInt64, UInt32, UInt8 and nanosecond timestamps are
// converted to a new Float64 array keeping their nulls; any other type is refused with
// "expected numeric array, got {}".
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> as_float64_array(
    const std::shared_ptr<arrow::Array>& array);

// The same view refusing other types with `refusal` followed by the array's type.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> as_float64_array(
    const std::shared_ptr<arrow::Array>& array, std::string_view refusal);

}  // namespace kx_expr
