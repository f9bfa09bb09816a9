#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_expr/compiler/compiled_expr.h"
#include "kx_expr/model/expr.h"

namespace kx_expr {

// Canonical key of a node (its operation's rendering, "|", its input list) to its position. One
// table serves a whole compile_named_exprs call, so equal sub-expressions of every output share
// one node. Scan nodes are never entered.
using SharingTable = std::unordered_map<std::string, uint64_t>;

// Compiles one expression as a graph whose single output is named "output". Every period and
// factor must be resolved already (InternalError otherwise).
kx_common::Result<CompiledExpr> compile_expr(Expr expr);

// Compiles every entry as an output of one graph: outputs in ascending byte-wise name order,
// each expression folded first, equal sub-graphs built once. An empty map is refused with
// "cannot compile empty expression set".
kx_common::Result<CompiledExpr> compile_named_exprs(
    const std::unordered_map<std::string, Expr>& exprs);
kx_common::Result<CompiledExpr> compile_named_exprs(const std::map<std::string, Expr>& exprs);

// Appends the nodes that `expr` needs (operands first, left to right, shared nodes found in
// `table`) and returns the position of the node computing it.
kx_common::Result<uint64_t> compile_node(Expr expr, std::vector<CompiledNode>& nodes,
                                         SharingTable& table);

// An expression split into its node operation and its operand expressions in operand order.
struct LoweredExpr {
  NodeOp op;
  std::vector<Expr> operands;
};

// Never fails for a resolved expression that is not Scan, ScanPrev or ScanVar; those, and a
// period or factor still naming a parameter, throw InternalError.
LoweredExpr lower_expr_op(Expr expr);

// "Lag { periods: 5 }|[0]".
std::string sharing_key(const NodeOp& op, const std::vector<uint64_t>& inputs);

}  // namespace kx_expr
