#include "kx_expr/evaluator/expr_evaluator.h"

#include <string>
#include <utility>
#include <vector>

#include "kx_common/log.h"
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
  std::vector<std::shared_ptr<arrow::Array>> inputs;
  for (size_t index = 0; index < nodes.size(); ++index) {
    const CompiledNode& node = nodes[index];
    inputs.clear();
    for (const uint64_t input : node.inputs) {
      if (input >= nodes.size() || slots[input] == nullptr) {
        return DataError::expression("invalid compiled graph: missing input node " +
                                     std::to_string(input));
      }
      inputs.push_back(slots[input]);
    }

    std::shared_ptr<arrow::Array> result;
    const std::optional<uint64_t> setting =
        cache_ != nullptr ? cached_op_setting(node.op) : std::nullopt;
    if (setting) {
      const uint64_t op_index = node.op.index();
      const EvalCacheKey key = make_eval_cache_key(op_index, *setting, inputs);
      result = cache_->lookup(key, op_index, *setting, inputs);
      if (result == nullptr) {
        KX_ASSIGN_OR_RETURN(result,
                            eval_node_op(*this, node.op, inputs, columns, params, length, &shared));
        cache_->insert(key, op_index, *setting, inputs, result);
      }
    } else {
      KX_ASSIGN_OR_RETURN(result,
                          eval_node_op(*this, node.op, inputs, columns, params, length, &shared));
    }

    if (result->length() != length) {
      return DataError::expression("expression node " + std::to_string(index) +
                                   " produced length " + std::to_string(result->length()) +
                                   ", expected " + std::to_string(length));
    }
    slots[index] = std::move(result);
  }

  OutputColumns outputs;
  const size_t pairs = std::min(compiled.output_indices.size(), compiled.output_names.size());
  for (size_t position = 0; position < pairs; ++position) {
    const uint64_t node = compiled.output_indices[position];
    const std::string& name = compiled.output_names[position];
    if (node >= nodes.size() || slots[node] == nullptr) {
      return DataError::expression("missing output node " + std::to_string(node) + " for '" + name +
                                   "'");
    }
    outputs.insert_or_assign(name, slots[node]);
  }
  return outputs;
}

}  // namespace kx_expr
