#pragma once

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// 1-based position of every non-null row in the whole column sorted by value; ties keep row
// order, NaN values are placed by the total order of doubles, null rows give NaN.
OperatorResult eval_rank(InputArrays inputs);

}  // namespace kx_expr
