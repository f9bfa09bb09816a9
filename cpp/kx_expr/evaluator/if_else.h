#pragma once

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Inputs: a Boolean condition, the value when true and the value when false (both numeric).
// Row i is the chosen branch's row i as Float64; a null condition or a null in the chosen
// branch gives null, the other branch is not looked at.
OperatorResult eval_if_else(InputArrays inputs);

// The same with numbers for both branches, so that no column of copies is laid out for them.
OperatorResult eval_if_else_of_numbers(const std::shared_ptr<arrow::Array>& condition,
                                       double when_true, double when_false);

}  // namespace kx_expr
