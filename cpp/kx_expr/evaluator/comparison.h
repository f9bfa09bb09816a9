#pragma once

#include <cstdint>

#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

enum class ComparisonOp { Gt, Lt, Eq };

// Row-wise comparison of exactly two operands, as Boolean; a row is null where either operand
// is null, a NaN row compares false. Eq compares two Float64, two Boolean or two Utf8 operands
// directly and any other pair through the numeric view; Gt and Lt always through the numeric
// view.
OperatorResult eval_comparison(ComparisonOp op, InputArrays inputs,
                               NullPath path = NullPath::Auto);

OperatorResult eval_gt(InputArrays inputs);
OperatorResult eval_lt(InputArrays inputs);
OperatorResult eval_eq(InputArrays inputs);

// Bits 0 .. end - start - 1 of `out` (which must hold them) receive left[k] > right[k],
// left[k] < right[k] or left[k] == right[k] for k = start .. end - 1, as IEEE comparisons.
void collect_gt_mask(const double* left, const double* right, int64_t start, int64_t end,
                     uint8_t* out);
void collect_lt_mask(const double* left, const double* right, int64_t start, int64_t end,
                     uint8_t* out);
void collect_eq_mask(const double* left, const double* right, int64_t start, int64_t end,
                     uint8_t* out);

}  // namespace kx_expr
