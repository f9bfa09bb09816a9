/*
 * Walks an expression tree recursively and gathers names into a set owned by the caller. Names
 * already present are kept, so several trees can be collected into one set, with duplicates
 * merged.
 */
#include "kx_expr/model/references.h"

namespace kx_expr {

void collect_column_refs(const Expr& expr, std::set<std::string>& names) {
  switch (expr.kind()) {
    case ExprKind::Column: names.insert(expr.name()); return;
    case ExprKind::SymbolRef: return;
    default:
      for_each_child(expr, [&](const Expr& child) { collect_column_refs(child, names); });
  }
}

void collect_parameter_refs(const Expr& expr, std::set<std::string>& names) {
  if (expr.kind() == ExprKind::Parameter) {
    names.insert(expr.name());
    return;
  }
  for_each_child(expr, [&](const Expr& child) { collect_parameter_refs(child, names); });
}

}  // namespace kx_expr
