/*
 * Puts the rows of a batch in ascending timestamp order and copies only when they are out of
 * order. The work is done in sorted_copy_or_null, which sorts row indices rather than rows and
 * then gathers every column through them, so the columns stay aligned. Its null result means the
 * order was already right, and sort_rows_by_timestamp turns that into the batch it was given.
 * sort_by_timestamp_column finds the key column itself and passes it on.
 */
#include "kx_core/alignment/sort_rows.h"

#include <arrow/compute/api_vector.h>
#include <arrow/compute/initialize.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <vector>

#include "kx_common/arrow_util.h"
#include "kx_core/alignment/gather.h"

namespace kx_core::alignment {

namespace {

// The compute library registers its kernels on first use.
kx_common::Status compute_ready() {
  // The status is kept beside the flag, so a failed initialization is reported again on every
  // later call and not retried.
  static std::once_flag once;
  static arrow::Status status;
  std::call_once(once, [] { status = arrow::compute::Initialize(); });
  KX_ARROW_TRY(status);
  return kx_common::ok_status();
}

}  // namespace

bool timestamps_non_decreasing(const arrow::TimestampArray& timestamps) {
  const int64_t* values = timestamps.raw_values();
  // Starting at 1 makes empty and single-row arrays count as ordered.
  for (int64_t i = 1; i < timestamps.length(); ++i) {
    if (values[i] < values[i - 1]) return false;
  }
  return true;
}

kx_common::Result<BatchPtr> sorted_copy_or_null(const arrow::RecordBatch& batch,
                                                const arrow::TimestampArray& timestamps) {
  if (timestamps_non_decreasing(timestamps)) return BatchPtr();
  KX_TRY(compute_ready());
  const int64_t* values = timestamps.raw_values();
  std::vector<int64_t> order(static_cast<size_t>(timestamps.length()));
  std::iota(order.begin(), order.end(), int64_t{0});
  // Timestamps 30, 10, 20 turn the order 0, 1, 2 into 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [values](int64_t a, int64_t b) { return values[a] < values[b]; });
  arrow::Int64Builder indices;
  KX_ARROW_TRY(indices.AppendValues(order));
  KX_ARROW_ASSIGN(auto index_array, indices.Finish());
  arrow::ArrayVector columns;
  columns.reserve(static_cast<size_t>(batch.num_columns()));
  for (const auto& column : batch.columns()) {
    KX_ARROW_ASSIGN(auto taken, arrow::compute::Take(*column, *index_array));
    columns.push_back(std::move(taken));
  }
  return arrow::RecordBatch::Make(batch.schema(), batch.num_rows(), std::move(columns));
}

kx_common::Result<BatchPtr> sort_rows_by_timestamp(const BatchPtr& batch,
                                                   const arrow::TimestampArray& timestamps) {
  KX_ASSIGN_OR_RETURN(BatchPtr sorted, sorted_copy_or_null(*batch, timestamps));
  return sorted != nullptr ? sorted : batch;
}

kx_common::Result<BatchPtr> sort_by_timestamp_column(const BatchPtr& batch) {
  const auto column = first_column_named(*batch, "timestamp");
  if (column == nullptr || !is_nanosecond_timestamp(*column)) return batch;
  return sort_rows_by_timestamp(batch, static_cast<const arrow::TimestampArray&>(*column));
}

}  // namespace kx_core::alignment
