/*
 * Finds nodes that need other symbols' data and extracts the column they read. The predicates
 * search the whole graph, but the extractors differ: extract_symbol_ref looks only at the last
 * node, extract_cross_sectional at the first match anywhere. A SymbolRef below the root therefore
 * makes has_symbol_ref_op true while extract_symbol_ref returns nothing.
 */
#include "kx_expr/compiler/multi_symbol_nodes.h"

#include <algorithm>

namespace kx_expr {

namespace {

using kx_common::DataError;

bool is_cross_sectional(const NodeOp& op) {
  return std::holds_alternative<node::CrossSectionalMean>(op) ||
         std::holds_alternative<node::CrossSectionalRank>(op);
}

// The Column that a multi-symbol node reads directly, or the refusal of any other shape.
kx_common::Result<const node::Column*> column_operand(const CompiledExpr& expr,
                                                      const CompiledNode& multi_symbol_node,
                                                      const char* input_count_message,
                                                      const char* sub_expression_message) {
  // Must come first, since front() on an empty input list is undefined.
  if (multi_symbol_node.inputs.size() != 1) return DataError::expression(input_count_message);
  const uint64_t input = multi_symbol_node.inputs.front();
  // An input index past the end counts as a non-Column and gets the same refusal. The pointer
  // returned leads into expr.nodes, so both extractors copy the name out before they return.
  const node::Column* column =
      input < expr.nodes.size() ? std::get_if<node::Column>(&expr.nodes[input].op) : nullptr;
  if (column == nullptr) return DataError::expression(sub_expression_message);
  return column;
}

}  // namespace

bool has_symbol_ref_op(const CompiledExpr& expr) {
  return std::any_of(expr.nodes.begin(), expr.nodes.end(), [](const CompiledNode& node) {
    return std::holds_alternative<node::SymbolRef>(node.op);
  });
}

bool has_cross_sectional_op(const CompiledExpr& expr) {
  return std::any_of(expr.nodes.begin(), expr.nodes.end(),
                     [](const CompiledNode& node) { return is_cross_sectional(node.op); });
}

kx_common::Result<std::optional<std::pair<std::string, std::string>>> extract_symbol_ref(
    const CompiledExpr& expr) {
  using Found = std::optional<std::pair<std::string, std::string>>;
  // An empty graph has no root, and back() on it would be undefined.
  if (expr.nodes.empty()) return Found();
  const CompiledNode& root = expr.nodes.back();
  const auto* symbol_ref = std::get_if<node::SymbolRef>(&root.op);
  if (symbol_ref == nullptr) return Found();
  KX_ASSIGN_OR_RETURN(
      const node::Column* column,
      column_operand(expr, root, "SymbolRef op must have exactly one input",
                     "SymbolRef argument must be a column or signal name, not a sub-expression; "
                     "define the sub-expression as a separate signal"));
  return Found(std::in_place, symbol_ref->symbol, column->name);
}

kx_common::Result<std::optional<std::pair<std::string, bool>>> extract_cross_sectional(
    const CompiledExpr& expr) {
  using Found = std::optional<std::pair<std::string, bool>>;
  // The match need not be the root: for the nodes Column("close"), CrossSectionalRank, Add the
  // result is ("close", true).
  const auto first =
      std::find_if(expr.nodes.begin(), expr.nodes.end(),
                   [](const CompiledNode& node) { return is_cross_sectional(node.op); });
  if (first == expr.nodes.end()) return Found();
  KX_ASSIGN_OR_RETURN(
      const node::Column* column,
      column_operand(expr, *first, "cross-sectional op must have exactly one input",
                     "cross-sectional op argument must be a column or signal name, not a "
                     "sub-expression; define the sub-expression as a separate signal"));
  // Only two types pass is_cross_sectional, so whatever is not a rank is a mean.
  const bool rank = std::holds_alternative<node::CrossSectionalRank>(first->op);
  return Found(std::in_place, column->name, rank);
}

}  // namespace kx_expr
