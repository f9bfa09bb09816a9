#pragma once

#include <cstdint>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Relative strength index with Wilder's smoothing seeded by the plain mean of the first
// `period` changes.
OperatorResult eval_rsi(InputArrays inputs, uint64_t period);

}  // namespace kx_expr
