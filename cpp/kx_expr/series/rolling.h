#pragma once

#include <cstdint>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

enum class RollingKind : uint8_t { Mean = 0, Std = 1, Sum = 2, Min = 3, Max = 4 };

// Windowed mean, population deviation, sum, minimum or maximum of the first input over the
// last `window` rows, the current one included.
OperatorResult eval_rolling(InputArrays inputs, uint64_t window, RollingKind kind);

}  // namespace kx_expr
