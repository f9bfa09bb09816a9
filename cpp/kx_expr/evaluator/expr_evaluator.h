#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kx_expr/evaluator/eval_cache.h"
#include "kx_expr/evaluator/function_registry.h"
#include "kx_expr/evaluator/signal_evaluator.h"

namespace kx_expr {

// Evaluates a compiled graph node by node, in node order, over whole columns, checking that
// every node yields one value per row. With a cache, the results of the windowed and indicator
// ops are shared with every other evaluator holding the same cache.
class ExprEvaluator final : public SignalEvaluator {
 public:
  // Its own built-in functions and no cache.
  ExprEvaluator();
  // Its own built-in functions and the given shared cache, whose count it keeps while it lives.
  explicit ExprEvaluator(std::shared_ptr<EvalCache> cache);
  static ExprEvaluator with_handle(std::shared_ptr<EvalCache> cache) {
    return ExprEvaluator(std::move(cache));
  }

  kx_common::Result<OutputColumns> evaluate(const CompiledExpr& compiled,
                                            const InputColumns& columns,
                                            const ParameterValues& params) const override;

  const FunctionRegistry& registry() const { return registry_; }
  const std::shared_ptr<EvalCache>& cache() const { return cache_; }

 private:
  FunctionRegistry registry_;
  std::shared_ptr<EvalCache> cache_;
};

// The column stored under exactly `name`, or null.
const std::shared_ptr<arrow::Array>* lookup_input_column(const InputColumns& columns,
                                                         const std::string& name);
// The parameter value stored under exactly `name`, or null.
const kx_common::LiteralValue* lookup_expr_param(const ParameterValues& params,
                                                 const std::string& name);

// One node's result: its kernel applied to the node's input arrays (in input order) and the
// op's settings; Literal, Parameter and Scan use the frame's common length. Kernels take the
// intermediate series of the evaluation from `shared` (when given) and leave theirs there.
OperatorResult eval_node_op(const ExprEvaluator& evaluator, const NodeOp& op, InputArrays inputs,
                            const InputColumns& columns, const ParameterValues& params,
                            int64_t expected_length,
                            indicators::SharedSeries* shared = nullptr);

// The op's one setting as 64 bits (a count, or the bit pattern of EwmMean's span) when the op's
// results are cached, nothing otherwise.
std::optional<uint64_t> cached_op_setting(const NodeOp& op);

}  // namespace kx_expr
