#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <memory>

#include "kx_common/literal_value.h"
#include "kx_common/result.h"

namespace kx_expr {

// One scalar repeated over `length` rows: Null gives an all-null Float64 column, NaN a Float64
// column of quiet NaN values, Bool, Int64, Float64 and Utf8 columns of their own type without
// nulls. A text whose copies would exceed the 2147483647 bytes a Utf8 column can address is
// refused.
kx_common::Result<std::shared_ptr<arrow::Array>> broadcast_literal(
    const kx_common::LiteralValue& value, int64_t length);

}  // namespace kx_expr
