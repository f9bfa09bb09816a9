/*
 * Simulates a lite run on its signal bars and turns the daily equity into performance metrics.
 * simulate_lite builds the runtime inputs once and hands them to the fast kernel or to the bar
 * loop. lite_metrics then completes the daily series of that result in place, computes the metrics
 * from it, and fills in alpha, beta and drawdown from other sources.
 */
#include "kx_core/drivers/lite_simulation.h"

#include <span>

#include "kx_analytics/regression.h"
#include "kx_analytics/returns.h"
#include "kx_common/log.h"
#include "kx_core/output/run_metrics.h"
#include "kx_core/pipeline/lite_bar_loop.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/runtime_prep.h"
#include "kx_core/pipeline/simulation.h"

namespace kx_core {

kx_common::Result<LiteSimulation> simulate_lite(const BacktestConfig& config,
                                                const AlignedBars& bars,
                                                const std::optional<SymbolBatches>& exec_bars,
                                                const std::vector<SymbolId>& symbols,
                                                const SizingSeries& sizing, int64_t bar_length_ns,
                                                Warnings& warnings) {
  // The signal bars are the grid here: no hybrid state, and the warm-up counts these bars.
  RunIntervals intervals;
  // Both intervals get the same length, whether the bars are resampled or not, so nothing
  // downstream sees a signal interval longer than the grid.
  intervals.native_interval_ns = bar_length_ns;
  intervals.signal_interval_ns = bar_length_ns;
  KX_ASSIGN_OR_RETURN(const RuntimeInputs inputs,
                      build_runtime_inputs(config, bars, exec_bars, symbols, sizing,
                                           TimeframePrep{}, intervals, warnings));
  const std::span<const int64_t> timestamps = bars.timestamps;
  // Both kernels take the inputs built above, so a warning raised while building them is kept on
  // either path; the fast kernel is given no warnings list of its own.
  if (is_fast_path_eligible(config)) {
    KX_DEBUG(kOrchestratorTarget, "lite: using fast-path simulation kernel");
    return simulate_lite_fast_path(timestamps.size(), inputs.closes, inputs.sizing, timestamps,
                                   config, config.execution.signal_delay);
  }
  return run_lite_bar_loop(config, inputs, symbols, timestamps, warnings);
}

kx_common::Result<kx_analytics::PerformanceMetrics> lite_metrics(
    const BacktestConfig& config, LiteSimulation& simulation, const AlignedBars& bars,
    const std::vector<SymbolId>& symbols, const std::vector<double>* benchmark) {
  // These references edit the simulation itself, so call this once per simulation: a second call
  // would put the initial capital in front again.
  std::vector<double>& daily = simulation.daily_equity;
  std::vector<int64_t>& days = simulation.day_timestamps;
  if (!bars.timestamps.empty()) {
    const int64_t last = bars.timestamps.back();
    // Integer division gives the day number of each stamp. With daily values {101, 103}, a final
    // equity of 104 and a capital of 100, the series becomes {100, 101, 104} when the last bar
    // falls on the last recorded day, and {100, 101, 103, 104} when it falls on a later one.
    if (!days.empty() &&
        days.back() / kx_analytics::kNanosPerDay == last / kx_analytics::kNanosPerDay) {
      daily.back() = simulation.final_equity;
    } else {
      daily.push_back(simulation.final_equity);
      days.push_back(last);
    }
    // The series starts from the capital before the first bar, so that the first day's profit
    // counts, as it does in the full run's curve.
    daily.insert(daily.begin(), config.initial_capital);
    // Values and stamps grow together, so that entry i of one still belongs to entry i of the
    // other.
    days.insert(days.begin(), bars.timestamps.front());
  }
  constexpr double kSecondsPerDay = 86'400.0;
  KX_ASSIGN_OR_RETURN(kx_analytics::PerformanceMetrics metrics,
                      kx_analytics::compute_performance_metrics_with_rf(
                          daily, days, kSecondsPerDay, config.trading_days_per_year,
                          config.risk_free_rate));
  // Declared outside the branch because benchmark may point at it until the regression below.
  std::vector<double> own_benchmark;
  if (benchmark == nullptr) {
    own_benchmark = kx_analytics::equal_weight_benchmark_returns(
        benchmark_closes(bars.bars, symbols), bars.timestamps);
    benchmark = &own_benchmark;
  }
  // Regressed on the returns between days' closes, as in the full run; the metrics refuse an
  // empty series, so the capital is there to skip.
  const std::span<const double> day_closes = std::span<const double>(daily).subspan(1);
  const kx_analytics::AlphaBeta regression = kx_analytics::regress_alpha_beta(
      equity_returns(day_closes), *benchmark, config.trading_days_per_year);
  metrics.alpha = regression.alpha;
  metrics.beta = regression.beta;
  metrics.tstat_alpha = regression.tstat_alpha;
  // Replaces any figure drawn from the daily values, which miss a dip that recovers within the
  // day: equity of 100, 90, 100 in one day is a drawdown of 0.1 here.
  metrics.max_drawdown = simulation.max_drawdown;
  return metrics;
}

}  // namespace kx_core
