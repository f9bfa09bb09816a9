/*
 * Walks expression trees for the scan compiler, to find out whether an expression reads scan state
 * and which column or parameter names its instructions need. The state check descends through
 * everything but a nested scan, while the name walk stops at any form that does not become an
 * instruction.
 */
#include "kx_expr/compiler/scan_references.h"

#include <algorithm>

namespace kx_expr {

namespace {

// The variants whose operands become instructions of the scan program.
bool is_instruction_form(ExprKind kind) {
  switch (kind) {
    case ExprKind::Add:
    case ExprKind::Sub:
    case ExprKind::Mul:
    case ExprKind::Div:
    case ExprKind::Gt:
    case ExprKind::Lt:
    case ExprKind::Eq:
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Not:
    case ExprKind::IfElse:
    case ExprKind::Function:
      return true;
    default:
      return false;
  }
}

void collect_leaf_names(const Expr& expr, ExprKind leaf, std::vector<std::string>& names) {
  if (expr.kind() == leaf) {
    // `names` may already hold entries from earlier expressions, so the search drops duplicates
    // across calls too; Add(a, Mul(b, a)) on an empty list gives a, b.
    if (std::find(names.begin(), names.end(), expr.name()) == names.end()) {
      names.push_back(expr.name());
    }
    return;
  }
  if (!is_instruction_form(expr.kind())) return;
  for_each_child(expr, [&](const Expr& child) { collect_leaf_names(child, leaf, names); });
}

}  // namespace

bool references_scan_state(const Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::ScanPrev:
    case ExprKind::ScanVar:
      return true;
    case ExprKind::Scan:
      return false;
    default:
      break;
  }
  bool found = false;
  for_each_child(expr, [&found](const Expr& child) {
    // The child walk runs to its end, so the flag spares the remaining children a search.
    if (!found) found = references_scan_state(child);
  });
  return found;
}

void collect_scan_columns(const Expr& expr, std::vector<std::string>& names) {
  collect_leaf_names(expr, ExprKind::Column, names);
}

void collect_scan_parameters(const Expr& expr, std::vector<std::string>& names) {
  collect_leaf_names(expr, ExprKind::Parameter, names);
}

}  // namespace kx_expr
