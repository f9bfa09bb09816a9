#pragma once

#include <arrow/array.h>

#include <memory>
#include <optional>

#include "kx_expr/compiler/node_op.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

// A literal that the element-wise operators take as a number without a column of its copies:
// Float64, NaN and Int64 literals (an Int64 column is read as doubles by those operators).
std::optional<double> numeric_literal(const NodeOp& op);

// Add, Sub, Mul, Div, Gt, Lt and Eq of `column` and `scalar` (the left operand when
// `scalar_first`), with the values, validity and errors of the operator over `column` and a
// broadcast column of `scalar`; nothing for any other op.
std::optional<OperatorResult> eval_with_scalar(const NodeOp& op,
                                               const std::shared_ptr<arrow::Array>& column,
                                               double scalar, bool scalar_first);

}  // namespace kx_expr
