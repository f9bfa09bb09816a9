/*
 * Turns a record batch into typed Arrow columns, then reads the inputs of a single fill from them.
 * Building the view checks presence and type once per column, so later reads by row can use typed
 * arrays without casting again. Nulls inside a column are not examined while building; they
 * surface when a fill reads that row. Missing columns, wrong types and null required slots all
 * come back as Data errors in the result.
 */
#include "kx_core/pipeline/bar_columns.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <string>
#include <string_view>

namespace kx_core {
namespace {

using kx_common::DataError;

kx_common::Result<std::shared_ptr<arrow::Array>> column_named(const arrow::RecordBatch& batch,
                                                              std::string_view name) {
  // Arrow returns a null pointer for a name it cannot resolve to one column, and that becomes an
  // error here, so callers can dereference the result.
  auto column = batch.GetColumnByName(std::string(name));
  if (column == nullptr) {
    return DataError::data("missing required column '" + std::string(name) + "'");
  }
  return column;
}

kx_common::Result<std::shared_ptr<arrow::DoubleArray>> f64_column(const arrow::RecordBatch& batch,
                                                                  std::string_view name) {
  KX_ASSIGN_OR_RETURN(auto column, column_named(batch, name));
  // The type must be tested before the static cast below, which does no checking of its own;
  // integer or Float32 columns are rejected rather than converted.
  if (column->type_id() != arrow::Type::DOUBLE) {
    return DataError::data("column '" + std::string(name) + "' must be Float64");
  }
  return std::static_pointer_cast<arrow::DoubleArray>(column);
}

DataError null_at(std::string_view column, size_t row) {
  return DataError::data("column '" + std::string(column) + "' is null at row " +
                         std::to_string(row));
}

}  // namespace

kx_common::Result<BarColumns> BarColumns::from_batch(const kx_data::BatchPtr& batch) {
  BarColumns columns;
  columns.batch = batch;
  KX_ASSIGN_OR_RETURN(auto timestamp, column_named(*batch, "timestamp"));
  // The type id is tested first so that the cast to TimestampType is reached only for a timestamp
  // column.
  if (timestamp->type_id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*timestamp->type()).unit() !=
          arrow::TimeUnit::NANO) {
    return DataError::data("column 'timestamp' must be Timestamp(Nanosecond, UTC)");
  }
  columns.timestamp = std::static_pointer_cast<arrow::TimestampArray>(timestamp);
  KX_ASSIGN_OR_RETURN(columns.open, f64_column(*batch, "open"));
  KX_ASSIGN_OR_RETURN(columns.high, f64_column(*batch, "high"));
  KX_ASSIGN_OR_RETURN(columns.low, f64_column(*batch, "low"));
  KX_ASSIGN_OR_RETURN(columns.close, f64_column(*batch, "close"));
  KX_ASSIGN_OR_RETURN(columns.vwap, f64_column(*batch, "vwap"));
  KX_ASSIGN_OR_RETURN(columns.volume, f64_column(*batch, "volume"));
  KX_ASSIGN_OR_RETURN(columns.bid, f64_column(*batch, "bid"));
  KX_ASSIGN_OR_RETURN(columns.ask, f64_column(*batch, "ask"));
  KX_ASSIGN_OR_RETURN(columns.spread, f64_column(*batch, "spread"));
  KX_ASSIGN_OR_RETURN(auto is_gap, column_named(*batch, "is_gap"));
  if (is_gap->type_id() != arrow::Type::BOOL) {
    return DataError::data("column 'is_gap' must be Boolean");
  }
  columns.is_gap = std::static_pointer_cast<arrow::BooleanArray>(is_gap);
  return columns;
}

kx_common::Result<FillInputs> BarColumns::fill_inputs_at(size_t row) const {
  FillInputs inputs;
  // Each null test comes before its Value call, because Value returns whatever the slot holds
  // regardless of validity. NaN is not null and passes through. The row must lie within the batch,
  // as no bounds are checked.
  if (volume->IsNull(row)) return null_at("volume", row);
  inputs.volume = volume->Value(row);
  if (spread->IsValid(row)) inputs.spread = spread->Value(row);
  inputs.is_gap = is_gap_at(row);
  if (high->IsNull(row)) return null_at("high", row);
  inputs.high = high->Value(row);
  if (low->IsNull(row)) return null_at("low", row);
  inputs.low = low->Value(row);
  return inputs;
}

}  // namespace kx_core
