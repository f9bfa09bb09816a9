/*
 * Sorts signals by how they reach other symbols, applies the ones that do, and evaluates position
 * sizing per symbol. The environments are the shared state: the multi-symbol steps update them in
 * a fixed order, and sizing then evaluates against them. Sizing therefore has to run after those
 * steps to see their results. Errors from any step are returned at once.
 */
#include "kx_core/pipeline/signal_steps.h"

#include <arrow/type.h>

#include <memory>
#include <utility>

#include "kx_core/alignment/resample.h"
#include "kx_core/orchestrator/signal_tasks.h"
#include "kx_expr/compiler/multi_symbol_nodes.h"

namespace kx_core {

using kx_common::DataError;

// Each name lands in exactly one class, and because names are appended as `order` is walked, every
// class keeps the dependency order.
kx_common::Result<SignalClasses> classify_signals(const kx_strategy::CompiledStrategy& strategy,
                                                  const std::vector<std::string>& order) {
  SignalClasses classes;
  for (const std::string& name : order) {
    KX_ASSIGN_OR_RETURN(const kx_expr::CompiledExpr* found, compiled_signal(strategy, name));
    const kx_expr::CompiledExpr& compiled = *found;
    // Tested first, so a signal holding both a cross-sectional operation and a symbol reference
    // counts as cross-sectional and must pass the shape check.
    if (kx_expr::has_cross_sectional_op(compiled)) {
      KX_TRY(check_cross_sectional_shape(name, compiled));
      classes.cross_sectional.push_back(name);
    } else if (kx_expr::has_symbol_ref_op(compiled)) {
      // A reference that cannot be read directly is evaluated as a composite expression.
      auto reference = kx_expr::extract_symbol_ref(compiled);
      // Both a failed extraction and an empty one lead to the composite class; the extraction
      // error itself is not returned.
      if (reference.ok() && reference->has_value()) {
        classes.symbol_ref.push_back(name);
      } else {
        classes.composite.push_back(name);
      }
    } else {
      classes.per_symbol.push_back(name);
    }
  }
  return classes;
}

kx_common::Status apply_multi_symbol_signals(const SignalClasses& classes,
                                             const kx_strategy::CompiledStrategy& strategy,
                                             const kx_expr::SignalEvaluator& evaluator,
                                             const std::map<std::string, uint32_t>& symbol_names,
                                             const std::vector<SymbolId>& symbols,
                                             SymbolEnvs& envs) {
  // Each step works on the environments left by the one before. A failure skips the remaining
  // steps but does not undo changes already made to `envs`.
  KX_TRY(apply_cross_sectional_signals(classes.cross_sectional, strategy, symbols, envs));
  KX_TRY(apply_symbol_ref_signals(classes.symbol_ref, strategy, symbol_names, symbols, envs));
  return apply_composite_signals(classes.composite, strategy, evaluator, symbol_names, symbols,
                                 envs);
}

kx_common::Result<SizingSeries> evaluate_position_sizing(
    const kx_strategy::CompiledStrategy& strategy, const kx_expr::SignalEvaluator& evaluator,
    const std::vector<SymbolId>& symbols, const SymbolEnvs& envs, const BucketList* buckets,
    size_t grid_length) {
  SizingSeries sizing;
  sizing.reserve(symbols.size());
  for (const SymbolId symbol : symbols) {
    const auto env = envs.find(symbol);
    // Every listed symbol needs an environment, even if no signal was evaluated for it.
    if (env == envs.end()) {
      return DataError::data("missing env for " + kx_data::symbol_id_debug(symbol));
    }
    KX_ASSIGN_OR_RETURN(auto outputs, evaluator.evaluate(strategy.position_sizing, env->second,
                                                         strategy.parameters));
    const auto* output = output_entry(outputs);
    if (output == nullptr) return DataError::expression("position sizing produced no output");
    // Both levels are checked: `output` may point at an entry whose array is null. The type test
    // also justifies the static cast below.
    if (*output == nullptr || (*output)->type_id() != arrow::Type::DOUBLE) {
      return DataError::expression("position sizing expression must evaluate to Float64Array");
    }
    auto values = std::static_pointer_cast<arrow::DoubleArray>(*output);
    // In hybrid mode one value per coarse bar, laid on the last grid row of its bucket.
    if (buckets != nullptr) {
      // The coarse series is shorter than the grid, and sizing_view later rejects any series whose
      // length differs from the grid's. Without buckets the evaluator's array is stored unchanged,
      // so it must already have one value per grid row.
      values = alignment::place_at_bucket_ends(*values, *buckets, grid_length);
    }
    sizing.insert_or_assign(symbol, std::move(values));
  }
  return sizing;
}

}  // namespace kx_core
