#pragma once

#include <string>
#include <unordered_map>

#include "kx_common/literal_value.h"

namespace kx_expr {

// Parameter name (matched byte for byte) to value: a strategy's defaults, overlaid by the values
// of one parameter combination when one is applied.
using ParameterValues = std::unordered_map<std::string, kx_common::LiteralValue>;

}  // namespace kx_expr
