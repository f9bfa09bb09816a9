#pragma once

#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

enum class LogicOp { And, Or, Not };

// And and Or of exactly two Boolean operands, Not of the first of at least one. A row is null
// where an operand it reads is null (false And null is null); without nulls the value bitmaps
// are combined word by word.
OperatorResult eval_logic(LogicOp op, InputArrays inputs, NullPath path = NullPath::Auto);

OperatorResult eval_and(InputArrays inputs);
OperatorResult eval_or(InputArrays inputs);
OperatorResult eval_not(InputArrays inputs);

}  // namespace kx_expr
