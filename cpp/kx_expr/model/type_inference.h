#pragma once

#include <optional>
#include <string_view>

#include "kx_common/result.h"
#include "kx_expr/model/expr.h"
#include "kx_expr/model/parameter_values.h"
#include "kx_expr/model/value_type.h"

namespace kx_expr {

// The static type of a whole expression, walked with the in-scan-update flag clear. Columns are
// Unknown; a parameter has the type of its value in `parameters`, Unknown when it has none.
// Failures are DataError::Expression with the innermost message only.
kx_common::Result<ValueType> infer_expr_type_entry(const Expr& expr,
                                                   const ParameterValues& parameters);

// The same walk at any depth; `in_scan_update` is set inside the update expressions of a Scan,
// where ScanPrev and ScanVar may appear.
kx_common::Result<ValueType> infer_expr_type(const Expr& expr, const ParameterValues& parameters,
                                             bool in_scan_update);

// Unknown or Bool; else "{label} must be bool, got {type}".
kx_common::Status require_bool_type(ValueType type, std::string_view label);
// Unknown, Int64 or Float64; else "{label} must be numeric, got {type}".
kx_common::Status require_numeric_type(ValueType type, std::string_view label);

// The type of the parameter's value, or none when the map has no entry for the name.
std::optional<ValueType> lookup_parameter_type(const ParameterValues& parameters,
                                               const std::string& name);

}  // namespace kx_expr
