/*
 * Finds a batch's nanosecond timestamp column, cuts rows to a half-open range and derives the time
 * range a batch covers. filter_time_range and batch_time_range both start from timestamp_column,
 * which turns a missing or wrongly typed column into an error before raw values are read.
 * Filtering builds a bitmap from those values and hands it to Arrow's Filter. The mask judges a
 * null slot by its stored value, whereas batch_time_range skips it.
 */
#include "kx_data/store_support/batch_range.h"

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>

#include <algorithm>
#include <limits>

#include "kx_common/arrow_util.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

// A boolean array without nulls, true where start <= value < end. Built a byte of the bitmap
// at a time: a builder's per-row append costs several times more at 10^6 rows.
Result<std::shared_ptr<arrow::BooleanArray>> range_mask(const int64_t* values, int64_t length,
                                                        int64_t start, int64_t end) {
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> bitmap, arrow::AllocateBitmap(length));
  uint8_t* bits = bitmap->mutable_data();
  for (int64_t base = 0; base < length; base += 8) {
    uint8_t byte = 0;
    // The last byte may be partial: length 10 gives stops of 8 and 2, and the six unused bits stay
    // zero.
    const int64_t stop = std::min<int64_t>(8, length - base);
    for (int64_t bit = 0; bit < stop; ++bit) {
      const int64_t value = values[base + bit];
      // Arrow counts bitmap bits from the least significant one. With start 10 and end 20, the
      // values 5, 10, 20 give binary 010.
      byte |= static_cast<uint8_t>(start <= value && value < end) << bit;
    }
    bits[base / 8] = byte;
  }
  return std::make_shared<arrow::BooleanArray>(length, std::move(bitmap));
}

}  // namespace

Result<std::shared_ptr<arrow::TimestampArray>> timestamp_column(const arrow::RecordBatch& batch) {
  const int index = batch.schema()->GetFieldIndex("timestamp");
  // GetFieldIndex refuses a repeated name; the first column of that name is the one meant.
  int first = index;
  // A negative index means either no such column or several, so the search below tells the two
  // apart.
  if (first < 0) {
    const auto& fields = batch.schema()->fields();
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [](const auto& field) { return field->name() == "timestamp"; });
    if (found == fields.end()) return DataError::data("missing timestamp column");
    first = static_cast<int>(found - fields.begin());
  }
  const auto& column = batch.column(first);
  // The type id is tested first because the cast to TimestampType is valid only for that type.
  if (column->type_id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*column->type()).unit() != arrow::TimeUnit::NANO) {
    return DataError::data("timestamp column has invalid type");
  }
  return std::static_pointer_cast<arrow::TimestampArray>(column);
}

Result<std::shared_ptr<arrow::RecordBatch>> filter_rows_by_timestamp(
    const std::shared_ptr<arrow::RecordBatch>& batch, const arrow::TimestampArray& timestamps,
    int64_t start, int64_t end) {
  // raw_values already accounts for a slice's offset. The timestamps must have as many rows as the
  // batch, since the mask takes its length from them.
  KX_ASSIGN_OR_RETURN(auto mask,
                      range_mask(timestamps.raw_values(), timestamps.length(), start, end));
  KX_ARROW_ASSIGN(arrow::Datum filtered, arrow::compute::Filter(batch, mask));
  return filtered.record_batch();
}

Result<std::shared_ptr<arrow::RecordBatch>> filter_time_range(
    const std::shared_ptr<arrow::RecordBatch>& batch, int64_t start, int64_t end) {
  KX_ASSIGN_OR_RETURN(auto timestamps, timestamp_column(*batch));
  return filter_rows_by_timestamp(batch, *timestamps, start, end);
}

Result<TimeRange> batch_time_range(const arrow::RecordBatch& batch) {
  KX_ASSIGN_OR_RETURN(auto timestamps, timestamp_column(batch));
  const int64_t* values = timestamps->raw_values();
  const bool has_nulls = timestamps->null_count() > 0;
  bool any = false;
  int64_t earliest = std::numeric_limits<int64_t>::max();
  int64_t latest = std::numeric_limits<int64_t>::min();
  for (int64_t row = 0; row < timestamps->length(); ++row) {
    if (has_nulls && timestamps->IsNull(row)) continue;
    any = true;
    earliest = std::min(earliest, values[row]);
    latest = std::max(latest, values[row]);
  }
  // Also reached when every timestamp is null; the starting extremes must not escape as a range.
  if (!any) return DataError::data("cannot compute dataset version time range from empty batch");
  constexpr int64_t kSecond = 1'000'000'000;
  // Compared by subtraction, so the test itself cannot overflow.
  if (latest > std::numeric_limits<int64_t>::max() - kSecond) {
    return DataError::time_range("time range end overflow");
  }
  // The end is exclusive, so the last row falls inside: timestamps 5 to 7 give [5, 1000000007).
  return TimeRange{earliest, latest + kSecond};
}

}  // namespace kx_data
