#pragma once

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Exponential mean with factor 2 / (span + 1), seeded by the first usable row; a store of shared
// series gives and keeps it.
OperatorResult eval_ewm_mean(InputArrays inputs, double span);
OperatorResult eval_ewm_mean_shared(InputArrays inputs, double span,
                                    indicators::SharedSeries* shared);

}  // namespace kx_expr
