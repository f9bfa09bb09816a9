/*
 * Renders compiled nodes and whole graphs as text. The append functions write onto a caller's
 * string, which lets the graph renderer reuse the node renderer for each list element, and the
 * render functions wrap them to return a new string.
 */
#include "kx_expr/compiler/compiled_expr.h"

#include "kx_expr/compiler/rendering.h"

namespace kx_expr {

void append_compiled_node_rendering(std::string& out, const CompiledNode& node) {
  rendering::Record record(out, "CompiledNode");
  append_node_op_rendering(record.field("op"), node.op);
  rendering::append_index_list(record.field("inputs"), node.inputs);
  record.close();
}

std::string render_compiled_node(const CompiledNode& node) {
  return rendering::to_text(node, append_compiled_node_rendering);
}

void append_compiled_expr_rendering(std::string& out, const CompiledExpr& expr) {
  rendering::Record record(out, "CompiledExpr");
  rendering::append_list(record.field("nodes"), expr.nodes, append_compiled_node_rendering);
  // Read this list and the next in step: [3, 3] with names a and b means both come from node 3.
  rendering::append_index_list(record.field("output_indices"), expr.output_indices);
  rendering::append_text_list(record.field("output_names"), expr.output_names);
  record.close();
}

std::string render_compiled_expr(const CompiledExpr& expr) {
  return rendering::to_text(expr, append_compiled_expr_rendering);
}

}  // namespace kx_expr
