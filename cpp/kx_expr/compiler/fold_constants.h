#pragma once

#include "kx_expr/model/expr.h"

namespace kx_expr {

// Folds literal arithmetic, comparisons and logic bottom-up and removes what can be decided
// without data: a Not of a boolean literal, an IfElse on a boolean literal, a Lag or Lead of 0.
// Folded arithmetic always yields a Float64 literal. Never fails; unchanged subtrees are shared
// with the input. Equality folds only where evaluation would give the same Boolean in every
// row: it never folds when a Null literal (whose rows are null) or a number compared with a
// non-number (an evaluation error) is involved. Likewise an IfElse on a boolean literal becomes
// its chosen branch only when that branch always yields Float64 and the dropped one is a numeric
// or null literal; otherwise the node stays, with its branches folded.
Expr fold_constants(Expr expr);

// Each folds its left operand, then its right, then replaces the operator by a literal when
// both are literals of the kinds the operator folds, otherwise rebuilds it on the folded
// operands.
Expr fold_add(Expr left, Expr right);
Expr fold_sub(Expr left, Expr right);
Expr fold_mul(Expr left, Expr right);
Expr fold_div(Expr left, Expr right);
Expr fold_gt(Expr left, Expr right);
Expr fold_lt(Expr left, Expr right);
Expr fold_and(Expr left, Expr right);
Expr fold_or(Expr left, Expr right);

}  // namespace kx_expr
