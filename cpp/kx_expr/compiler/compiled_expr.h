#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_expr/compiler/node_op.h"

namespace kx_expr {

// One node of a compiled graph: its operation and the positions of its operand nodes, in the
// operation's operand order. Every input is smaller than the node's own position.
struct CompiledNode {
  NodeOp op;
  std::vector<uint64_t> inputs;

  bool operator==(const CompiledNode&) const = default;
};

// A compiled graph of one or more named expressions. The node list is the evaluation order;
// outputs are listed by name, ascending byte-wise, each with the node that computes it (two
// names may share a node). Built once, then shared read-only.
struct CompiledExpr {
  std::vector<CompiledNode> nodes;
  std::vector<uint64_t> output_indices;
  std::vector<std::string> output_names;

  bool operator==(const CompiledExpr&) const = default;
};

// CompiledNode { op: Add, inputs: [0, 1] }.
void append_compiled_node_rendering(std::string& out, const CompiledNode& node);
std::string render_compiled_node(const CompiledNode& node);

// CompiledExpr { nodes: [...], output_indices: [...], output_names: ["output"] }.
void append_compiled_expr_rendering(std::string& out, const CompiledExpr& expr);
std::string render_compiled_expr(const CompiledExpr& expr);

}  // namespace kx_expr
