#include <arrow/type.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_core/alignment/resample.h"
#include "kx_core/orchestrator/signal_tasks.h"
#include "kx_core/pipeline/multi_symbol_signals.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/signal_order.h"
#include "kx_expr/compiler/multi_symbol_nodes.h"

namespace kx_core {
namespace {

using kx_common::DataError;

// The signal names of each class, in dependency order.
struct SignalClasses {
  std::vector<std::string> cross_sectional;
  std::vector<std::string> symbol_ref;
  std::vector<std::string> composite;
  std::vector<std::string> per_symbol;
};

kx_common::Result<SignalClasses> classify_signals(const kx_strategy::CompiledStrategy& strategy,
                                                  const std::vector<std::string>& order) {
  SignalClasses classes;
  for (const std::string& name : order) {
    KX_ASSIGN_OR_RETURN(const kx_expr::CompiledExpr* found, compiled_signal(strategy, name));
    const kx_expr::CompiledExpr& compiled = *found;
    if (kx_expr::has_cross_sectional_op(compiled)) {
      KX_TRY(check_cross_sectional_shape(name, compiled));
      classes.cross_sectional.push_back(name);
    } else if (kx_expr::has_symbol_ref_op(compiled)) {
      // A reference that cannot be read directly is evaluated as a composite expression.
      auto reference = kx_expr::extract_symbol_ref(compiled);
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

SignalLevels per_symbol_levels(const SignalLevels& levels,
                               const std::vector<std::string>& per_symbol) {
  const std::unordered_set<std::string> keep(per_symbol.begin(), per_symbol.end());
  SignalLevels reduced;
  for (const auto& level : levels) {
    std::vector<std::string> names;
    for (const std::string& name : level) {
      if (keep.contains(name)) names.push_back(name);
    }
    if (!names.empty()) reduced.push_back(std::move(names));
  }
  return reduced;
}

kx_common::Result<SymbolEnvs> evaluate_per_symbol(const std::vector<SymbolId>& symbols,
                                                  const SignalTaskContext& context) {
  auto results = kx_common::parallel_map(
      symbols.size(), [&](size_t i) { return run_signal_eval_task(symbols[i], context); });
  SymbolEnvs envs;
  envs.reserve(symbols.size());
  // The first failure in symbol order, whatever order the tasks finished in.
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
    envs.insert_or_assign(result->first, std::move(result->second));
  }
  return envs;
}

kx_common::Result<SizingSeries> evaluate_position_sizing(
    const kx_strategy::CompiledStrategy& strategy, const kx_expr::SignalEvaluator& evaluator,
    const std::vector<SymbolId>& symbols, const SymbolEnvs& envs, const BucketList* buckets,
    size_t grid_length) {
  SizingSeries sizing;
  sizing.reserve(symbols.size());
  for (const SymbolId symbol : symbols) {
    const auto env = envs.find(symbol);
    if (env == envs.end()) {
      return DataError::data("missing env for " + kx_data::symbol_id_debug(symbol));
    }
    KX_ASSIGN_OR_RETURN(auto outputs, evaluator.evaluate(strategy.position_sizing, env->second,
                                                         strategy.parameters));
    const auto* output = output_entry(outputs);
    if (output == nullptr) return DataError::expression("position sizing produced no output");
    if (*output == nullptr || (*output)->type_id() != arrow::Type::DOUBLE) {
      return DataError::expression("position sizing expression must evaluate to Float64Array");
    }
    auto values = std::static_pointer_cast<arrow::DoubleArray>(*output);
    // In hybrid mode one value per coarse bar, laid on the last grid row of its bucket.
    if (buckets != nullptr) {
      values = alignment::place_at_bucket_ends(*values, *buckets, grid_length);
    }
    sizing.insert_or_assign(symbol, std::move(values));
  }
  return sizing;
}

}  // namespace

kx_common::Result<SignalPhaseOutput> run_signal_phase(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources,
    const RunIntervals& intervals, const TimeframePrep& timeframes) {
  const PhaseClock clock;
  KX_ASSIGN_OR_RETURN(const std::vector<std::string> order,
                      signal_dependency_order(strategy.signals));
  KX_ASSIGN_OR_RETURN(const SignalLevels levels, signal_levels(strategy.signals));
  KX_ASSIGN_OR_RETURN(const SignalClasses classes, classify_signals(strategy, order));
  const SignalLevels reduced = per_symbol_levels(levels, classes.per_symbol);

  // Hybrid mode evaluates on the coarse bars; a missing hybrid state leaves every symbol without
  // its coarse batch.
  const bool hybrid = intervals.hybrid();
  static const SymbolBatches kNoBatches;
  const SymbolBatches* coarse = nullptr;
  const BucketList* buckets = nullptr;
  if (hybrid) {
    coarse = timeframes.hybrid ? &timeframes.hybrid->coarse_batches : &kNoBatches;
    if (timeframes.hybrid) buckets = &timeframes.hybrid->buckets;
  }
  SignalTaskContext context;
  context.env_inputs = {coarse,       &aligned.bars, &timeframes.mtf_columns,
                        &exo_columns, buckets,       &exo_sources};
  context.levels = &reduced;
  context.strategy = &strategy;
  context.evaluator = &evaluator;
  KX_ASSIGN_OR_RETURN(SymbolEnvs envs, evaluate_per_symbol(symbols, context));

  KX_TRY(apply_cross_sectional_signals(classes.cross_sectional, strategy, symbols, envs));
  KX_TRY(apply_symbol_ref_signals(classes.symbol_ref, strategy, config.symbol_names, symbols,
                                  envs));
  KX_TRY(apply_composite_signals(classes.composite, strategy, evaluator, config.symbol_names,
                                 symbols, envs));

  SignalPhaseOutput output;
  KX_ASSIGN_OR_RETURN(output.sizing,
                      evaluate_position_sizing(strategy, evaluator, symbols, envs, buckets,
                                               aligned.timestamps.size()));
  output.signal_eval_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 3/6: signals evaluated",
          {"elapsed_ms", output.signal_eval_us / 1000}, {"signals", strategy.signals.size()});
  return output;
}

}  // namespace kx_core
