#pragma once

#include <cstdint>
#include <string_view>

#include "kx_common/literal_value.h"

namespace kx_expr {

// The static type of an expression. Unknown satisfies every requirement of the type check.
enum class ValueType : uint8_t { Unknown, Bool, Int64, Float64, Utf8 };

// "Unknown", "Bool", "Int64", "Float64", "Utf8".
std::string_view value_type_name(ValueType type);

// Null is Unknown, NaN is Float64, the others their own kind.
ValueType literal_value_type(const kx_common::LiteralValue& value);

}  // namespace kx_expr
