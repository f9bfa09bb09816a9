// The preparations before phase 3: hybrid-mode coarse bars and extra-timeframe columns.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/alignment/resample.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"

namespace kx_core {

namespace {

using kx_common::DataError;
using kx_common::Result;

constexpr int64_t kOneSecondNs = 1'000'000'000;
constexpr const char* kTimeframeColumns[] = {"open", "high", "low", "close", "volume"};

std::vector<SymbolId> ascending_symbols(const AlignedBars& aligned) {
  std::vector<SymbolId> symbols;
  symbols.reserve(aligned.bars.size());
  for (const auto& entry : aligned.bars) symbols.push_back(entry.first);
  std::sort(symbols.begin(), symbols.end());
  return symbols;
}

const arrow::BooleanArray* own_rows_of(const AlignedBars& aligned, SymbolId symbol) {
  const auto found = aligned.own_rows.find(symbol);
  return found == aligned.own_rows.end() ? nullptr : found->second.get();
}

// Every later phase divides by the signal interval (bucket keys, warm-up scaling, output
// buckets), so one of zero length is refused before any of them runs.
kx_common::Status check_signal_interval(const BacktestConfig& config,
                                        const RunIntervals& intervals) {
  if (intervals.signal_interval_ns > 0) return kx_common::ok_status();
  const bool resampled = config.resample_to.has_value();
  const BarInterval& interval = resampled ? *config.resample_to : config.bar_interval;
  return DataError::data(std::string("signal interval has zero length: ") +
                         (resampled ? "resample_to " : "bar_interval ") + interval.debug());
}

Result<HybridState> prepare_hybrid(const AlignedBars& aligned,
                                   const std::vector<SymbolId>& symbols,
                                   const RunIntervals& intervals) {
  HybridState hybrid;
  hybrid.buckets =
      alignment::resample_bucket_ranges(aligned.timestamps, intervals.signal_interval_ns);
  for (const SymbolId symbol : symbols) {
    KX_ASSIGN_OR_RETURN(BatchPtr coarse,
                        alignment::resample_bars(aligned.bars.at(symbol), hybrid.buckets,
                                                 own_rows_of(aligned, symbol)));
    hybrid.coarse_batches.emplace(symbol, std::move(coarse));
  }
  KX_INFO(kOrchestratorTarget, "hybrid mode: signals on coarse bars, simulation on fine bars",
          {"fine_bars", aligned.timestamps.size()}, {"coarse_bars", hybrid.buckets.size()},
          {"signal_interval_s", intervals.signal_interval_ns / kOneSecondNs},
          {"native_interval_s", intervals.native_interval_ns / kOneSecondNs});
  return hybrid;
}

// Coarser bars' open, high, low, close and volume, each shown from the first fine row after its
// bucket closed.
kx_common::Status add_timeframe(const std::string& label, int64_t length_ns,
                                const AlignedBars& aligned, const std::vector<SymbolId>& symbols,
                                MtfColumns& columns) {
  const BucketList buckets = alignment::resample_bucket_ranges(aligned.timestamps, length_ns);
  const size_t fine_length = aligned.timestamps.size();
  for (const SymbolId symbol : symbols) {
    KX_ASSIGN_OR_RETURN(BatchPtr coarse,
                        alignment::resample_bars(aligned.bars.at(symbol), buckets,
                                                 own_rows_of(aligned, symbol)));
    for (const char* name : kTimeframeColumns) {
      const auto column = coarse->GetColumnByName(name);
      if (column == nullptr || column->type_id() != arrow::Type::DOUBLE) continue;
      columns[symbol].emplace_back(
          label + "." + name,
          alignment::broadcast_to_fine_grid(static_cast<const arrow::DoubleArray&>(*column),
                                            buckets, fine_length));
    }
  }
  return kx_common::ok_status();
}

}  // namespace

RunIntervals compute_run_intervals(const BacktestConfig& config,
                                   const std::vector<int64_t>& timestamps) {
  RunIntervals intervals;
  intervals.native_interval_ns = grid_step_ns(timestamps);
  intervals.signal_interval_ns = signal_interval_ns(config);
  return intervals;
}

Result<TimeframePrep> prepare_timeframes(const BacktestConfig& config, const AlignedBars& aligned,
                                         const RunIntervals& intervals) {
  KX_TRY(check_signal_interval(config, intervals));
  const std::vector<SymbolId> symbols = ascending_symbols(aligned);
  TimeframePrep prep;
  if (intervals.hybrid()) {
    KX_ASSIGN_OR_RETURN(HybridState hybrid, prepare_hybrid(aligned, symbols, intervals));
    prep.hybrid = std::move(hybrid);
  }
  for (const auto& [label, interval] : config.extra_timeframes) {
    const int64_t length_ns = interval_length_ns(interval);
    if (intervals.native_interval_ns >= length_ns) {
      KX_WARN(kOrchestratorTarget, "extra_timeframe is at or below native resolution; skipped",
              {"tf_label", label});
      continue;
    }
    KX_TRY(add_timeframe(label, length_ns, aligned, symbols, prep.mtf_columns));
  }
  if (!config.extra_timeframes.empty()) {
    KX_INFO(kOrchestratorTarget, "multi-timeframe columns injected",
            {"n_timeframes", config.extra_timeframes.size()});
  }
  if (prep.hybrid) {
    for (auto& [symbol, columns] : prep.mtf_columns) {
      KX_ASSIGN_OR_RETURN(columns, alignment::first_row_per_bucket(columns, prep.hybrid->buckets));
    }
  }
  return prep;
}

}  // namespace kx_core
