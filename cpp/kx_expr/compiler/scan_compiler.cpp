/*
 * Turns one scan expression into a register program and appends a graph node that carries it. The
 * shape check runs first; then initial values and plain columns become ordinary nodes, the updates
 * are compiled in order into shared instruction and register lists, and the sub-expressions moved
 * out of the updates become nodes last. The column list has to be complete before the first update
 * is compiled, because hoisted inputs are numbered after it.
 */
#include "kx_expr/compiler/scan_compiler.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "kx_expr/compiler/rendering.h"
#include "kx_expr/compiler/scan_body.h"
#include "kx_expr/compiler/scan_references.h"

namespace kx_expr {

namespace {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

// Refusals of a scan whose record cannot be compiled at all; checked before any node is built.
Status check_scan_shape(const ScanBody& body) {
  // The update loop reads update_names[step] for each update expression, so a shortage of names
  // would index past the end. Surplus names pass and never become steps.
  if (body.update_names.size() < body.update_exprs.size()) {
    return DataError::expression("scan has " + std::to_string(body.update_exprs.size()) +
                                 " update expressions but only " +
                                 std::to_string(body.update_names.size()) +
                                 " update names; every update expression needs a name");
  }
  // init_node_indices gets one entry per initial value in order, while num_states is taken from
  // the names, so the two counts have to agree.
  if (body.init_exprs.size() != body.state_names.size()) {
    return DataError::expression("scan has " + std::to_string(body.state_names.size()) +
                                 " state names but " + std::to_string(body.init_exprs.size()) +
                                 " init expressions; every state needs exactly one");
  }
  // Initial values are ordinary column-wise nodes. Validation keeps scan references out of the
  // initial values of a top-level scan, but not of a scan nested in another scan's update.
  for (size_t i = 0; i < body.init_exprs.size(); ++i) {
    if (references_scan_state(body.init_exprs[i])) {
      return DataError::expression("scan init_expr[" + std::to_string(i) +
                                   "] contains ScanPrev/ScanVar references; initial values "
                                   "cannot depend on the state of an enclosing scan");
    }
  }
  return kx_common::ok_status();
}

}  // namespace

Result<uint64_t> compile_scan_node(Expr scan, std::vector<CompiledNode>& nodes,
                                   SharingTable& table) {
  const ScanBody& body = scan.scan();
  KX_TRY(check_scan_shape(body));
  CompiledScan program;
  program.num_states = body.state_names.size();

  for (const Expr& init : body.init_exprs) {
    KX_ASSIGN_OR_RETURN(const uint64_t index, compile_node(init, nodes, table));
    program.init_node_indices.push_back(index);
  }

  // A name's position here is its data column index. Updates reading a, b and a again, with an
  // initial value reading c, give a, b, c as columns 0, 1, 2, and the first hoisted expression
  // becomes column 3.
  std::vector<std::string> columns;
  for (const Expr& update : body.update_exprs) {
    collect_scan_columns(update, columns);
    collect_scan_parameters(update, program.param_names);
  }
  for (const Expr& init : body.init_exprs) collect_scan_columns(init, columns);
  for (const std::string& column : columns) {
    KX_ASSIGN_OR_RETURN(const uint64_t index, compile_node(Expr::column(column), nodes, table));
    program.data_node_indices.push_back(index);
  }

  std::map<std::string, uint64_t> step_by_name;
  std::vector<Expr> hoisted;
  // The context holds references, so each step sees the names, registers and instructions recorded
  // by the steps before it.
  ScanBodyContext context{body.state_names,  step_by_name,         program.step_result_registers,
                          columns,           program.param_names, program.instructions,
                          hoisted};
  for (size_t step = 0; step < body.update_exprs.size(); ++step) {
    KX_ASSIGN_OR_RETURN(const uint64_t reg, compile_scan_body(body.update_exprs[step], context));
    program.step_result_registers.push_back(reg);
    // Recorded only now, so a step reads earlier steps through ScanVar but never itself.
    const std::string& name = body.update_names[step];
    step_by_name.insert_or_assign(name, step);
    // A step named after a state is written back to the first state of that name; a step matching
    // no state leaves no pair and can be read just by name.
    for (size_t state = 0; state < body.state_names.size(); ++state) {
      if (body.state_names[state] == name) {
        program.state_writeback.emplace_back(step, state);
        break;
      }
    }
  }

  // Moved only after the loop, since the context refers to `columns` and its size fixes the
  // hoisted numbering.
  program.data_column_names = std::move(columns);
  for (size_t n = 0; n < hoisted.size(); ++n) {
    KX_ASSIGN_OR_RETURN(const uint64_t index, compile_node(hoisted[n], nodes, table));
    program.data_node_indices.push_back(index);
    program.data_column_names.push_back("__hoisted_" + std::to_string(n));
  }

  // With update names x, y, x the map holds step 2 for x, so an output of x takes the last of the
  // two results.
  const auto output = step_by_name.find(body.output);
  if (output == step_by_name.end()) {
    std::string names;
    rendering::append_text_list(names, body.update_names);
    return DataError::expression("scan output '" + body.output +
                                 "' is not in update_names: " + names);
  }
  program.output_register = program.step_result_registers[output->second];
  program.num_registers = program.instructions.size();

  // Never entered in the sharing table: every Scan expression gets a node of its own.
  std::vector<uint64_t> inputs = program.init_node_indices;
  // Inputs are ordered as initial values, columns, then hoisted expressions: with 2 states, 3
  // columns and 1 hoisted expression they sit at 0-1, 2-4 and 5.
  inputs.insert(inputs.end(), program.data_node_indices.begin(), program.data_node_indices.end());
  const uint64_t position = nodes.size();
  nodes.push_back(CompiledNode{node::Scan{std::make_shared<const CompiledScan>(std::move(program))},
                               std::move(inputs)});
  return position;
}

}  // namespace kx_expr
