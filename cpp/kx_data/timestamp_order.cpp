/*
 * Puts the rows of a batch into time order without copying when they are in order already.
 * sort_by_timestamp asks timestamp_order for a list of row positions and hands it to take_rows,
 * which gathers every column by that list.
 */
#include "kx_data/timestamp_order.h"

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>

#include <algorithm>
#include <numeric>

#include "kx_common/arrow_util.h"
#include "kx_data/store_support/batch_range.h"

namespace kx_data {

using kx_common::Result;

Result<BatchPtr> take_rows(const BatchPtr& batch, const std::vector<int64_t>& rows) {
  arrow::Int64Builder indices;
  KX_ARROW_TRY(indices.AppendValues(rows));
  KX_ARROW_ASSIGN(auto index_array, indices.Finish());
  KX_ARROW_ASSIGN(arrow::Datum taken, arrow::compute::Take(batch, index_array));
  return taken.record_batch();
}

namespace {

// Row positions in stable timestamp order, or empty when the rows are ordered already.
Result<std::vector<int64_t>> timestamp_order(const arrow::RecordBatch& batch) {
  KX_ASSIGN_OR_RETURN(auto timestamps, timestamp_column(batch));
  const int64_t* stamps = timestamps->raw_values();
  const int64_t rows = timestamps->length();
  bool ordered = true;
  // Equal neighbours count as ordered, and batches of zero or one row never enter the loop.
  for (int64_t row = 1; row < rows && ordered; ++row) {
    ordered = stamps[row - 1] <= stamps[row];
  }
  std::vector<int64_t> order;
  // Empty can safely mean "ordered", since an unordered batch has at least two rows.
  if (ordered) return order;
  order.resize(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), int64_t{0});
  // Sorts positions, not values: stamps 30, 10, 10 give the order 1, 2, 0, with ties in their
  // original sequence.
  std::stable_sort(order.begin(), order.end(),
                   [stamps](int64_t a, int64_t b) { return stamps[a] < stamps[b]; });
  return order;
}

}  // namespace

Result<BatchPtr> sort_by_timestamp(const BatchPtr& batch) {
  KX_ASSIGN_OR_RETURN(const std::vector<int64_t> order, timestamp_order(*batch));
  if (order.empty()) return batch;
  return take_rows(batch, order);
}

}  // namespace kx_data
