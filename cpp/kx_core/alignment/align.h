#pragma once

#include <arrow/array.h>

#include <memory>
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

}  // namespace kx_core::alignment
