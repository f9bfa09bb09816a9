#pragma once

#include <arrow/array.h>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"

namespace kx_core::alignment {

// True when every timestamp is at or after the one before it (null flags not looked at).
bool timestamps_non_decreasing(const arrow::TimestampArray& timestamps);

// A copy of the batch with its rows in ascending order of `timestamps` (one of its columns),
// rows of equal timestamp kept in their order; nullptr when the rows are in order already.
kx_common::Result<BatchPtr> sorted_copy_or_null(const arrow::RecordBatch& batch,
                                                const arrow::TimestampArray& timestamps);

// The batch with its rows in ascending order of `timestamps` (one of its columns), rows of
// equal timestamp kept in their order. Sorted input is returned as it is, without a copy.
kx_common::Result<BatchPtr> sort_rows_by_timestamp(const BatchPtr& batch,
                                                   const arrow::TimestampArray& timestamps);

// The batch in ascending order of its column "timestamp" when that column holds nanosecond
// timestamps; any other batch as it is (its reader reports the missing or mistyped column).
kx_common::Result<BatchPtr> sort_by_timestamp_column(const BatchPtr& batch);

}  // namespace kx_core::alignment
