/*
 * Puts bar batches into ascending timestamp order with one row per timestamp, and cuts them to a
 * time range. Both entry points first test whether the rows are already strictly ascending, which
 * avoids the sort and its copies. Otherwise the path is stable sort, rebuild, mark the last row of
 * each run, filter. The range cut needs that order, since it finds its bounds by binary search.
 */
#include "kx_data/sort_dedup.h"

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>

#include <algorithm>

#include "kx_common/arrow_util.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/compute_kernels.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

// Whether row i and row i + 1 hold the same timestamp; two nulls count as the same.
bool same_timestamp(const arrow::TimestampArray& timestamps, int64_t i) {
  const bool null_here = timestamps.IsNull(i);
  const bool null_next = timestamps.IsNull(i + 1);
  if (null_here || null_next) return null_here && null_next;
  return timestamps.Value(i) == timestamps.Value(i + 1);
}

// Strictly increasing without nulls: already sorted and free of repeats, the common case of
// bars appended after the stored ones.
bool strictly_increasing(const arrow::TimestampArray& timestamps) {
  // Nulls are excluded first because the loop reads raw values without looking at validity. A
  // batch of zero or one non-null row never enters the loop and counts as increasing.
  if (timestamps.null_count() > 0) return false;
  const int64_t* values = timestamps.raw_values();
  for (int64_t i = 1; i < timestamps.length(); ++i) {
    if (values[i - 1] >= values[i]) return false;
  }
  return true;
}

}  // namespace

Result<BatchPtr> sort_dedup_by_timestamp(const BatchPtr& batch) {
  auto found = timestamp_column(*batch);
  if (!found.ok()) return DataError::data("missing timestamp column");
  if (strictly_increasing(**found)) return batch;

  KX_TRY(ensure_compute_kernels());
  arrow::compute::ArraySortOptions order(arrow::compute::SortOrder::Ascending,
                                         arrow::compute::NullPlacement::AtEnd);
  // Arrow's sort_indices is stable, which the newer-row-wins rule below relies on.
  KX_ARROW_ASSIGN(auto indices, arrow::compute::SortIndices(**found, order));
  // Moves every column by the same indices, so each row stays whole.
  KX_ARROW_ASSIGN(arrow::Datum taken, arrow::compute::Take(batch, indices));
  BatchPtr sorted = taken.record_batch();
  // The sorted columns go back under the input's own schema object. Make does not check that they
  // fit together, hence the Validate call that follows.
  auto rebuilt = arrow::RecordBatch::Make(batch->schema(), sorted->num_rows(), sorted->columns());
  if (auto valid = rebuilt->Validate(); !valid.ok()) {
    return kx_common::caused_by(DataError::data("rebuilding sorted batch: " + valid.ToString()),
                                valid);
  }

  KX_ASSIGN_OR_RETURN(auto sorted_timestamps, timestamp_column(*rebuilt));
  const arrow::TimestampArray& timestamps = *sorted_timestamps;
  const int64_t rows = rebuilt->num_rows();
  arrow::BooleanBuilder keep;
  KX_ARROW_TRY(keep.Reserve(rows));
  bool repeated = false;
  for (int64_t i = 0; i < rows; ++i) {
    // The bounds test stands first so that same_timestamp never reads past the last row. Sorted
    // timestamps 10, 10, 20 give false, true, true: the second 10 and the 20 stay.
    const bool last_of_run = i + 1 == rows || !same_timestamp(timestamps, i);
    repeated |= !last_of_run;
    // Valid without a capacity check only because `rows` slots were reserved above.
    keep.UnsafeAppend(last_of_run);
  }
  // Rows that were merely out of order need no filter pass.
  if (!repeated) return rebuilt;
  KX_ARROW_ASSIGN(auto mask, keep.Finish());
  KX_ARROW_ASSIGN(arrow::Datum kept, arrow::compute::Filter(rebuilt, mask));
  return kept.record_batch();
}

Result<BatchPtr> sorted_unique_in_range(const BatchPtr& batch, int64_t start, int64_t end) {
  auto found = timestamp_column(*batch);
  if (!found.ok()) return batch;
  BatchPtr ordered = batch;
  std::shared_ptr<arrow::TimestampArray> timestamps = *std::move(found);
  if (!strictly_increasing(*timestamps)) {
    KX_ASSIGN_OR_RETURN(ordered, sort_dedup_by_timestamp(batch));
    KX_ASSIGN_OR_RETURN(timestamps, timestamp_column(*ordered));
  }
  // Ascending now, with a null timestamp (at most one) last: it lies in no range.
  const int64_t* values = timestamps->raw_values();
  // The null's slot may hold any number, which would break the ascending order the binary searches
  // depend on, so it is left out of the searched span.
  const int64_t* valid_end = values + (timestamps->length() - timestamps->null_count());
  const int64_t first = std::lower_bound(values, valid_end, start) - values;
  // The maximum covers a start after the end: for timestamps 10, 20, 30 with start 30 and end 10,
  // first is 2 and the search gives 0, so last becomes 2 and the slice is empty instead of
  // negative in length.
  const int64_t last = std::max(first, std::lower_bound(values, valid_end, end) - values);
  if (first == 0 && last == ordered->num_rows()) return ordered;
  return ordered->Slice(first, last - first);
}

}  // namespace kx_data
