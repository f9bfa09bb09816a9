/*
 * Gathers what the simulation reads into one RuntimeInputs and times that work. Execution bars are
 * first laid on the master grid, then each symbol's bars, funding, coarse bars, closes, sizing and
 * own-row flags are looked up and pushed in the order of `symbols`, so one index addresses the
 * same symbol in each vector. Several of the results are raw pointers into Arrow memory, which is
 * why the helpers also add the owning arrays to `keep_alive`. A missing batch or sizing series
 * ends the build with a data error, while missing execution bars or own-row flags have a fallback.
 */
#include <arrow/array.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/alignment/asof.h"
#include "kx_core/alignment/resample.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/pricing.h"
#include "kx_core/pipeline/runtime_prep.h"

namespace kx_core {
namespace {

using kx_common::DataError;
using kx_data::symbol_id_debug;

OwnRowsView own_rows_view(const AlignedBars& aligned, SymbolId symbol,
                          std::vector<std::shared_ptr<arrow::Array>>& keep_alive) {
  const auto found = aligned.own_rows.find(symbol);
  // The empty view has null `bits`, which is_own() answers with true for every row.
  if (found == aligned.own_rows.end() || found->second == nullptr) return {};
  const arrow::BooleanArray& flags = *found->second;
  keep_alive.push_back(found->second);
  // data() is the start of the bitmap and ignores slicing, so the array's offset has to travel
  // with it.
  return {flags.values()->data(), flags.offset()};
}

// Every universe symbol's execution batch laid on the grid, where it has one.
kx_common::Result<SymbolBatches> align_exec_bars(const std::optional<SymbolBatches>& exec_bars,
                                                 const std::vector<SymbolId>& symbols,
                                                 std::span<const int64_t> grid) {
  SymbolBatches aligned;
  // An empty map is a valid result: collect_bar_columns then takes every symbol from its ordinary
  // bars.
  if (!exec_bars) return aligned;
  for (const SymbolId symbol : symbols) {
    const auto found = exec_bars->find(symbol);
    // A symbol without execution bars is left out rather than stored as null, and falls back to
    // its ordinary bars later.
    if (found == exec_bars->end() || found->second == nullptr) continue;
    KX_ASSIGN_OR_RETURN(auto batch, alignment::asof_align(found->second, grid));
    aligned.emplace(symbol, std::move(batch));
  }
  return aligned;
}

// Unlike own-row flags, a sizing series has no default, so an absent or null one is an error. The
// returned view owns nothing and stays valid through the share added to `keep_alive`.
kx_common::Result<F64View> sizing_view(const SizingSeries& sizing, SymbolId symbol,
                                       size_t grid_length,
                                       std::vector<std::shared_ptr<arrow::Array>>& keep_alive) {
  const auto found = sizing.find(symbol);
  if (found == sizing.end() || found->second == nullptr) {
    return DataError::data("missing sizing series for " + symbol_id_debug(symbol));
  }
  // The simulation reads one value per grid row without bounds checks.
  if (static_cast<size_t>(found->second->length()) != grid_length) {
    return DataError::data("sizing series for " + symbol_id_debug(symbol) + " has " +
                           std::to_string(found->second->length()) + " values for a grid of " +
                           std::to_string(grid_length) + " rows");
  }
  keep_alive.push_back(found->second);
  return F64View::of(*found->second);
}

}  // namespace

// The loops push exactly one entry per symbol or return an error, which keeps position i of every
// per-symbol vector on symbols[i]. Bar columns must be complete before the closes are taken, since
// those are derived from bar_columns[i].
kx_common::Result<RuntimeInputs> build_runtime_inputs(
    const BacktestConfig& config, const AlignedBars& aligned,
    const std::optional<SymbolBatches>& exec_bars, const std::vector<SymbolId>& symbols,
    const SizingSeries& sizing, const TimeframePrep& timeframes, const RunIntervals& intervals,
    Warnings& warnings) {
  const size_t grid_length = aligned.timestamps.size();
  KX_ASSIGN_OR_RETURN(const SymbolBatches aligned_exec,
                      align_exec_bars(exec_bars, symbols, aligned.timestamps));

  RuntimeInputs inputs;
  inputs.bar_columns.reserve(symbols.size());
  inputs.funding_columns.reserve(symbols.size());
  for (const SymbolId symbol : symbols) {
    const auto found = aligned.bars.find(symbol);
    if (found == aligned.bars.end() || found->second == nullptr) {
      return DataError::data("missing bars for " + symbol_id_debug(symbol));
    }
    KX_ASSIGN_OR_RETURN(BarColumns columns, BarColumns::from_batch(found->second));
    const VenueFees& fees = symbol_fees_lookup(config.fees, symbol);
    KX_ASSIGN_OR_RETURN(auto funding,
                        resolve_funding_column(*found->second, fees.funding_rate_column, warnings));
    inputs.bar_columns.push_back(std::move(columns));
    // Pushed even when null, since skipping a symbol without funding would shift the entries of
    // all symbols after it.
    inputs.funding_columns.push_back(std::move(funding));
  }

  KX_ASSIGN_OR_RETURN(inputs.exec_columns,
                      collect_bar_columns(symbols, aligned_exec, aligned.bars));

  // Outside hybrid mode both coarse members stay empty optionals, so they are either set together
  // or not at all.
  if (timeframes.hybrid) {
    std::vector<BarColumns> coarse;
    coarse.reserve(symbols.size());
    for (const SymbolId symbol : symbols) {
      const auto found = timeframes.hybrid->coarse_batches.find(symbol);
      // Coarse bars have no fallback: once hybrid state exists, each symbol needs its own batch.
      if (found == timeframes.hybrid->coarse_batches.end() || found->second == nullptr) {
        return DataError::data("missing coarse bars for " + symbol_id_debug(symbol));
      }
      KX_ASSIGN_OR_RETURN(BarColumns columns, BarColumns::from_batch(found->second));
      coarse.push_back(std::move(columns));
    }
    inputs.coarse_columns = std::move(coarse);
    inputs.coarse_row = alignment::bucket_of_row(grid_length, timeframes.hybrid->buckets);
  }

  inputs.closes.reserve(symbols.size());
  inputs.sizing.reserve(symbols.size());
  inputs.own_rows.reserve(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    // For a close column without nulls this pointer leads straight into the array held by
    // bar_columns[i], and nothing is added to `keep_alive`. The closes therefore depend on
    // `bar_columns` living as long as they do.
    KX_ASSIGN_OR_RETURN(const double* closes,
                        close_values(inputs.bar_columns[i].close, inputs.keep_alive));
    inputs.closes.push_back(closes);
    KX_ASSIGN_OR_RETURN(F64View view,
                        sizing_view(sizing, symbols[i], grid_length, inputs.keep_alive));
    inputs.sizing.push_back(view);
    inputs.own_rows.push_back(own_rows_view(aligned, symbols[i], inputs.keep_alive));
  }
  inputs.symbol_fees = collect_symbol_fees(config.fees, symbols);
  // Nanoseconds to seconds: an interval of 60000000000 becomes 60.0. The cast comes first so that
  // intervals below one second keep their fraction.
  inputs.bar_seconds = static_cast<double>(intervals.native_interval_ns) / 1e9;
  inputs.warmup_rows = warmup_rows_for(config.warmup_bars, intervals);
  inputs.signal_delay = config.execution.signal_delay;
  return inputs;
}

kx_common::Result<RuntimePhaseOutput> prepare_runtime(
    const BacktestConfig& config, const AlignedBars& aligned,
    const std::optional<SymbolBatches>& exec_bars, const std::vector<SymbolId>& symbols,
    const SizingSeries& sizing, const TimeframePrep& timeframes, const RunIntervals& intervals,
    Warnings& warnings) {
  // Started before the build so that the elapsed time covers all of it; a failed build returns
  // before anything is logged.
  const PhaseClock clock;
  RuntimePhaseOutput output;
  KX_ASSIGN_OR_RETURN(output.inputs, build_runtime_inputs(config, aligned, exec_bars, symbols,
                                                          sizing, timeframes, intervals,
                                                          warnings));
  output.runtime_prep_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 4/6: runtime prepared",
          {"elapsed_ms", output.runtime_prep_us / 1000});
  return output;
}

}  // namespace kx_core
