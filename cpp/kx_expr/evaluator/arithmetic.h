#pragma once

#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

enum class ArithmeticOp { Add, Sub, Mul, Div };

// Row-wise arithmetic of exactly two numeric operands, as Float64. Division by +0 or -0 gives
// NaN; a row is null where either operand is null.
OperatorResult eval_arithmetic(ArithmeticOp op, InputArrays inputs,
                               NullPath path = NullPath::Auto);

OperatorResult eval_add(InputArrays inputs);
OperatorResult eval_sub(InputArrays inputs);
OperatorResult eval_mul(InputArrays inputs);
OperatorResult eval_div(InputArrays inputs);

// "binary operation expected 2 arguments, got {}" unless exactly two inputs were given.
kx_common::Status check_binary_arity(InputArrays inputs);

}  // namespace kx_expr
