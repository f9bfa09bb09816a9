#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/orchestrator/signal_tasks.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/signal_order.h"
#include "kx_core/pipeline/signal_steps.h"

namespace kx_core {
namespace {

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
  KX_ASSIGN_OR_RETURN(SymbolEnvs envs, evaluate_symbol_envs(symbols, [&](SymbolId symbol) {
                        return run_signal_eval_task(symbol, context);
                      }));

  KX_TRY(apply_multi_symbol_signals(classes, strategy, evaluator, config.symbol_names, symbols,
                                    envs));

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
