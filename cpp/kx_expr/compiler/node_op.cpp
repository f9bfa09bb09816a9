/*
 * Renders a node operation as its name or its canonical text, choosing the form at compile time
 * from the alternative's type. Sharing keys are built from this text, so two operations that must
 * stay separate nodes must never render alike.
 */
#include "kx_expr/compiler/node_op.h"

#include "kx_common/numbers.h"
#include "kx_common/text.h"
#include "kx_expr/compiler/rendering.h"

namespace kx_expr {

namespace {

void append_setting(std::string& out, uint64_t count) { rendering::append_index(out, count); }
void append_setting(std::string& out, double factor) { kx_common::append_f64_debug(out, factor); }
void append_setting(std::string& out, const std::string& text) {
  kx_common::append_debug_quoted(out, text);
}

template <class Op>
void append_op(std::string& out, const Op& op) {
  out += Op::kName;
  // Tested first because Scan has no kSettingNames for the last condition to read. A null program
  // renders as "Scan()".
  if constexpr (std::is_same_v<Op, node::Scan>) {
    out += '(';
    if (op.scan != nullptr) append_compiled_scan_rendering(out, *op.scan);
    out += ')';
  } else if constexpr (std::is_same_v<Op, node::Literal>) {
    out += '(';
    kx_common::append_literal_rendering(out, op.value);
    out += ')';
  } else if constexpr (std::is_same_v<Op, node::Column> || std::is_same_v<Op, node::Parameter>) {
    out += '(';
    kx_common::append_debug_quoted(out, op.name);
    out += ')';
  } else if constexpr (Op::kSettingNames.size() > 0) {
    out += " { ";
    size_t position = 0;
    // position pairs each value with its name and holds back the comma before the first, as in
    // "window: 20, num_std: 2.0".
    std::apply(
        [&](const auto&... values) {
          ((out += position == 0 ? "" : ", ", out += Op::kSettingNames[position], out += ": ",
            append_setting(out, values), ++position),
           ...);
        },
        op.settings());
    out += " }";
  }
}

}  // namespace

std::string_view node_op_name(const NodeOp& op) {
  return std::visit(
      [](const auto& alternative) { return std::decay_t<decltype(alternative)>::kName; }, op);
}

void append_node_op_rendering(std::string& out, const NodeOp& op) {
  std::visit([&out](const auto& alternative) { append_op(out, alternative); }, op);
}

std::string render_node_op(const NodeOp& op) {
  return rendering::to_text(op, append_node_op_rendering);
}

}  // namespace kx_expr
