#include "kx_analytics/fills_batch.h"

#include <arrow/api.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "kx_analytics/round_trip_book.h"

namespace kx_analytics {

namespace {

// The first column of that name, or null.
std::shared_ptr<arrow::Array> first_column_named(const arrow::RecordBatch& batch,
                                                 std::string_view name) {
  const arrow::Schema& schema = *batch.schema();
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (schema.field(i)->name() == name) return batch.column(i);
  }
  return nullptr;
}

// The stored values of the first column of that name when it has the wanted type; the row count
// shrinks to the column's length so a malformed batch is never read past its end.
template <typename ArrayType>
const typename ArrayType::value_type* column_values(const arrow::RecordBatch& batch,
                                                    const char* name, arrow::Type::type wanted,
                                                    int64_t& rows) {
  const std::shared_ptr<arrow::Array> column = first_column_named(batch, name);
  if (column == nullptr || column->type_id() != wanted) return nullptr;
  if (wanted == arrow::Type::TIMESTAMP &&
      static_cast<const arrow::TimestampType&>(*column->type()).unit() != arrow::TimeUnit::NANO) {
    return nullptr;  // any time zone, but only nanoseconds
  }
  rows = std::min(rows, column->length());
  return static_cast<const ArrayType&>(*column).raw_values();
}

}  // namespace

std::vector<double> trade_pnls_from_fills_batch(const arrow::RecordBatch& fills) {
  int64_t rows = fills.num_rows();
  const uint32_t* symbol_ids =
      column_values<arrow::UInt32Array>(fills, "symbol_id", arrow::Type::UINT32, rows);
  const int64_t* timestamps = column_values<arrow::TimestampArray>(fills, "execution_timestamp",
                                                                   arrow::Type::TIMESTAMP, rows);
  const uint8_t* sides = column_values<arrow::UInt8Array>(fills, "side", arrow::Type::UINT8, rows);
  const double* quantities =
      column_values<arrow::DoubleArray>(fills, "quantity", arrow::Type::DOUBLE, rows);
  const double* prices =
      column_values<arrow::DoubleArray>(fills, "fill_price", arrow::Type::DOUBLE, rows);
  const double* fees = column_values<arrow::DoubleArray>(fills, "fees", arrow::Type::DOUBLE, rows);
  if (!symbol_ids || !timestamps || !sides || !quantities || !prices || !fees || rows <= 0) {
    return {};
  }

  // Replayed row by row: no copy of the table and no round-trip records are kept.
  RoundTripBook book;
  RoundTrip closed;
  std::vector<double> pnls;
  for (int64_t i = 0; i < rows; ++i) {
    const Fill fill{timestamps[i], symbol_ids[i], sides[i], quantities[i], prices[i], fees[i]};
    if (book.apply(fill, closed)) pnls.push_back(closed.pnl);
  }
  return pnls;
}

}  // namespace kx_analytics
