#pragma once

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Inputs: a Boolean condition, the value when true and the value when false (both numeric).
// Row i is the chosen branch's row i as Float64; a null condition or a null in the chosen
// branch gives null, the other branch is not looked at.
OperatorResult eval_if_else(InputArrays inputs);

}  // namespace kx_expr
