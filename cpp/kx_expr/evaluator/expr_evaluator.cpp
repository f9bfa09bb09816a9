/*
 * Computes every node of a compiled graph in one forward pass and returns the named output
 * columns. A node's value can be held in three ways: as a plain number in `scalars`, as a waiting
 * step of the fused batch in `step_of`, or as a finished array in `slots`. A node that cannot join
 * the batch first forces it to run if it reads a waiting step, then goes through a scalar
 * shortcut, the cache or eval_node_op. The batch runs a last time before the outputs are
 * collected, so by then each output is a number or an array.
 */
#include "kx_expr/evaluator/expr_evaluator.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kx_common/log.h"
#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/evaluator/fused_elementwise.h"
#include "kx_expr/evaluator/if_else.h"
#include "kx_expr/evaluator/scalar_operand.h"
#include "kx_expr/indicators/shared_series.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::Result;

constexpr std::string_view kTarget = "kx_expr::evaluator";

// The common row count: that of the first column met, every other column checked against it;
// 1 without columns, so a graph of literals and parameters yields one row.
Result<int64_t> common_length(const InputColumns& columns) {
  if (columns.empty()) return int64_t{1};
  const int64_t length = columns.begin()->second->length();
  for (const auto& [name, column] : columns) {
    if (column->length() != length) {
      return DataError::expression("input column '" + name + "' has length " +
                                   std::to_string(column->length()) + ", expected " +
                                   std::to_string(length));
    }
  }
  return length;
}

}  // namespace

ExprEvaluator::ExprEvaluator() = default;

// A null `cache` acts as no cache, because evaluate tests the pointer before using it.
ExprEvaluator::ExprEvaluator(std::shared_ptr<EvalCache> cache) : cache_(std::move(cache)) {}

