/*
 * Creates a fresh ExprEvaluator, owned by the caller, behind the SignalEvaluator interface.
 */
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core::orchestrator {

std::unique_ptr<kx_expr::SignalEvaluator> default_signal_evaluator() {
  return std::make_unique<kx_expr::ExprEvaluator>();
}

}  // namespace kx_core::orchestrator
