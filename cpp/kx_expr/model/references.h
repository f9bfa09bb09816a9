#pragma once

#include <set>
#include <string>

#include "kx_expr/model/expr.h"

namespace kx_expr {

// Adds the name of every Column the expression reads for the symbol being evaluated: it enters
// operands, Function arguments and Scan expressions, but not the operand of SymbolRef (those
// columns belong to another symbol).
void collect_column_refs(const Expr& expr, std::set<std::string>& names);

// Adds the name of every Parameter node, the operand of SymbolRef included. Periods and factors
// that name a parameter are settings, not Parameter nodes, and are not collected.
void collect_parameter_refs(const Expr& expr, std::set<std::string>& names);

}  // namespace kx_expr
