#pragma once

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Running sum of the first input; null rows give NaN and are skipped.
OperatorResult eval_cumsum(InputArrays inputs);

// Running product of the first input; null rows give NaN and are skipped.
OperatorResult eval_cumprod(InputArrays inputs);

}  // namespace kx_expr
