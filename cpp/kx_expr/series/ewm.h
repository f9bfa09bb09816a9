#pragma once

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Exponential mean with factor 2 / (span + 1), seeded by the first usable row.
OperatorResult eval_ewm_mean(InputArrays inputs, double span);

}  // namespace kx_expr
