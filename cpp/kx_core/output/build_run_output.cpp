/*
 * Turns a finished simulation into the run's output: metrics, equity curve, daily returns,
 * positions, trades and manifest. The order matters because the simulation's storage is consumed
 * on the way: metrics are computed while the histories and fills are intact, then the history
 * buffers are taken for the series, then the fill columns are moved into the trades table.
 * Positions and equity may be thinned to a coarser output resolution; when every row is kept,
 * buffers are handed over or viewed where possible instead of gathered.
 */
#include <optional>
#include <span>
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
  // The spans point either into the simulation or into the vectors below. Moving this struct keeps
  // them valid, as the heap blocks move along; a copy's spans would still point at the original's
  // storage.
  std::span<const int64_t> timestamps;
  std::vector<std::span<const double>> positions;
  std::vector<std::span<const double>> marks;
  std::span<const double> cash;
  std::span<const double> equity;
  // Storage behind the spans when a subset of rows is kept.
  std::vector<int64_t> timestamp_values;
  // Holds the gathered positions, marks and cash.
  std::vector<std::vector<double>> series_values;
  // Kept apart from the other series so that it can be moved into the equity curve by itself once
  // the table is built.
  std::vector<double> equity_values;
};

// Each row must be a valid index into the values: values 5, 6, 7, 8 at rows 0 and 2 give 5 and 7.
// The result has the order of the rows.
template <class T>
std::vector<T> at_rows(std::span<const T> values, const std::vector<size_t>& rows) {
  std::vector<T> out(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) out[k] = values[rows[k]];
  return out;
}

// Keeps the gathered values and returns a view of them; the view stays valid when the storage
// grows, since the inner vector's heap block moves with it.
std::span<const double> keep(std::vector<std::vector<double>>& storage,
                             std::vector<double> values) {
  return storage.emplace_back(std::move(values));
}

// The later steps index these histories by grid row and symbol, or adopt them as whole columns, so
// every length has to match before they run.
kx_common::Status check_history_lengths(const SimulationResult& simulation, size_t grid_rows,
                                        size_t symbol_count) {
  bool sound = simulation.position_history.size() == symbol_count &&
               simulation.mark_history.size() == symbol_count &&
               simulation.cash_history.size() == grid_rows &&
               simulation.equity_history.size() == grid_rows;
  // The outer sizes are tested first, and a mismatch there skips the loop, so indexing by symbol
  // stays in range.
  for (size_t s = 0; sound && s < symbol_count; ++s) {
    sound = simulation.position_history[s].size() == grid_rows &&
            simulation.mark_history[s].size() == grid_rows;
  }
  if (sound) return {};
  return kx_common::DataError::arrow(
      "Invalid: simulation histories do not have one value per grid row and symbol");
}

// `selected` none: every row.
GatheredRows gather_output_rows(const SimulationResult& simulation,
                                std::span<const int64_t> timestamps,
                                const std::optional<std::vector<size_t>>& selected) {
  GatheredRows gathered;
  const size_t symbol_count = simulation.position_history.size();
  // Rows are ascending and distinct, so keeping as many as the grid has means keeping all.
  if (!selected || selected->size() == timestamps.size()) {
    gathered.timestamps = timestamps;
    for (size_t s = 0; s < symbol_count; ++s) {
      gathered.positions.emplace_back(simulation.position_history[s]);
      gathered.marks.emplace_back(simulation.mark_history[s]);
    }
    // Nothing is copied on this path, so the simulation must keep its vectors until the spans have
    // been used.
    gathered.cash = simulation.cash_history;
    gathered.equity = simulation.equity_history;
    return gathered;
  }
  const std::vector<size_t>& rows = *selected;
  gathered.timestamp_values = at_rows(timestamps, rows);
  gathered.timestamps = gathered.timestamp_values;
  for (size_t s = 0; s < symbol_count; ++s) {
    // The values are gathered first and then stored, so each span views its final heap block.
    gathered.positions.push_back(keep(
        gathered.series_values, at_rows<double>(simulation.position_history[s], rows)));
    gathered.marks.push_back(
        keep(gathered.series_values, at_rows<double>(simulation.mark_history[s], rows)));
  }
  gathered.cash = keep(gathered.series_values, at_rows<double>(simulation.cash_history, rows));
  gathered.equity_values = at_rows<double>(simulation.equity_history, rows);
  gathered.equity = gathered.equity_values;
  return gathered;
}

// The curve and the table carry the same equity values and may share one buffer.
struct OutputSeries {
  std::shared_ptr<arrow::DoubleArray> equity_curve;
  std::shared_ptr<arrow::RecordBatch> positions;
};

// Wraps a buffer of doubles as an array without nulls. The length comes from the byte size, so 24
// bytes give 3 values, and it is read before the buffer is moved away.
std::shared_ptr<arrow::DoubleArray> f64_array(std::shared_ptr<arrow::Buffer> values) {
  const int64_t length = values->size() / static_cast<int64_t>(sizeof(double));
  return std::make_shared<arrow::DoubleArray>(length, std::move(values));
}

