#pragma once

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kx_analytics/performance_metrics.h"
#include "kx_core/config/run_manifest.h"
#include "kx_core/results/phase_timings.h"

namespace kx_core {

// The result of one backtest.
struct RunOutput {
  RunManifest manifest;
  kx_analytics::PerformanceMetrics metrics;
  std::shared_ptr<arrow::DoubleArray> equity_curve;   // at the output resolution, no nulls
  std::shared_ptr<arrow::DoubleArray> daily_returns;  // no nulls
  std::shared_ptr<arrow::RecordBatch> positions;      // 6 columns
  std::shared_ptr<arrow::RecordBatch> trades;         // 11 columns
  std::vector<std::string> warnings;
  PhaseTimings profile;
  // A portfolio's combined trades: the row at which each slot's trades begin, in slot order.
  // Empty for a single run.
  std::vector<uint64_t> slot_trade_starts;

  uint64_t trade_count() const { return trades ? static_cast<uint64_t>(trades->num_rows()) : 0; }
};

}  // namespace kx_core
