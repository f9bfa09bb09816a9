/*
 * Short builders that let tests write expression trees inline, each forwarding to an Expr,
 * LiteralValue, DynPeriod or DynFloat factory.
 */
#pragma once

#include <string>

#include "kx_expr/model/expr.h"

namespace kx_expr::testing {

inline Expr col(std::string name) { return Expr::column(std::move(name)); }
inline Expr param(std::string name) { return Expr::parameter(std::move(name)); }
inline Expr int_lit(int64_t value) { return Expr::literal(LiteralValue::int64(value)); }
// Not interchangeable with int_lit: the literals 2 and 2.0 compare unequal.
inline Expr float_lit(double value) { return Expr::literal(LiteralValue::float64(value)); }
inline Expr bool_lit(bool value) { return Expr::literal(LiteralValue::boolean(value)); }
inline Expr text_lit(std::string value) {
  return Expr::literal(LiteralValue::utf8(std::move(value)));
}
inline Expr null_lit() { return Expr::literal(LiteralValue::null()); }
inline Expr nan_lit() { return Expr::literal(LiteralValue::nan()); }
// Passes no periods or factors, so it suits kinds with exactly two operands; Expr::make throws for
// a shape that does not match.
inline Expr binary(ExprKind kind, Expr left, Expr right) {
  return Expr::make(kind, {std::move(left), std::move(right)});
}
inline Expr unary(ExprKind kind, Expr operand) { return Expr::make(kind, {std::move(operand)}); }
inline DynPeriod named_period(std::string name) { return DynPeriod::named(std::move(name)); }
inline DynFloat named_factor(std::string name) { return DynFloat::named(std::move(name)); }

}  // namespace kx_expr::testing
