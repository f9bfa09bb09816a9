#pragma once

#include <cstdint>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// x[i] - x[i - periods].
OperatorResult eval_diff(InputArrays inputs, uint64_t periods);

// (x[i] - x[i - periods]) / x[i - periods], NaN over a zero base.
OperatorResult eval_pct_change(InputArrays inputs, uint64_t periods);

}  // namespace kx_expr
