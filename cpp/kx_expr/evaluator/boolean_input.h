#pragma once

#include <arrow/array.h>

#include <memory>

#include "kx_common/result.h"

namespace kx_expr {

// The logical view through which operators read their conditions and operands: a Boolean array
// is shared as it is (values and validity, nothing copied); any other type is refused with
// "expected boolean array, got {}".
kx_common::Result<std::shared_ptr<arrow::BooleanArray>> as_boolean_array(
    const std::shared_ptr<arrow::Array>& array);

}  // namespace kx_expr