// The equity curve and the positions table at the output rows. The simulation's series are
// taken over where the table's rows are theirs (one symbol, every row) and the equity curve
// takes the equity over whenever it can, so a full-resolution run does not copy them.
kx_common::Result<OutputSeries> build_output_series(SimulationResult& simulation,
                                                    const AlignedBars& aligned,
                                                    const std::vector<SymbolId>& symbols,
                                                    const RunIntervals& intervals,
                                                    int64_t resolution_ns) {
  const std::span<const int64_t> timestamps = aligned.timestamps;
  OutputSeries series;
  std::optional<std::vector<size_t>> rows;
  // The grid's smallest step came with its step; a grid not scanned then is scanned here.
  const bool every_row_kept =
      intervals.smallest_step_ns
          ? keeps_every_row(timestamps, intervals.smallest_step_ns, resolution_ns)
          : keeps_every_row(timestamps, resolution_ns);
  if (!every_row_kept) {
    // Left unset when the step test shows that no row would be dropped, which spares building an
    // index list.
    rows = select_output_rows(timestamps, resolution_ns);
  }
  // A selection can still turn out to hold every row, so its size is checked as well.
  const bool every_row = !rows || rows->size() == timestamps.size();
  // With one symbol and every row kept, the histories already are the table's columns, so their
  // buffers are adopted. The simulation's series are used up afterwards.
  if (every_row && symbols.size() == 1) {
    // Taken once and shared: the curve gets a reference and the table gets the other, so both read
    // the same memory.
    std::shared_ptr<arrow::Buffer> equity = simulation.equity_history.take_buffer();
    series.equity_curve = f64_array(equity);
    KX_ASSIGN_OR_RETURN(series.positions,
                        build_single_symbol_positions_batch(
                            timestamps, symbols[0], simulation.position_history[0].take_buffer(),
                            simulation.mark_history[0].take_buffer(),
                            simulation.cash_history.take_buffer(), std::move(equity)));
    return series;
  }
  // With every row kept these spans view the simulation's vectors, so no buffer may be taken from
  // it until the table has been built.
  GatheredRows gathered = gather_output_rows(simulation, timestamps, rows);
  KX_ASSIGN_OR_RETURN(series.positions,
                      build_positions_batch(gathered.timestamps, symbols, gathered.positions,
                                            gathered.marks, gathered.cash, gathered.equity));
  // The table is built, so the equity vector can go to the curve.
  series.equity_curve = f64_array(every_row ? simulation.equity_history.take_buffer()
                                            : take_vector(std::move(gathered.equity_values)));
  return series;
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
  // A native interval of 60000000000 ns gives 60.0 seconds.
  const double bar_seconds = static_cast<double>(intervals.native_interval_ns) / 1e9;
  // Has to come before the series and trades are built, since those steps empty the simulation.
  KX_ASSIGN_OR_RETURN(RunMetrics metrics,
                      compute_run_metrics(simulation, aligned, symbols, config, bar_seconds));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> daily_returns,
                      copy_f64_array(metrics.daily_returns));

  // Checked before build_output_series, which takes the buffers as they are.
  KX_TRY(check_history_lengths(simulation, aligned.timestamps.size(), symbols.size()));
  KX_ASSIGN_OR_RETURN(OutputSeries series, build_output_series(simulation, aligned, symbols,
                                                               intervals,
                                                               resolve_output_resolution(config)));

  // Each column is moved out below, so the fills cannot be read after the trades table is built.
  FillColumns& fills = simulation.fills;
  KX_ASSIGN_OR_RETURN(
      std::shared_ptr<arrow::RecordBatch> trades,
      build_trades_batch(std::move(fills.signal_timestamp), std::move(fills.execution_timestamp),
                         std::move(fills.symbol_id), std::move(fills.side),
                         std::move(fills.quantity), std::move(fills.intended_price),
                         std::move(fills.fill_price), std::move(fills.fees),
                         std::move(fills.slippage), std::move(fills.is_gap_bar),
                         std::move(fills.exit_reason)));

  // The manifest takes its timestamp here, so it marks the building of the output and not the
  // start of the run.
  KX_ASSIGN_OR_RETURN(RunManifest manifest,
                      build_run_manifest(strategy, config, {{"bars_1m", data_version}}));

  // Covers the metrics, the series, the trades and the manifest. The timings arrived by value with
  // the earlier phases filled in, and only this field is added.
  timings.output_build_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 6/6: output built",
          {"elapsed_ms", timings.output_build_us / 1000});

  RunOutput output;
  output.manifest = std::move(manifest);
  output.metrics = std::move(metrics.metrics);
  output.equity_curve = std::move(series.equity_curve);
  output.daily_returns = std::move(daily_returns);
  output.positions = std::move(series.positions);
  output.trades = std::move(trades);
  output.warnings = std::move(warnings);
  // The loading, alignment and total fields are passed on as received; run sets them afterwards.
  output.profile = timings;
  return output;
}

}  // namespace kx_core
