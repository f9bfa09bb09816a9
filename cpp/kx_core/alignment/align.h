#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"

namespace kx_core::alignment {

// The master grid (sorted union of every symbol's timestamps) and each symbol's batch laid on
// it, a row without a bar of its own repeating the symbol's last earlier bar.
kx_common::Result<AlignedBars> align_symbols(SymbolBatches bars);

// The batch's column named "timestamp" as nanosecond timestamps.
kx_common::Result<std::shared_ptr<arrow::TimestampArray>> timestamp_column_of(
    const arrow::RecordBatch& batch);

// One symbol laid on the master grid, with which grid rows carry its own bar (nullptr when
// every row does).
struct SymbolAlignment {
  SymbolId symbol = 0;
  BatchPtr batch;
  std::shared_ptr<arrow::BooleanArray> own_rows;
};

// The symbol's batch laid on `grid`: every grid row takes the symbol's last bar at or before it;
// rows before its first bar are null in nullable columns and NaN, 0 or false in the others.
kx_common::Result<SymbolAlignment> build_symbol_bar_batch(SymbolId symbol, const BatchPtr& batch,
                                                          std::span<const int64_t> grid);

}  // namespace kx_core::alignment
