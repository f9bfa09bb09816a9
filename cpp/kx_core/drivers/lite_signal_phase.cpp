/*
 * Works out the bars of a lite run and evaluates its signals and position sizing on them.
 * prepare_lite_grid comes first, since the other two steps read its buckets:
 * lite_timeframe_columns to reduce its columns to coarse bars, run_lite_signal_phase to pass them
 * to the symbol tasks. The phase then orders and classifies the signals, fills one environment per
 * symbol, adds the multi-symbol signals to those environments and reads the sizing from them.
 */
#include "kx_core/drivers/lite_signal_phase.h"

#include <string>
#include <utility>

#include "kx_core/alignment/resample.h"
#include "kx_core/orchestrator/signal_tasks.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/signal_order.h"
#include "kx_core/pipeline/signal_steps.h"
#include "kx_core/pipeline/timeframe_columns.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core {
namespace {

// The call's evaluation cache, which the per-symbol tasks share through evaluators of their own.
std::shared_ptr<kx_expr::EvalCache> evaluation_cache_of(const kx_expr::SignalEvaluator& evaluator) {
  // Another kind of evaluator has no cache to share, so the tasks then get a null handle.
  const auto* expr_evaluator = dynamic_cast<const kx_expr::ExprEvaluator*>(&evaluator);
  return expr_evaluator != nullptr ? expr_evaluator->cache() : nullptr;
}

}  // namespace

kx_common::Result<LiteGrid> prepare_lite_grid(const BacktestConfig& config,
                                              const AlignedBars& aligned,
                                              std::optional<int64_t> known_step_ns) {
  KX_TRY(check_signal_interval(config));
  LiteGrid grid;
  const int64_t step_ns = known_step_ns ? *known_step_ns : grid_step_ns(aligned.timestamps);
  const int64_t signal_ns = signal_interval_ns(config);
  grid.bar_length_ns = step_ns;
  // With a step of 60 s, a signal interval of 300 s goes on to resampling, while one of 60 s or
  // less keeps the grid as it is, with buckets and coarse both absent.
  if (signal_ns <= step_ns) return grid;

  BucketList buckets = alignment::resample_bucket_ranges(aligned.timestamps, signal_ns);
  KX_ASSIGN_OR_RETURN(AlignedBars coarse, resample_aligned_bars(aligned, buckets));
  // Buckets and coarse bars are set together, once resampling has succeeded. Callers test just one
  // of them before using the other, so neither may be set alone.
  grid.buckets = std::move(buckets);
  grid.coarse = std::move(coarse);
  grid.bar_length_ns = signal_ns;
  return grid;
}

kx_common::Result<MtfColumns> lite_timeframe_columns(const BacktestConfig& config,
                                                     const AlignedBars& aligned,
                                                     const LiteGrid& grid) {
  MtfColumns columns;
  if (config.extra_timeframes.empty()) return columns;
  // The step is measured on the aligned grid and not taken from grid.bar_length_ns, which is the
  // signal interval when there are coarse bars. On a 1-minute grid with hourly signals, a
  // 15-minute timeframe must be kept, and comparing it with the hour would drop it.
  const int64_t step_ns = grid_step_ns(aligned.timestamps);
  const std::vector<SymbolId> symbols = aligned_symbols(aligned);
  for (const auto& [label, interval] : config.extra_timeframes) {
    const int64_t length_ns = interval_length_ns(interval);
    if (length_ns <= step_ns) continue;
    KX_TRY(add_timeframe_columns(label, length_ns, aligned, symbols, columns));
  }
  // The columns were built with one value per fine row. Unreduced, coarse bar i would read fine
  // row i, which belongs to an earlier time.
  if (grid.buckets) {
    for (auto& [symbol, symbol_columns] : columns) {
      KX_ASSIGN_OR_RETURN(symbol_columns,
                          alignment::first_row_per_bucket(symbol_columns, *grid.buckets));
    }
  }
  return columns;
}

kx_common::Result<LiteSignals> run_lite_signal_phase(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources, const LiteGrid& grid,
    const MtfColumns& timeframe_columns) {
  const PhaseClock clock;
  // The order is needed before classification, and a failure here ends the phase before any symbol
  // is evaluated.
  KX_ASSIGN_OR_RETURN(const std::vector<std::string> order,
                      signal_dependency_order(strategy.signals));
  KX_ASSIGN_OR_RETURN(const SignalClasses classes, classify_signals(strategy, order));

  LiteSignalTaskContext context;
  // These are addresses of arguments and locals, so the context must not be used after this call.
  // The coarse bars and the buckets are both null when the signals run on the aligned grid itself.
  context.env_inputs = {grid.coarse ? &grid.coarse->bars : nullptr,
                        &aligned.bars,
                        &timeframe_columns,
                        &exo_columns,
                        grid.buckets ? &*grid.buckets : nullptr,
                        &exo_sources};
  context.signals = &classes.per_symbol;
  context.strategy = &strategy;
  context.cache = evaluation_cache_of(evaluator);
  KX_ASSIGN_OR_RETURN(SymbolEnvs envs, evaluate_symbol_envs(symbols, [&](SymbolId symbol) {
                        return lite_signal_eval_task(symbol, context);
                      }));

  // This has to follow evaluate_symbol_envs, which creates the environments it works on, and to
  // precede the sizing, which may read the signals added here.
  KX_TRY(apply_multi_symbol_signals(classes, strategy, evaluator, config.symbol_names, symbols,
                                    envs));
  LiteSignals signals;
  // The lite run simulates on the signal bars, so the sizing stays one value per signal bar.
  KX_ASSIGN_OR_RETURN(signals.sizing,
                      evaluate_position_sizing(strategy, evaluator, symbols, envs, nullptr,
                                               grid.simulation_bars(aligned).timestamps.size()));
  signals.signal_eval_us = clock.elapsed_us();
  return signals;
}

}  // namespace kx_core