Result<OutputColumns> ExprEvaluator::evaluate(const CompiledExpr& compiled,
                                              const InputColumns& columns,
                                              const ParameterValues& params) const {
  const kx_common::log::Span span(kx_common::log::Level::Trace, kTarget, "evaluate");
  const auto entered = span.enter();
  const std::vector<CompiledNode>& nodes = compiled.nodes;
  if (nodes.empty()) return DataError::expression("cannot evaluate empty compiled expression");
  KX_ASSIGN_OR_RETURN(const int64_t length, common_length(columns));

  // Every node's result stays alive until the outputs are collected, and so does every input
  // that the shared series are keyed by.
  std::vector<std::shared_ptr<arrow::Array>> slots(nodes.size());
  indicators::SharedSeries shared;
  // All announcements are made before the first kernel runs. MacdSignal and MacdHist pass the same
  // three settings, so either node announces for both.
  for (const CompiledNode& node : nodes) {
    if (const auto* signal = std::get_if<node::MacdSignal>(&node.op)) {
      shared.announce_macd_signal(signal->fast, signal->slow, signal->signal);
    } else if (const auto* hist = std::get_if<node::MacdHist>(&node.op)) {
      shared.announce_macd_signal(hist->fast, hist->slow, hist->signal);
    }
  }
  // Numeric literals stay numbers: element-wise operators take them as they are, and a column
  // of copies is made only for a node (or an output) that needs one.
  std::vector<std::optional<double>> scalars(nodes.size());
  // Returns the node's array, building it on first use and keeping it in its slot for later
  // readers. An empty slot here belongs to a numeric literal, which has no inputs, hence the empty
  // input list passed to eval_node_op. Waiting steps must be run before this is called on them, or
  // they would be evaluated without their inputs.
  const auto column_of = [&](uint64_t node) -> Result<std::shared_ptr<arrow::Array>> {
    if (slots[node] == nullptr) {
      const auto make = [&] {
        return eval_node_op(*this, nodes[node].op, {}, columns, params, length, &shared);
      };
      const auto* literal = std::get_if<node::Literal>(&nodes[node].op);
      if (literal != nullptr && cache_ != nullptr) {
        // Taking literal columns from the cache also gives them the same address in each
        // evaluation, so a cached op that reads one can hit again; a freshly made copy would miss.
        KX_ASSIGN_OR_RETURN(slots[node], cache_->literal_column(literal->value, length, make));
      } else {
        KX_ASSIGN_OR_RETURN(slots[node], make());
      }
    }
    return slots[node];
  };
  // Element-wise nodes over null-free operands wait in `batch` until a later node or the outputs
  // read them; the batch then computes them together, block by block, and keeps the arrays of
  // those still read.
  FusedBatch batch;
  std::vector<std::optional<size_t>> step_of(nodes.size());
  std::vector<uint64_t> batch_nodes;
  std::vector<bool> is_output(nodes.size(), false);
  for (const uint64_t node : compiled.output_indices) {
    if (node < nodes.size()) is_output[node] = true;
  }
  // The index of the last node reading each node, 0 when none does. Indices out of range are
  // skipped here and reported by the main loop.
  std::vector<size_t> last_reader(nodes.size(), 0);
  for (size_t index = 0; index < nodes.size(); ++index) {
    for (const uint64_t input : nodes[index].inputs) {
      if (input < nodes.size()) last_reader[input] = std::max(last_reader[input], index);
    }
  }
  // Runs the waiting steps and moves their arrays into `slots`. `next` is the first node not yet
  // computed, and a step needs an array only if it is an output or is read at `next` or later.
  // With steps 3 and 4 waiting, 3 read only by 4, and node 5 forcing the run, last_reader[3] = 4
  // is below 5, so only 4 is kept. Entry i of batch_nodes must be the batch's step i, since `keep`
  // and `arrays` are matched by position.
  const auto run_batch = [&](size_t next) -> kx_common::Status {
    if (batch.empty()) return kx_common::ok_status();
    std::vector<bool> keep(batch_nodes.size());
    for (size_t step = 0; step < batch_nodes.size(); ++step) {
      const uint64_t node = batch_nodes[step];
      keep[step] = is_output[node] || last_reader[node] >= next;
    }
    KX_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Array>> arrays, batch.run(length, keep));
    for (size_t step = 0; step < batch_nodes.size(); ++step) {
      slots[batch_nodes[step]] = std::move(arrays[step]);
      step_of[batch_nodes[step]].reset();
    }
    batch_nodes.clear();
    return kx_common::ok_status();
  };
  // Describes an input for the batch, or gives nothing if the batch cannot take it. Numbers are
  // tried first because a literal may also have a column by now, and the number needs no memory
  // reads. Column pointers are borrowed: they stay valid until the batch runs because `slots`
  // holds the arrays for the whole evaluation.
  const auto fused_operand = [&](uint64_t input, bool boolean) -> std::optional<FusedOperand> {
    FusedOperand operand;
    if (scalars[input]) {
      if (boolean) return std::nullopt;
      operand.scalar = *scalars[input];
      return operand;
    }
    if (step_of[input]) {
      if (batch.yields_boolean(*step_of[input]) != boolean) return std::nullopt;
      operand.kind = FusedOperand::Kind::Step;
      operand.step = *step_of[input];
      return operand;
    }
    const std::shared_ptr<arrow::Array>& array = slots[input];
    if (array == nullptr || array->length() != length || has_nulls(*array)) return std::nullopt;
    operand.kind = FusedOperand::Kind::Column;
    if (boolean) {
      // The bit pointer can only start on a whole byte: offset 16 moves it by 2 bytes, while
      // offset 3 falls inside a byte and sends the node down the ordinary path.
      if (array->type_id() != arrow::Type::BOOL || array->offset() % 8 != 0) return std::nullopt;
      const auto& bools = static_cast<const arrow::BooleanArray&>(*array);
      if (length > 0 && value_bits(bools) == nullptr) return std::nullopt;
      operand.bits = length > 0 ? value_bits(bools) + array->offset() / 8 : nullptr;
    } else {
      if (array->type_id() != arrow::Type::DOUBLE) return std::nullopt;
      operand.values = static_cast<const arrow::DoubleArray&>(*array).raw_values();
    }
    return operand;
  };
  // Takes the node into the batch when every operand allows it.
  const auto joins_batch = [&](size_t index) {
    const CompiledNode& node = nodes[index];
    const std::optional<FusedOp> op = fused_op_of(node.op, node.inputs.size());
    if (!op) return false;
    const bool boolean = reads_boolean(*op);
    const std::optional<FusedOperand> left = fused_operand(node.inputs[0], boolean);
    // A one-input op repeats its left operand on the right, so the checks below serve both shapes.
    const std::optional<FusedOperand> right =
        node.inputs.size() > 1 ? fused_operand(node.inputs[1], boolean) : left;
    if (!left || !right) return false;
    // With numbers alone there is no column to read, so the node takes the ordinary path, where
    // column_of lays them out.
    if (left->kind == FusedOperand::Kind::Scalar && right->kind == FusedOperand::Kind::Scalar) {
      return false;
    }
    // Both lists must grow together here, as run_batch pairs them by position.
    step_of[index] = batch.add(*op, *left, *right);
    batch_nodes.push_back(index);
    return true;
  };
  const auto present = [&](uint64_t node) {
    return node < nodes.size() &&
           (slots[node] != nullptr || scalars[node].has_value() || step_of[node].has_value());
  };
  std::vector<std::shared_ptr<arrow::Array>> inputs;
  for (size_t index = 0; index < nodes.size(); ++index) {
    const CompiledNode& node = nodes[index];
    // Inputs must come before their readers in node order. An input that is out of range or not
    // yet computed stops the evaluation here, before its index is used on the tables below.
    for (const uint64_t input : node.inputs) {
      if (!present(input)) {
        return DataError::expression("invalid compiled graph: missing input node " +
                                     std::to_string(input));
      }
    }
    scalars[index] = numeric_literal(node.op);
    if (scalars[index] || joins_batch(index)) continue;
    // One waiting input is enough to run the whole batch, after which all the node's inputs have
    // left it. A node that reads none of the steps leaves the batch waiting. Passing `index` keeps
    // the arrays this node is about to read.
    for (const uint64_t input : node.inputs) {
      if (step_of[input]) {
        KX_TRY(run_batch(index));
        break;
      }
    }

    std::shared_ptr<arrow::Array> result;
    // The inequality holds when exactly one operand is a number. The other is then neither a
    // number nor a waiting step, so its slot is filled. An op without a direct form returns
    // nothing and falls through to the column path.
    if (node.inputs.size() == 2 &&
        scalars[node.inputs[0]].has_value() != scalars[node.inputs[1]].has_value()) {
      const bool scalar_first = scalars[node.inputs[0]].has_value();
      const uint64_t other = node.inputs[scalar_first ? 1 : 0];
      const double scalar = *scalars[node.inputs[scalar_first ? 0 : 1]];
      std::optional<OperatorResult> direct =
          eval_with_scalar(node.op, slots[other], scalar, scalar_first);
      if (direct) {
        KX_ASSIGN_OR_RETURN(result, std::move(*direct));
      }
    }
    // With two numbers as branches only the condition needs a column, which saves laying out two
    // constant ones.
    if (result == nullptr && std::holds_alternative<node::IfElse>(node.op) &&
        node.inputs.size() == 3 && !scalars[node.inputs[0]] && scalars[node.inputs[1]] &&
        scalars[node.inputs[2]]) {
      KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> condition, column_of(node.inputs[0]));
      KX_ASSIGN_OR_RETURN(result, eval_if_else_of_numbers(condition, *scalars[node.inputs[1]],
                                                          *scalars[node.inputs[2]]));
    }
    inputs.clear();
    if (result == nullptr) {
      for (const uint64_t input : node.inputs) {
        KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> array, column_of(input));
        inputs.push_back(std::move(array));
      }
    }
    // Without a setting the op's result is not cached, and eval_node_op runs in each evaluation.
    const std::optional<uint64_t> setting =
        cache_ != nullptr ? cached_op_setting(node.op) : std::nullopt;
    if (result != nullptr) {
      // Taken with its scalar operand above.
    } else if (setting) {
      const uint64_t op_index = node.op.index();
      const EvalCacheKey key = make_eval_cache_key(op_index, *setting, inputs);
      result = cache_->lookup(key, op_index, *setting, inputs);
      if (result == nullptr) {
        KX_ASSIGN_OR_RETURN(result,
                            eval_node_op(*this, node.op, inputs, columns, params, length, &shared));
        // Two evaluations may both get here for one key. That costs a repeated computation but no
        // wrong result, as both worked from the same input arrays.
        cache_->insert(key, op_index, *setting, inputs, result);
      }
    } else {
      KX_ASSIGN_OR_RETURN(result,
                          eval_node_op(*this, node.op, inputs, columns, params, length, &shared));
    }

    // Later kernels and the batch read `length` rows from each slot, so a result of another size
    // must not be stored.
    if (result->length() != length) {
      return DataError::expression("expression node " + std::to_string(index) +
                                   " produced length " + std::to_string(result->length()) +
                                   ", expected " + std::to_string(length));
    }
    slots[index] = std::move(result);
  }

  // No node index reaches nodes.size(), so this last run keeps only the steps that are outputs.
  KX_TRY(run_batch(nodes.size()));
  OutputColumns outputs;
  // Entries beyond the shorter list are ignored, and of two outputs with the same name the later
  // one wins.
  const size_t pairs = std::min(compiled.output_indices.size(), compiled.output_names.size());
  for (size_t position = 0; position < pairs; ++position) {
    const uint64_t node = compiled.output_indices[position];
    const std::string& name = compiled.output_names[position];
    if (!present(node)) {
      return DataError::expression("missing output node " + std::to_string(node) + " for '" + name +
                                   "'");
    }
    KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column, column_of(node));
    outputs.insert_or_assign(name, std::move(column));
  }
  return outputs;
}

}  // namespace kx_expr
