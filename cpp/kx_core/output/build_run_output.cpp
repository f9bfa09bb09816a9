#include <string>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/orchestrator/manifest.h"
#include "kx_core/output/output_rows.h"
#include "kx_core/output/positions_batch.h"
#include "kx_core/output/result_columns.h"
#include "kx_core/output/run_metrics.h"
#include "kx_core/output/trades_batch.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"

namespace kx_core {

namespace {

// The per-row series at the output rows. When every row is kept the spans view the simulation's
// own vectors, so a full-resolution run gathers nothing.
struct GatheredRows {
  std::span<const int64_t> timestamps;
  std::vector<std::span<const double>> positions;
  std::vector<std::span<const double>> marks;
  std::span<const double> cash;
  std::span<const double> equity;
  // Storage behind the spans when a subset of rows is kept.
  std::vector<int64_t> timestamp_values;
  std::vector<std::vector<double>> series_values;
};

std::span<const double> gather_into(std::vector<std::vector<double>>& storage,
                                    std::span<const double> values,
                                    const std::vector<size_t>& rows) {
  std::vector<double>& out = storage.emplace_back(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) out[k] = values[rows[k]];
  return out;
}

kx_common::Status check_history_lengths(const SimulationResult& simulation, size_t grid_rows,
                                        size_t symbol_count) {
  bool sound = simulation.position_history.size() == symbol_count &&
               simulation.mark_history.size() == symbol_count &&
               simulation.cash_history.size() == grid_rows &&
               simulation.equity_history.size() == grid_rows;
  for (size_t s = 0; sound && s < symbol_count; ++s) {
    sound = simulation.position_history[s].size() == grid_rows &&
            simulation.mark_history[s].size() == grid_rows;
  }
  if (sound) return {};
  return kx_common::DataError::arrow(
      "Invalid: simulation histories do not have one value per grid row and symbol");
}

GatheredRows gather_output_rows(const SimulationResult& simulation,
                                std::span<const int64_t> timestamps,
                                const std::vector<size_t>& rows) {
  GatheredRows gathered;
  const size_t symbol_count = simulation.position_history.size();
  if (rows.size() == timestamps.size()) {
    // Rows are ascending and distinct, so keeping as many as the grid has means keeping all.
    gathered.timestamps = timestamps;
    for (size_t s = 0; s < symbol_count; ++s) {
      gathered.positions.emplace_back(simulation.position_history[s]);
      gathered.marks.emplace_back(simulation.mark_history[s]);
    }
    gathered.cash = simulation.cash_history;
    gathered.equity = simulation.equity_history;
    return gathered;
  }
  gathered.timestamp_values.resize(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) gathered.timestamp_values[k] = timestamps[rows[k]];
  gathered.timestamps = gathered.timestamp_values;
  // The spans point into the inner vectors, whose storage stays put when they move.
  gathered.series_values.reserve(2 * symbol_count + 2);
  for (size_t s = 0; s < symbol_count; ++s) {
    gathered.positions.push_back(
        gather_into(gathered.series_values, simulation.position_history[s], rows));
    gathered.marks.push_back(
        gather_into(gathered.series_values, simulation.mark_history[s], rows));
  }
  gathered.cash = gather_into(gathered.series_values, simulation.cash_history, rows);
  gathered.equity = gather_into(gathered.series_values, simulation.equity_history, rows);
  return gathered;
}

}  // namespace

kx_common::Result<RunOutput> build_run_output(SimulationResult simulation, Warnings warnings,
                                              const AlignedBars& aligned,
                                              const std::vector<SymbolId>& symbols,
                                              const std::string& data_version,
                                              const BacktestConfig& config,
                                              const kx_strategy::CompiledStrategy& strategy,
                                              const RunIntervals& intervals,
                                              PhaseTimings timings) {
  const PhaseClock clock;
  const double bar_seconds = static_cast<double>(intervals.native_interval_ns) / 1e9;
  KX_ASSIGN_OR_RETURN(RunMetrics metrics,
                      compute_run_metrics(simulation, aligned, symbols, config, bar_seconds));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> daily_returns,
                      copy_f64_array(metrics.daily_returns));

  KX_TRY(check_history_lengths(simulation, aligned.timestamps.size(), symbols.size()));
  const std::vector<size_t> rows =
      select_output_rows(aligned.timestamps, resolve_output_resolution(config));
  const GatheredRows gathered = gather_output_rows(simulation, aligned.timestamps, rows);
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> equity_curve,
                      copy_f64_array(gathered.equity));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> positions,
                      build_positions_batch(gathered.timestamps, symbols, gathered.positions,
                                            gathered.marks, gathered.cash, gathered.equity));

  FillColumns& fills = simulation.fills;
  KX_ASSIGN_OR_RETURN(
      std::shared_ptr<arrow::RecordBatch> trades,
      build_trades_batch(std::move(fills.signal_timestamp), std::move(fills.execution_timestamp),
                         std::move(fills.symbol_id), std::move(fills.side),
                         std::move(fills.quantity), std::move(fills.intended_price),
                         std::move(fills.fill_price), std::move(fills.fees),
                         std::move(fills.slippage), std::move(fills.is_gap_bar),
                         std::move(fills.exit_reason)));

  KX_ASSIGN_OR_RETURN(RunManifest manifest,
                      build_run_manifest(strategy, config, {{"bars_1m", data_version}}));

  timings.output_build_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 6/6: output built",
          {"elapsed_ms", timings.output_build_us / 1000});

  RunOutput output;
  output.manifest = std::move(manifest);
  output.metrics = std::move(metrics.metrics);
  output.equity_curve = std::move(equity_curve);
  output.daily_returns = std::move(daily_returns);
  output.positions = std::move(positions);
  output.trades = std::move(trades);
  output.warnings = std::move(warnings);
  output.profile = timings;
  return output;
}

}  // namespace kx_core
