#pragma once

#include <string>
#include <vector>

#include "kx_expr/model/expr.h"

namespace kx_expr {

// True when a ScanPrev or ScanVar occurs anywhere in the expression, through every operand and
// Function argument; a nested Scan counts as free of scan state (its references are its own).
bool references_scan_state(const Expr& expr);

// Append the Column (respectively Parameter) names not yet in `names`, in the order met. They
// descend only through the forms that become scan instructions (arithmetic, comparisons, logic,
// IfElse, Function); every other variant is computed by its own hoisted node.
void collect_scan_columns(const Expr& expr, std::vector<std::string>& names);
void collect_scan_parameters(const Expr& expr, std::vector<std::string>& names);

}  // namespace kx_expr
