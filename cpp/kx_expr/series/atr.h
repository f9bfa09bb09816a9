#pragma once

#include <cstdint>
#include <span>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Average true range with Wilder's smoothing seeded by the plain mean of the true ranges of
// rows 1 .. period. Inputs: high, low, close.
OperatorResult eval_atr(InputArrays inputs, uint64_t period);

// The same over plain value sequences of one length (period >= 1).
std::shared_ptr<arrow::Array> atr_series(std::span<const double> high, std::span<const double> low,
                                         std::span<const double> close, uint64_t period);

}  // namespace kx_expr
