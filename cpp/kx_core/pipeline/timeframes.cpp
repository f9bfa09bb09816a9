// The preparations before phase 3: hybrid-mode coarse bars and extra-timeframe columns.

#include <algorithm>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/alignment/resample.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/timeframe_columns.h"

namespace kx_core {

namespace {

using kx_common::Result;

constexpr int64_t kOneSecondNs = 1'000'000'000;

// The bucket list is kept beside the batches because prepare_timeframes needs the same list again
// to cut the extra columns; row i then means bucket i in both.
Result<HybridState> prepare_hybrid(const AlignedBars& aligned,
                                   const std::vector<SymbolId>& symbols,
                                   const RunIntervals& intervals) {
  HybridState hybrid;
  hybrid.buckets =
      alignment::resample_bucket_ranges(aligned.timestamps, intervals.signal_interval_ns);
  KX_ASSIGN_OR_RETURN(hybrid.coarse_batches,
                      resample_symbol_batches(aligned, symbols, hybrid.buckets));
  KX_INFO(kOrchestratorTarget, "hybrid mode: signals on coarse bars, simulation on fine bars",
          {"fine_bars", aligned.timestamps.size()}, {"coarse_bars", hybrid.buckets.size()},
          {"signal_interval_s", intervals.signal_interval_ns / kOneSecondNs},
          {"native_interval_s", intervals.native_interval_ns / kOneSecondNs});
  return hybrid;
}

}  // namespace

// Two sources meet here: the native and smallest steps are measured on the grid, while the signal
// interval comes from the config.
RunIntervals compute_run_intervals(const BacktestConfig& config,
                                   const std::vector<int64_t>& timestamps) {
  RunIntervals intervals;
  const GridSteps steps = grid_steps(timestamps);
  intervals.native_interval_ns = steps.step_ns;
  intervals.smallest_step_ns = steps.smallest_ns;
  intervals.signal_interval_ns = signal_interval_ns(config);
  return intervals;
}

// Resamples for hybrid mode first, then builds the extra timeframes on the fine grid, and last
// reduces those columns to the hybrid buckets if there are any. Any failure drops the whole
// preparation.
Result<TimeframePrep> prepare_timeframes(const BacktestConfig& config, const AlignedBars& aligned,
                                         const RunIntervals& intervals) {
  // Checked before any bars are resampled to the signal interval.
  KX_TRY(check_signal_interval(config));
  const std::vector<SymbolId> symbols = aligned_symbols(aligned);
  TimeframePrep prep;
  if (intervals.hybrid()) {
    KX_ASSIGN_OR_RETURN(HybridState hybrid, prepare_hybrid(aligned, symbols, intervals));
    prep.hybrid = std::move(hybrid);
  }
  for (const auto& [label, interval] : config.extra_timeframes) {
    const int64_t length_ns = interval_length_ns(interval);
    // Equal lengths are skipped too, as such bars would only repeat the native ones. On a 60 s
    // grid a 60 s timeframe is skipped, while a 300 s one is built from up to five fine rows per
    // bar. A skip is a warning, not an error, and the remaining timeframes still run.
    if (intervals.native_interval_ns >= length_ns) {
      KX_WARN(kOrchestratorTarget, "extra_timeframe is at or below native resolution; skipped",
              {"tf_label", label});
      continue;
    }
    KX_TRY(add_timeframe_columns(label, length_ns, aligned, symbols, prep.mtf_columns));
  }
  if (!config.extra_timeframes.empty()) {
    KX_INFO(kOrchestratorTarget, "multi-timeframe columns injected",
            {"n_timeframes", config.extra_timeframes.size()});
  }
  // Has to follow the loop above, which writes columns of fine-grid length. Hybrid signals are
  // computed on coarse bars, so each column is cut to one value per bucket to line up with
  // coarse_batches. If bucket 2 covers rows 10 to 14, its entry is the value shown at row 10.
  if (prep.hybrid) {
    for (auto& [symbol, columns] : prep.mtf_columns) {
      KX_ASSIGN_OR_RETURN(columns, alignment::first_row_per_bucket(columns, prep.hybrid->buckets));
    }
  }
  return prep;
}

}  // namespace kx_core
