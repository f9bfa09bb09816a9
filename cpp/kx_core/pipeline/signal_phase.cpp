#include <optional>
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
#include "kx_expr/evaluator/eval_cache.h"
#include "kx_expr/evaluator/expr_evaluator.h"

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

// The evaluator of one run's signal phase. The position sizing often repeats what the signals
// compute (a sizing that compares the means the signals name computes those means again), so an
// expression evaluator without a cache of its own gets one for the run: the sizing then takes
// the signals' arrays. Cached kernels give the arrays they would compute, so nothing else
// changes.
class RunEvaluator {
 public:
  explicit RunEvaluator(const kx_expr::SignalEvaluator& given) : given_(given) {
    const auto* expr = dynamic_cast<const kx_expr::ExprEvaluator*>(&given);
    if (expr != nullptr && expr->cache() == nullptr) {
      cached_.emplace(kx_expr::ExprEvaluator::with_handle(kx_expr::new_eval_cache()));
    }
  }
  const kx_expr::SignalEvaluator& get() const {
    return cached_ ? static_cast<const kx_expr::SignalEvaluator&>(*cached_) : given_;
  }

 private:
  const kx_expr::SignalEvaluator& given_;
  std::optional<kx_expr::ExprEvaluator> cached_;
};

}  // namespace

kx_common::Result<SignalPhaseOutput> run_signal_phase(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources,
    const RunIntervals& intervals, const TimeframePrep& timeframes) {
  const PhaseClock clock;
  const RunEvaluator run_evaluator(evaluator);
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
  context.evaluator = &run_evaluator.get();
  KX_ASSIGN_OR_RETURN(SymbolEnvs envs, evaluate_symbol_envs(symbols, [&](SymbolId symbol) {
                        return run_signal_eval_task(symbol, context);
                      }));

  KX_TRY(apply_multi_symbol_signals(classes, strategy, run_evaluator.get(), config.symbol_names,
                                    symbols, envs));

  SignalPhaseOutput output;
  KX_ASSIGN_OR_RETURN(output.sizing,
                      evaluate_position_sizing(strategy, run_evaluator.get(), symbols, envs,
                                               buckets, aligned.timestamps.size()));
  output.signal_eval_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 3/6: signals evaluated",
          {"elapsed_ms", output.signal_eval_us / 1000}, {"signals", strategy.signals.size()});
  return output;
}

}  // namespace kx_core
