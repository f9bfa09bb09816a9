// The bucket machinery shared by hybrid mode, extra timeframes and the lite runs: cutting a grid
// into buckets and moving columns between the fine grid and one value per bucket.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_core/alignment/column_writer.h"
#include "kx_core/alignment/gather.h"
#include "kx_core/alignment/resample.h"

namespace kx_core::alignment {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using F64Writer = ColumnWriter<arrow::DoubleType>;

// The cast is unchecked: the array must already be Float64.
std::shared_ptr<arrow::DoubleArray> as_f64(std::shared_ptr<arrow::Array> array) {
  return std::static_pointer_cast<arrow::DoubleArray>(std::move(array));
}

// Negative rows become NaN and nulls in `values` stay null. A failed gather ends the process, as
// there is no Result to return.
std::shared_ptr<arrow::DoubleArray> gather_f64(const arrow::DoubleArray& values,
                                               const std::vector<int64_t>& rows) {
  return as_f64(value_or_abort(gather_rows(values, rows, AbsentFill::Default, arrow::float64())));
}

}  // namespace

// Buckets are inclusive at both ends and together cover every row once, in order. Only
// neighbouring rows are compared, so the timestamps should be ascending for a period to form a
// single bucket.
BucketList resample_bucket_ranges(std::span<const int64_t> timestamps, int64_t interval_ns) {
  BucketList buckets;
  const size_t n = timestamps.size();
  if (n == 0) return buckets;
  // No key without a positive length (and no division by zero): every row is its own bucket.
  if (interval_ns <= 0) {
    buckets.reserve(n);
    for (size_t i = 0; i < n; ++i) buckets.push_back({i, i});
    return buckets;
  }
  size_t start = 0;
  // Rows with the same quotient share a bucket. With an interval of 60, timestamps {0, 30, 60,
  // 130} give keys 0, 0, 1, 2 and buckets {0, 1}, {2, 2}, {3, 3}. A period without rows yields no
  // bucket.
  int64_t key = timestamps[0] / interval_ns;
  for (size_t i = 1; i < n; ++i) {
    const int64_t next = timestamps[i] / interval_ns;
    if (next != key) {
      buckets.push_back({start, i - 1});
      start = i;
      key = next;
    }
  }
  // No key change follows the last rows, so their bucket is closed here.
  buckets.push_back({start, n - 1});
  return buckets;
}

// With buckets starting at rows 0, 3 and 5 and a fine length of 8, coarse value 0 fills rows 3 to
// 4 and value 1 fills rows 5 to 7. Value 2 is not shown, and rows 0 to 2 stay NaN because no
// bucket has closed before them.
std::shared_ptr<arrow::DoubleArray> broadcast_to_fine_grid(const arrow::DoubleArray& coarse,
                                                           const BucketList& buckets,
                                                           size_t fine_length) {
  const auto length = static_cast<int64_t>(fine_length);
  auto writer = value_or_abort(F64Writer::make(length, kNaN, F64Writer::Validity::NoNulls));
  double* out = writer.values();
  const size_t shown = std::min(buckets.size(), static_cast<size_t>(coarse.length()));
  // Coarse value i is shown on the rows of bucket i + 1: only once its own bucket has closed.
  for (size_t i = 0; i + 1 < shown; ++i) {
    // A null leaves its rows at NaN; the value before it is not carried on.
    if (coarse.IsNull(static_cast<int64_t>(i))) continue;
    const size_t from = std::min(buckets[i + 1].first, fine_length);
    // Bounded by the bucket list rather than by `shown`, so when `coarse` is shorter than the list
    // its last shown value stops at the next bucket instead of running to the end.
    const size_t to =
        i + 2 < buckets.size() ? std::min(buckets[i + 2].first, fine_length) : fine_length;
    const double value = coarse.Value(static_cast<int64_t>(i));
    for (size_t row = from; row < to; ++row) out[row] = value;
  }
  return as_f64(writer.finish());
}

