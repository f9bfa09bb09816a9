/*
 * Defines the column layout of bar batches and the checks a batch passes before it is admitted.
 * validate_bar_batch runs three checks in a fixed order and stops at the first failure, so a
 * caller gets one error, not a list. Each check also works alone: the timestamp check finds its
 * column by name and tests the type itself, and the null check goes by the batch's own schema
 * instead of the canonical one. compute_schema_hash stands apart from the checks and accepts a
 * schema of any layout.
 */
#include "kx_data/schema.h"

#include <arrow/api.h>

#include "kx_common/arrow_debug.h"
#include "kx_common/sha256.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Status;

// Order, names, types and nullability are all part of the contract: check_bar_schema compares by
// position and compute_schema_hash feeds the fields in order. Changing an entry therefore refuses
// batches of the former layout and alters the hash.
std::shared_ptr<arrow::Schema> canonical_bar_schema() {
  const auto price = arrow::float64();
  return arrow::schema({
      arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), false),
      arrow::field("symbol_id", arrow::uint32(), false),
      arrow::field("open", price, false),
      arrow::field("high", price, false),
      arrow::field("low", price, false),
      arrow::field("close", price, false),
      arrow::field("vwap", price, false),
      arrow::field("volume", price, false),
      arrow::field("buy_volume", price, true),
      arrow::field("sell_volume", price, true),
      arrow::field("trade_count", arrow::uint32(), false),
      arrow::field("bid", price, true),
      arrow::field("ask", price, true),
      arrow::field("spread", price, true),
      arrow::field("is_gap", arrow::boolean(), false),
      arrow::field("gap_fill_method", arrow::uint8(), false),
  });
}

Status check_bar_schema(const arrow::FieldVector& fields) {
  const auto canonical = canonical_bar_schema();
  const int expected_count = canonical->num_fields();
  // Must precede the loop, which indexes `fields` up to the canonical count.
  if (static_cast<int64_t>(fields.size()) != expected_count) {
    return DataError::schema_mismatch(std::to_string(expected_count) + " fields",
                                      std::to_string(fields.size()) + " fields");
  }
  for (int i = 0; i < expected_count; ++i) {
    const arrow::Field& expected = *canonical->field(i);
    const arrow::Field& got = *fields[i];
    // Position matters as much as content: a batch with "bid" and "ask" swapped holds the right
    // columns but fails at index 11.
    if (expected.name() == got.name() && expected.nullable() == got.nullable() &&
        expected.type()->Equals(*got.type(), /*check_metadata=*/false)) {
      continue;
    }
    const std::string index = "index " + std::to_string(i) + ": ";
    return DataError::schema_mismatch(index + kx_common::arrow_field_debug(expected),
                                      index + kx_common::arrow_field_debug(got));
  }
  return kx_common::ok_status();
}

Status check_bar_timestamps(const arrow::RecordBatch& batch) {
  const arrow::Schema& schema = *batch.schema();
  int column_index = -1;
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (schema.field(i)->name() == "timestamp") {
      column_index = i;
      break;
    }
  }
  if (column_index < 0) return DataError::data("missing timestamp column");
  const std::shared_ptr<arrow::Array> column = batch.column(column_index);
  // Type and unit are settled before the cast below, which is valid only for a timestamp array.
  // The time zone is not looked at here; that is left to check_bar_schema.
  if (column->type_id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*column->type()).unit() != arrow::TimeUnit::NANO) {
    return DataError::data("timestamp must be TimestampNanosecondArray");
  }
  const auto& timestamps = static_cast<const arrow::TimestampArray&>(*column);
  const int64_t* values = timestamps.raw_values();
  const bool has_nulls = timestamps.null_count() > 0;
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  for (int64_t row = 0; row < timestamps.length(); ++row) {
    // The null test comes before the value is read, because the slot behind a null holds no
    // meaningful number.
    if (has_nulls && timestamps.IsNull(row)) {
      return DataError::data("timestamp at row " + std::to_string(row) + " is null");
    }
    // The remainder also works before 1970: -1500000000 leaves -500000000 and is refused, while
    // -2000000000 leaves 0 and passes.
    if (values[row] % kNanosPerSecond != 0) {
      return DataError::data("timestamp at row " + std::to_string(row) +
                             " is not aligned to second: " + std::to_string(values[row]));
    }
  }
  return kx_common::ok_status();
}

Status check_bar_nulls(const arrow::RecordBatch& batch) {
  const arrow::Schema& schema = *batch.schema();
  for (int column = 0; column < schema.num_fields(); ++column) {
    if (schema.field(column)->nullable()) continue;
    const arrow::Array& values = *batch.column(column);
    // The cached or computed null count spares the row scan for clean columns; the scan below only
    // finds the row to name in the error.
    if (values.null_count() == 0) continue;
    for (int64_t row = 0; row < values.length(); ++row) {
      if (values.IsNull(row)) {
        return DataError::data("null in non-nullable column '" + schema.field(column)->name() +
                               "' at row " + std::to_string(row));
      }
    }
  }
  return kx_common::ok_status();
}

Status validate_bar_batch(const arrow::RecordBatch& batch) {
  KX_TRY(check_bar_schema(batch.schema()->fields()));
  KX_TRY(check_bar_timestamps(batch));
  return check_bar_nulls(batch);
}

std::string compute_schema_hash(const arrow::Schema& schema) {
  std::string input;
  for (const auto& field : schema.fields()) {
    input += field->name();
    kx_common::append_arrow_type_debug(input, *field->type());
    // Appended as a single char, so the zero byte really enters the hash input; an empty or "\x00"
    // string literal would add nothing.
    input += field->nullable() ? '\x01' : '\x00';
  }
  return kx_common::sha256_hex(input);
}

}  // namespace kx_data
