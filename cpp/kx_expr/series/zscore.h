#pragma once

#include <cstdint>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// (x[i] - mean) / deviation over the last `window` rows, population form.
OperatorResult eval_zscore(InputArrays inputs, uint64_t window);

}  // namespace kx_expr
