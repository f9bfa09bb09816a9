#pragma once

#include <cstdint>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Lag (lag = true) or lead of the first input by `periods` rows; shifted-in rows are null.
OperatorResult eval_shift(InputArrays inputs, uint64_t periods, bool lag);

}  // namespace kx_expr
