// Aggregation of one bar batch into one row per bucket, column by column by field name.

#include <arrow/builder.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "kx_core/alignment/column_writer.h"
#include "kx_core/alignment/gather.h"
#include "kx_core/alignment/resample.h"

namespace kx_core::alignment {

namespace {

using kx_common::DataError;
using kx_common::Result;
using ArrayPtr = std::shared_ptr<arrow::Array>;
using F64Writer = ColumnWriter<arrow::DoubleType>;
using U32Writer = ColumnWriter<arrow::UInt32Type>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The buckets of one call with the row maps of their first and last rows, and which rows carry
// the symbol's own bar (repeated bars must not add their volume twice).
struct Frame {
  // Held by reference, so the bucket list must outlive the frame; resample_bars keeps both within
  // one call.
  const BucketList& buckets;
  // One source row per bucket, in bucket order, as gather_rows takes them. resample_bars fills
  // both maps with checked rows, so neither holds kNoSourceRow.
  std::vector<int64_t> firsts;
  std::vector<int64_t> lasts;
  const arrow::BooleanArray* own_rows;

  // Without a mask every row counts. With one, the index is used unchecked, which is why
  // resample_bars compares the mask's length with the batch first.
  bool own(size_t row) const {
    return own_rows == nullptr || own_rows->Value(static_cast<int64_t>(row));
  }
  int64_t size() const { return static_cast<int64_t>(buckets.size()); }
};

// A source without nulls asks for a writer without nulls; one with nulls starts all valid, so the
// loops only clear the buckets that end up null.
F64Writer::Validity validity_for(const arrow::Array& source) {
  return source.null_count() > 0 ? F64Writer::Validity::StartValid : F64Writer::Validity::NoNulls;
}

// Largest (or smallest) value of each bucket, NaN values skipped; NaN when the bucket has no
// value at all, null when every row is null.
template <bool kHighest>
Result<ArrayPtr> extreme(const arrow::DoubleArray& source, const Frame& frame) {
  KX_ASSIGN_OR_RETURN(auto writer, F64Writer::make(frame.size(), kNaN, validity_for(source)));
  double* out = writer.values();
  const double* values = source.raw_values();
  for (int64_t k = 0; k < frame.size(); ++k) {
    const BucketRange& bucket = frame.buckets[static_cast<size_t>(k)];
    double best = kNaN;
    bool any_valid = false;
    for (size_t row = bucket.first; row <= bucket.last; ++row) {
      if (source.IsNull(static_cast<int64_t>(row))) continue;
      // Set before the NaN test, so a bucket holding only NaN and null rows yields a valid NaN
      // rather than a null.
      any_valid = true;
      const double value = values[row];
      if (std::isnan(value)) continue;
      // A NaN best means no number was found yet, and any comparison with NaN is false, so the
      // first number has to be taken outright. Highs of NaN, 3, 5 and 4 give 3, then 5, which
      // stays.
      if (std::isnan(best) || (kHighest ? value > best : value < best)) best = value;
    }
    out[k] = best;
    if (!any_valid && writer.has_bitmap()) writer.set_valid(k, false);
  }
  return writer.finish();
}

// Sum of each bucket's own rows, nulls skipped; null when every row of the bucket is null.
Result<ArrayPtr> own_sum(const arrow::DoubleArray& source, const Frame& frame) {
  KX_ASSIGN_OR_RETURN(auto writer, F64Writer::make(frame.size(), 0.0, validity_for(source)));
  double* out = writer.values();
  const double* values = source.raw_values();
  for (int64_t k = 0; k < frame.size(); ++k) {
    const BucketRange& bucket = frame.buckets[static_cast<size_t>(k)];
    double sum = 0.0;
    bool any_valid = false;
    for (size_t row = bucket.first; row <= bucket.last; ++row) {
      if (source.IsNull(static_cast<int64_t>(row))) continue;
      // Set before the own-row test: a bucket whose valid rows are all repeats sums to 0.0 and is
      // not null.
      any_valid = true;
      if (frame.own(row)) sum += values[row];
    }
    out[k] = sum;
    if (!any_valid && writer.has_bitmap()) writer.set_valid(k, false);
  }
  return writer.finish();
}

// Counts summed over each bucket's own rows, nulls skipped; null when every row of the bucket is
// null. A total too large for uint32 stops at its maximum instead of wrapping round.
Result<ArrayPtr> own_count_sum(const arrow::UInt32Array& source, const Frame& frame) {
  KX_ASSIGN_OR_RETURN(auto writer,
                      U32Writer::make(frame.size(), 0, source.null_count() > 0
                                                           ? U32Writer::Validity::StartValid
                                                           : U32Writer::Validity::NoNulls));
  uint32_t* out = writer.values();
  const uint32_t* values = source.raw_values();
  constexpr uint64_t kCap = std::numeric_limits<uint32_t>::max();
  for (int64_t k = 0; k < frame.size(); ++k) {
    const BucketRange& bucket = frame.buckets[static_cast<size_t>(k)];
    uint64_t sum = 0;
    bool any_valid = false;
    for (size_t row = bucket.first; row <= bucket.last; ++row) {
      if (source.IsNull(static_cast<int64_t>(row))) continue;
      any_valid = true;
      // The sum is 64 bits wide and capped at every step, so adding another uint32 cannot overflow
      // it: 4294967290 plus 10 becomes 4294967295.
      if (frame.own(row)) sum = std::min(kCap, sum + values[row]);
    }
    out[k] = static_cast<uint32_t>(sum);
    if (!any_valid && writer.has_bitmap()) writer.set_valid(k, false);
  }
  return writer.finish();
}

// Volume-weighted over own rows; the last row's vwap when the bucket traded no volume.
Result<ArrayPtr> weighted_vwap(const arrow::DoubleArray& vwap, const arrow::DoubleArray& volume,
                               const Frame& frame) {
  KX_ASSIGN_OR_RETURN(auto writer, F64Writer::make(frame.size(), kNaN, validity_for(vwap)));
  double* out = writer.values();
  for (int64_t k = 0; k < frame.size(); ++k) {
    const BucketRange& bucket = frame.buckets[static_cast<size_t>(k)];
    double weighted = 0.0;
    double traded = 0.0;
    for (size_t row = bucket.first; row <= bucket.last; ++row) {
      const auto i = static_cast<int64_t>(row);
      // A row missing either its vwap or its volume is left out of both totals, which keeps the
      // divisor equal to the weights actually used.
      if (!frame.own(row) || vwap.IsNull(i) || volume.IsNull(i)) continue;
      weighted += vwap.Value(i) * volume.Value(i);
      traded += volume.Value(i);
    }
    const auto last = static_cast<int64_t>(bucket.last);
    // Volumes 100 and 300 at vwaps 10.0 and 11.0 give 4300 / 400 = 10.75. Without a positive total
    // there is nothing to divide by, and the bucket's last row is used, own row or not.
    if (traded > 0.0) {
      out[k] = weighted / traded;
    } else if (vwap.IsValid(last)) {
      out[k] = vwap.Value(last);
    } else {
      // Reached only when a vwap row is null, in which case validity_for asked for StartValid;
      // that is why has_bitmap is not tested here.
      writer.set_valid(k, false);
    }
  }
  return writer.finish();
}

// True only when every valid row is true; null when every row is null.
Result<ArrayPtr> all_true(const arrow::BooleanArray& source, const Frame& frame) {
  arrow::BooleanBuilder builder;
  // The unsafe appends below skip the capacity check, so room for one entry per bucket must be
  // reserved first.
  KX_ARROW_TRY(builder.Reserve(frame.size()));
  for (const BucketRange& bucket : frame.buckets) {
    bool all = true;
    bool any_valid = false;
    for (size_t row = bucket.first; row <= bucket.last; ++row) {
      const auto i = static_cast<int64_t>(row);
      if (source.IsNull(i)) continue;
      any_valid = true;
      all = all && source.Value(i);
    }
    if (any_valid) {
      builder.UnsafeAppend(all);
    } else {
      builder.UnsafeAppendNull();
    }
  }
  KX_ARROW_ASSIGN(ArrayPtr out, builder.Finish());
  return out;
}

// Picks the aggregation by field name and checks the type before each static_cast, which itself
// checks nothing. A name not listed must be Float64 and takes its bucket's last row, so a new
// column of another type needs its own branch.
Result<ArrayPtr> resample_column(std::string_view name, const ArrayPtr& column,
                                 const arrow::DoubleArray* volume, const Frame& frame) {
  const arrow::Type::type id = column->type_id();
  if (name == "timestamp") {
    if (!is_nanosecond_timestamp(*column)) {
      return DataError::data("expected TimestampNanosecondArray");
    }
    // A coarse bar carries the time of its bucket's last row. The result is typed UTC whatever the
    // source's zone, so assemble_batch accepts it only if the schema's field says the same.
    return gather_rows(*column, frame.lasts, AbsentFill::Default,
                       arrow::timestamp(arrow::TimeUnit::NANO, "UTC"));
  }
  if (name == "symbol_id") {
    if (id != arrow::Type::UINT32) return DataError::data("expected UInt32Array for symbol_id");
    return gather_rows(*column, frame.firsts, AbsentFill::Default, column->type());
  }
  if (name == "trade_count") {
    if (id != arrow::Type::UINT32) return DataError::data("expected UInt32Array for trade_count");
    return own_count_sum(static_cast<const arrow::UInt32Array&>(*column), frame);
  }
  if (name == "is_gap") {
    if (id != arrow::Type::BOOL) return DataError::data("expected BooleanArray for is_gap");
    return all_true(static_cast<const arrow::BooleanArray&>(*column), frame);
  }
  if (name == "gap_fill_method") {
    if (id != arrow::Type::UINT8) {
      return DataError::data("expected UInt8Array for gap_fill_method");
    }
    return gather_rows(*column, frame.firsts, AbsentFill::Default, column->type());
  }
  if (name == "vwap") {
    if (volume == nullptr) return DataError::data("volume column needed for vwap resampling");
    if (id != arrow::Type::DOUBLE) return DataError::data("expected Float64Array for vwap");
    return weighted_vwap(static_cast<const arrow::DoubleArray&>(*column), *volume, frame);
  }
  if (id != arrow::Type::DOUBLE) return DataError::data("expected Float64Array");
  const auto& values = static_cast<const arrow::DoubleArray&>(*column);
  if (name == "open") return gather_rows(values, frame.firsts, AbsentFill::Default, column->type());
  if (name == "high") return extreme<true>(values, frame);
  if (name == "low") return extreme<false>(values, frame);
  if (name == "volume" || name == "buy_volume" || name == "sell_volume") {
    return own_sum(values, frame);
  }
  return gather_rows(values, frame.lasts, AbsentFill::Default, column->type());
}

// The batch's volume column, or nullptr when it is missing or not Float64, which resample_column
// reports only if there is a vwap to weigh. The pointer is borrowed: the local shared_ptr ends on
// return, so the batch must keep the column alive.
const arrow::DoubleArray* float64_volume(const arrow::RecordBatch& batch) {
  const auto column = first_column_named(batch, "volume");
  return column != nullptr && column->type_id() == arrow::Type::DOUBLE
             ? static_cast<const arrow::DoubleArray*>(column.get())
             : nullptr;
}

}  // namespace

// Checks buckets and mask before touching any column, then aggregates the columns in schema order;
// the first one that fails ends the call with its error.
Result<BatchPtr> resample_bars(const BatchPtr& batch, const BucketList& buckets,
                               const arrow::BooleanArray* own_rows) {
  const int64_t rows = batch->num_rows();
  Frame frame{buckets, {}, {}, own_rows};
  frame.firsts.reserve(buckets.size());
  frame.lasts.reserve(buckets.size());
  for (const BucketRange& bucket : buckets) {
    // The column loops index raw values by these inclusive bounds without checks, so a bad bucket
    // must stop the call here. In a batch of 5 rows, 3..4 fits and 3..5 does not.
    if (bucket.first > bucket.last || bucket.last >= static_cast<size_t>(rows)) {
      return DataError::data("bucket rows " + std::to_string(bucket.first) + ".." +
                             std::to_string(bucket.last) + " do not fit a batch of " +
                             std::to_string(rows) + " rows");
    }
    frame.firsts.push_back(static_cast<int64_t>(bucket.first));
    frame.lasts.push_back(static_cast<int64_t>(bucket.last));
  }
  if (own_rows != nullptr && own_rows->length() != rows) {
    return DataError::data("own-rows mask of " + std::to_string(own_rows->length()) +
                           " rows does not fit a batch of " + std::to_string(rows) + " rows");
  }
  const arrow::DoubleArray* volume = float64_volume(*batch);
  const auto& schema = batch->schema();
  arrow::ArrayVector columns;
  columns.reserve(static_cast<size_t>(schema->num_fields()));
  for (int i = 0; i < schema->num_fields(); ++i) {
    KX_ASSIGN_OR_RETURN(ArrayPtr column,
                        resample_column(schema->field(i)->name(), batch->column(i), volume, frame));
    columns.push_back(std::move(column));
  }
  return assemble_batch(schema, frame.size(), std::move(columns));
}

}  // namespace kx_core::alignment
