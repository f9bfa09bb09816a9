#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/buckets.h"
#include "kx_expr/evaluator/signal_evaluator.h"

namespace kx_core {

// The two interval figures every run derives before phase 3.
struct RunIntervals {
  // The grid step: the most frequent positive difference of consecutive grid timestamps (ties to
  // the smaller), never below one second; one second for a grid of fewer than two rows.
  int64_t native_interval_ns = 1'000'000'000;
  // The smallest difference of consecutive grid timestamps, 0 when one is not above the one
  // before; none for fewer than two rows or where the grid was not scanned.
  std::optional<uint64_t> smallest_step_ns;
  // The length of resample_to, else of bar_interval (saturating; NaN gives 0).
  int64_t signal_interval_ns = 0;
  bool hybrid() const { return signal_interval_ns > native_interval_ns; }
};

// Signals on coarse bars, simulation on the fine grid.
struct HybridState {
  BucketList buckets;            // the master grid at the signal interval
  SymbolBatches coarse_batches;  // one row per bucket, same schema as the aligned batch
};

// Per symbol, the extra-timeframe columns ("{label}.open" ... "{label}.volume") in the order
// they were built; in hybrid mode already reduced to one value per coarse bar.
using MtfColumns =
    std::unordered_map<SymbolId,
                       std::vector<std::pair<std::string, std::shared_ptr<arrow::DoubleArray>>>>;

// What the preparations before phase 3 produce.
struct TimeframePrep {
  std::optional<HybridState> hybrid;
  MtfColumns mtf_columns;
};

// One symbol's evaluation environment: column name to array.
using SymbolEnv = kx_expr::InputColumns;

// Per symbol, the position-sizing output on the master grid (validity kept).
using SizingSeries = std::unordered_map<SymbolId, std::shared_ptr<arrow::DoubleArray>>;

// The run's warning list: texts in the order they were raised.
using Warnings = std::vector<std::string>;

}  // namespace kx_core
