#pragma once

// The slots' run outputs combined into one portfolio output. Every slot ran on the same grid,
// symbols and output rows, so their tables and curves line up row for row.

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/run_output.h"

namespace kx_core::portfolio_runner {

// Element i sums the slots' equity value i, over the length of the first slot's curve; a slot
// adds only where its curve has an element i. Empty when the first slot has no curve.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> combined_equity(
    std::span<const RunOutput> outputs);

struct CombinedTrades {
  std::shared_ptr<arrow::RecordBatch> trades;  // the first slot's schema
  std::vector<uint64_t> slot_starts;           // first row of each slot's trades
};
// The trades of all slots in slot order; a failure is the Data error
// "failed to concatenate trade batches: ...".
kx_common::Result<CombinedTrades> combined_trades(std::span<const RunOutput> outputs);

// The first slot's positions table with "position", "capital" and "equity" summed over the
// slots row by row (timestamp, symbol and mark are the first slot's); shared unchanged for a
// single slot.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> combined_positions(
    std::span<const RunOutput> outputs);

// The distinct timestamps of a positions table in order of first appearance; empty when it has
// no nanosecond "timestamp" column.
std::vector<int64_t> curve_timestamps(const std::shared_ptr<arrow::RecordBatch>& positions);

}  // namespace kx_core::portfolio_runner
