#pragma once

#include "kx_common/result.h"
#include "kx_expr/model/dyn_value.h"
#include "kx_expr/model/expr.h"
#include "kx_expr/model/parameter_values.h"

namespace kx_expr {

// True when some period or factor anywhere in the tree (Function arguments, the operand of
// SymbolRef and Scan expressions included) is a parameter name. Parameter nodes do not count.
bool has_dynamic_params(const Expr& expr);

// The tree with every named period and factor replaced by its value from `parameters`. Children
// are resolved before a node's own settings, earlier children before later ones, settings in
// declared order; the first failure is the result. Subtrees without named settings are shared
// with the input, which is never changed.
kx_common::Result<Expr> resolve_dynamic_periods(const Expr& expr,
                                                const ParameterValues& parameters);

// A fixed period stays; a name takes its value: absent or Null give 2; NaN gives 0; Int64 goes
// through the nearest double; a double is truncated toward zero, negative values give 0 and
// values of 2^64 or more give 2^64 - 1. Bool and Utf8 fail with DataError::Expression
// "period param '{name}' must be numeric".
kx_common::Result<DynPeriod> resolve_dyn_period(const DynPeriod& period,
                                                const ParameterValues& parameters);

// A fixed factor stays; a name takes its value: absent or Null give 2.0; NaN gives NaN; Int64
// its nearest double; Float64 itself. Bool and Utf8 fail with DataError::Expression
// "float param '{name}' must be numeric".
kx_common::Result<DynFloat> resolve_dyn_float(const DynFloat& factor,
                                              const ParameterValues& parameters);

}  // namespace kx_expr
