/*
 * Renders scan programs as text. append_scan_op_rendering unpacks the variant and append_op
 * chooses the layout at compile time from the instruction's type or the names of its members; the
 * program renderer calls it for each instruction in turn.
 */
#include "kx_expr/compiler/compiled_scan.h"

#include "kx_common/numbers.h"
#include "kx_expr/compiler/rendering.h"

namespace kx_expr {

namespace {

// Operands 2 and 5 become "(2, 5)", and a single 0 becomes "(0)".
void append_operands(std::string& out, std::initializer_list<uint64_t> operands) {
  out += '(';
  bool first = true;
  for (uint64_t operand : operands) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(operand);
  }
  out += ')';
}

// An instruction type added to the variant must have one of the member names tested here or a
// member a, otherwise this does not compile. One with further operands needs its own branch, as
// IfElse has, or they are left out of the text.
template <class Op>
void append_op(std::string& out, const Op& op) {
  if constexpr (std::is_same_v<Op, scan_op::IfElse>) {
    rendering::Record record(out, Op::kName);
    record.field("cond") += std::to_string(op.cond);
    record.field("then_val") += std::to_string(op.then_val);
    record.field("else_val") += std::to_string(op.else_val);
    record.close();
  } else if constexpr (std::is_same_v<Op, scan_op::Literal>) {
    out += Op::kName;
    out += '(';
    kx_common::append_f64_debug(out, op.value);
    out += ')';
  } else {
    out += Op::kName;
    // Tested before the fallback because binary instructions also have a member a: Max on 2 and 5
    // would otherwise print as "Max(2)".
    if constexpr (requires { op.b; }) {
      append_operands(out, {op.a, op.b});
    } else if constexpr (requires { op.column; }) {
      append_operands(out, {op.column});
    } else if constexpr (requires { op.param; }) {
      append_operands(out, {op.param});
    } else if constexpr (requires { op.state; }) {
      append_operands(out, {op.state});
    } else if constexpr (requires { op.reg; }) {
      append_operands(out, {op.reg});
    } else {
      append_operands(out, {op.a});
    }
  }
}

}  // namespace

void append_scan_op_rendering(std::string& out, const ScanOp& op) {
  std::visit([&out](const auto& alternative) { append_op(out, alternative); }, op);
}

std::string render_scan_op(const ScanOp& op) {
  return rendering::to_text(op, append_scan_op_rendering);
}

void append_compiled_scan_rendering(std::string& out, const CompiledScan& scan) {
  rendering::Record record(out, "CompiledScan");
  record.field("num_states") += std::to_string(scan.num_states);
  rendering::append_index_list(record.field("init_node_indices"), scan.init_node_indices);
  rendering::append_text_list(record.field("data_column_names"), scan.data_column_names);
  rendering::append_index_list(record.field("data_node_indices"), scan.data_node_indices);
  rendering::append_text_list(record.field("param_names"), scan.param_names);
  rendering::append_list(record.field("instructions"), scan.instructions, append_scan_op_rendering);
  rendering::append_index_list(record.field("step_result_registers"), scan.step_result_registers);
  // Each pair prints as step index, then state index, so (1, 0) says that state 0 takes the value
  // of step 1. The lambda unpacks the pair because append_operands takes a list.
  rendering::append_list(record.field("state_writeback"), scan.state_writeback,
                         [](std::string& sink, const std::pair<uint64_t, uint64_t>& pair) {
                           append_operands(sink, {pair.first, pair.second});
                         });
  record.field("output_register") += std::to_string(scan.output_register);
  record.field("num_registers") += std::to_string(scan.num_registers);
  record.close();
}

std::string render_compiled_scan(const CompiledScan& scan) {
  return rendering::to_text(scan, append_compiled_scan_rendering);
}

}  // namespace kx_expr