std::shared_ptr<arrow::DoubleArray> place_at_bucket_ends(const arrow::DoubleArray& coarse,
                                                         const BucketList& buckets,
                                                         size_t fine_length) {
  const auto length = static_cast<int64_t>(fine_length);
  // Decides what the rows between bucket ends look like. If `coarse` has nulls, every row starts
  // null and only placed values become valid; otherwise there is no bitmap and those rows are
  // valid NaN.
  const bool nulls = coarse.null_count() > 0;
  auto writer = value_or_abort(F64Writer::make(
      length, kNaN, nulls ? F64Writer::Validity::StartNull : F64Writer::Validity::NoNulls));
  double* out = writer.values();
  const size_t placed = std::min(buckets.size(), static_cast<size_t>(coarse.length()));
  for (size_t i = 0; i < placed; ++i) {
    // Buckets ending at rows 2 and 4 put coarse values 0 and 1 on exactly those rows.
    const size_t row = buckets[i].last;
    if (row >= fine_length || coarse.IsNull(static_cast<int64_t>(i))) continue;
    out[row] = coarse.Value(static_cast<int64_t>(i));
    if (nulls) writer.set_valid(static_cast<int64_t>(row), true);
  }
  return as_f64(writer.finish());
}

kx_common::Result<LabelledColumns> first_row_per_bucket(const LabelledColumns& columns,
                                                        const BucketList& buckets) {
  std::vector<int64_t> firsts;
  firsts.reserve(buckets.size());
  // Tracking the largest row lets each column be checked once, before gather_rows, which does not
  // test rows against the column's length.
  size_t highest_first = 0;
  for (const BucketRange& bucket : buckets) {
    firsts.push_back(static_cast<int64_t>(bucket.first));
    highest_first = std::max(highest_first, bucket.first);
  }
  LabelledColumns reduced;
  reduced.reserve(columns.size());
  for (const auto& [label, column] : columns) {
    if (column == nullptr) return kx_common::DataError::data("MTF column must be Float64");
    // Without the empty test, a column of no rows would be refused even when there are no buckets
    // to read.
    if (!buckets.empty() && highest_first >= static_cast<size_t>(column->length())) {
      return kx_common::DataError::data("bucket row " + std::to_string(highest_first) +
                                        " is outside column '" + label + "' of " +
                                        std::to_string(column->length()) + " rows");
    }
    KX_ASSIGN_OR_RETURN(auto gathered,
                        gather_rows(*column, firsts, AbsentFill::Default, arrow::float64()));
    reduced.emplace_back(label, as_f64(std::move(gathered)));
  }
  return reduced;
}

std::vector<uint64_t> bucket_of_row(size_t fine_length, const BucketList& buckets) {
  // A row that no bucket covers keeps owner 0, the same value as a row of the first bucket.
  std::vector<uint64_t> owners(fine_length, 0);
  for (size_t k = 0; k < buckets.size(); ++k) {
    // `last` is inclusive, hence the + 1; the cap keeps writes inside `owners` when a bucket
    // reaches past the fine length.
    const size_t end = std::min(buckets[k].last + 1, fine_length);
    for (size_t row = buckets[k].first; row < end; ++row) owners[row] = k;
  }
  return owners;
}

std::vector<int64_t> coarse_grid_timestamps(const BucketList& buckets,
                                            std::span<const int64_t> grid) {
  std::vector<int64_t> stamps;
  // Must come before the loop, where grid.size() - 1 would wrap around on an empty grid.
  if (grid.empty()) return stamps;
  stamps.reserve(buckets.size());
  for (const BucketRange& bucket : buckets) {
    // A bucket is stamped with the time of its last row, not its first. A bucket ending at row 9
    // on a grid of 8 rows takes grid[7].
    stamps.push_back(grid[std::min(bucket.last, grid.size() - 1)]);
  }
  return stamps;
}

std::shared_ptr<arrow::DoubleArray> gather_f64_clamped(const BucketList& buckets,
                                                       const arrow::DoubleArray& values) {
  std::vector<int64_t> rows;
  rows.reserve(buckets.size());
  // Is -1 for an empty column; each bucket then gets kNoSourceRow and reads as NaN. Otherwise a
  // bucket ending beyond the column takes its final value.
  const int64_t last_row = values.length() - 1;
  for (const BucketRange& bucket : buckets) {
    rows.push_back(last_row < 0 ? kNoSourceRow
                                : std::min(static_cast<int64_t>(bucket.last), last_row));
  }
  return gather_f64(values, rows);
}

}  // namespace kx_core::alignment
