#pragma once

#include <cstdint>
#include <span>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

enum class LinRegKind : uint8_t { Slope = 0, Value = 1, R2 = 2 };

// Least-squares line through the last `window` rows (abscissa 0 for the oldest): its slope, its
// value at the current row, or its coefficient of determination.
OperatorResult eval_linreg(InputArrays inputs, uint64_t window, LinRegKind kind);

// The same over a plain sequence in which NaN marks a missing value (window >= 2).
std::shared_ptr<arrow::Array> linreg_series(std::span<const double> values, uint64_t window,
                                            LinRegKind kind);

}  // namespace kx_expr
