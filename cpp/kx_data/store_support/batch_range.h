#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>

#include "kx_common/result.h"
#include "kx_common/time_range.h"

namespace kx_data {

// The first column named "timestamp", as nanosecond timestamps of any zone. Data "missing
// timestamp column" without one, "timestamp column has invalid type" for another type.
kx_common::Result<std::shared_ptr<arrow::TimestampArray>> timestamp_column(
    const arrow::RecordBatch& batch);

// The rows with start <= t < end, every column, in their order; always a new batch.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> filter_time_range(
    const std::shared_ptr<arrow::RecordBatch>& batch, int64_t start, int64_t end);

// The rows whose stored value in `timestamps` (a column of `batch`) lies in [start, end). The
// validity bitmap is not consulted: a null slot is judged by the value it holds.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> filter_rows_by_timestamp(
    const std::shared_ptr<arrow::RecordBatch>& batch, const arrow::TimestampArray& timestamps,
    int64_t start, int64_t end);

// [earliest, latest + 1 s): the range a dataset version of the batch records, whatever the bar
// interval. Data error for a batch without rows, TimeRange "time range end overflow" when the
// end leaves the int64 range.
kx_common::Result<kx_common::TimeRange> batch_time_range(const arrow::RecordBatch& batch);

}  // namespace kx_data
