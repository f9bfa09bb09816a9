/*
 * Copies chosen rows of Arrow arrays into new arrays and provides the timestamp and batch helpers
 * used around that. asof_row_map produces a list of row numbers in which a negative entry means no
 * source row, and the gather functions consume such lists. gather_rows settles the output's
 * validity first and then fills the values by it, while gather_f64_nulls_as_nan folds every gap
 * into NaN. Non-negative rows are not checked against the source length, so callers must keep them
 * in range. assemble_batch is the last step, checking the finished columns against their schema.
 */
#include "kx_core/alignment/gather.h"

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "kx_common/arrow_util.h"

namespace kx_core::alignment {

namespace {

using kx_common::DataError;
using kx_common::Result;

// The memory is not initialised, so the caller has to write each slot.
Result<std::shared_ptr<arrow::Buffer>> allocate(int64_t bytes) {
  KX_ARROW_ASSIGN(std::unique_ptr<arrow::Buffer> buffer, arrow::AllocateBuffer(bytes));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

// Starts with every bit clear, so callers only need to set the bits that are valid or true.
Result<std::shared_ptr<arrow::Buffer>> allocate_bitmap(int64_t bits) {
  const int64_t bytes = arrow::bit_util::BytesForBits(bits);
  KX_ASSIGN_OR_RETURN(auto bitmap, allocate(bytes));
  if (bytes > 0) std::memset(bitmap->mutable_data(), 0, static_cast<size_t>(bytes));
  return bitmap;
}

bool any_absent(std::span<const int64_t> rows) {
  for (const int64_t row : rows) {
    if (row < 0) return true;
  }
  return false;
}

// The validity bitmap of the output, when it needs one, with its null count.
struct Validity {
  // A null pointer means that every slot is valid.
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t null_count = 0;
};

Result<Validity> gather_validity(const arrow::ArrayData& source, std::span<const int64_t> rows,
                                 AbsentFill absent) {
  // A source that has a bitmap but no nulls is treated as having none, which avoids a test per
  // row.
  const uint8_t* source_bits =
      source.GetNullCount() > 0 && source.buffers[0] ? source.buffers[0]->data() : nullptr;
  const bool absent_null = absent == AbsentFill::Null && any_absent(rows);
  Validity validity;
  if (source_bits == nullptr && !absent_null) return validity;
  const int64_t n = static_cast<int64_t>(rows.size());
  KX_ASSIGN_OR_RETURN(validity.bitmap, allocate_bitmap(n));
  uint8_t* bits = validity.bitmap->mutable_data();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t row = rows[static_cast<size_t>(i)];
    // An absent row is null only under AbsentFill::Null. Take rows {-1, 0, 1} where source row 1
    // is null: Null gives null, valid, null, while Default gives valid, valid, null. The bitmap
    // belongs to the unsliced array, so the offset is added to the row.
    const bool valid = row < 0 ? absent != AbsentFill::Null
                               : source_bits == nullptr ||
                                     arrow::bit_util::GetBit(source_bits, source.offset + row);
    if (valid) {
      arrow::bit_util::SetBit(bits, i);
    } else {
      ++validity.null_count;
    }
  }
  // The source's nulls may lie in rows that were not chosen; the bitmap is then dropped.
  if (validity.null_count == 0) validity.bitmap = nullptr;
  return validity;
}

// `i` is a slot of the output, not a row of the source.
bool slot_valid(const Validity& validity, int64_t i) {
  return validity.bitmap == nullptr || arrow::bit_util::GetBit(validity.bitmap->data(), i);
}

template <typename T>
Result<std::shared_ptr<arrow::Array>> gather_fixed_width(const arrow::ArrayData& source,
                                                         std::span<const int64_t> rows,
                                                         AbsentFill absent, T fill,
                                                         const std::shared_ptr<arrow::DataType>& type) {
  KX_ASSIGN_OR_RETURN(Validity validity, gather_validity(source, rows, absent));
  const int64_t n = static_cast<int64_t>(rows.size());
  KX_ASSIGN_OR_RETURN(auto values, allocate(n * static_cast<int64_t>(sizeof(T))));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  // GetValues already applies the source's offset, so `row` is used directly here, unlike in the
  // bit lookups.
  const T* in = source.GetValues<T>(1);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t row = rows[static_cast<size_t>(i)];
    // Null slots also receive `fill`, so whatever value the source stored under a null is not
    // copied.
    out[i] = row >= 0 && slot_valid(validity, i) ? in[row] : fill;
  }
  // `type` only labels the buffer and nothing is converted, so its values must have the same width
  // and layout as T.
  return arrow::MakeArray(arrow::ArrayData::Make(type, n, {validity.bitmap, values},
                                                 validity.null_count));
}

Result<std::shared_ptr<arrow::Array>> gather_booleans(const arrow::ArrayData& source,
                                                      std::span<const int64_t> rows,
                                                      AbsentFill absent,
                                                      const std::shared_ptr<arrow::DataType>& type) {
  KX_ASSIGN_OR_RETURN(Validity validity, gather_validity(source, rows, absent));
  const int64_t n = static_cast<int64_t>(rows.size());
  KX_ASSIGN_OR_RETURN(auto values, allocate_bitmap(n));
  uint8_t* out = values->mutable_data();
  // Booleans are packed eight to a byte, so this pointer cannot include the offset; it is added
  // for each bit below.
  const uint8_t* in = source.buffers[1]->data();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t row = rows[static_cast<size_t>(i)];
    // Only true bits are written. Absent and null slots stay false from the cleared bitmap.
    if (row >= 0 && slot_valid(validity, i) && arrow::bit_util::GetBit(in, source.offset + row)) {
      arrow::bit_util::SetBit(out, i);
    }
  }
  return arrow::MakeArray(arrow::ArrayData::Make(type, n, {validity.bitmap, values},
                                                 validity.null_count));
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> gather_rows(const arrow::Array& source,
                                                  std::span<const int64_t> rows,
                                                  AbsentFill absent,
                                                  const std::shared_ptr<arrow::DataType>& type) {
  const arrow::ArrayData& data = *source.data();
  switch (source.type_id()) {
    case arrow::Type::BOOL:
      return gather_booleans(data, rows, absent, type);
    case arrow::Type::UINT8:
      return gather_fixed_width<uint8_t>(data, rows, absent, 0, type);
    case arrow::Type::UINT32:
      return gather_fixed_width<uint32_t>(data, rows, absent, 0, type);
    case arrow::Type::DOUBLE:
      return gather_fixed_width<double>(data, rows, absent,
                                        std::numeric_limits<double>::quiet_NaN(), type);
    // Copies the 64-bit values whatever the unit, so callers that need nanoseconds check that
    // beforehand. An absent row under Default becomes 0.
    case arrow::Type::TIMESTAMP:
      return gather_fixed_width<int64_t>(data, rows, absent, 0, type);
    default:
      return DataError::data("cannot gather a column of type " + source.type()->ToString());
  }
}

Result<std::shared_ptr<arrow::DoubleArray>> gather_f64_nulls_as_nan(
    const arrow::DoubleArray& source, std::span<const int64_t> rows) {
  const int64_t n = static_cast<int64_t>(rows.size());
  KX_ASSIGN_OR_RETURN(auto values, allocate(n * static_cast<int64_t>(sizeof(double))));
  double* out = reinterpret_cast<double*>(values->mutable_data());
  const double* in = source.raw_values();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t row = rows[static_cast<size_t>(i)];
    out[i] = row >= 0 && source.IsValid(row) ? in[row] : std::numeric_limits<double>::quiet_NaN();
  }
  // Built without a bitmap: the result has no nulls, and a missing value can only be recognised as
  // NaN.
  return std::make_shared<arrow::DoubleArray>(n, std::move(values));
}

// Both lists must be ascending, since neither cursor goes back; the cost is one pass over each.
// Source {10, 20, 20, 40} with targets {5, 20, 30, 50} gives kNoSourceRow, 2, 2, 3: among equal
// timestamps the last row wins, and a target with no new row repeats the previous one.
std::vector<int64_t> asof_row_map(std::span<const int64_t> source,
                                  std::span<const int64_t> targets) {
  std::vector<int64_t> rows(targets.size(), kNoSourceRow);
  const size_t m = source.size();
  size_t next = 0;  // the first source row not yet taken
  int64_t current = kNoSourceRow;
  for (size_t k = 0; k < targets.size(); ++k) {
    const int64_t t = targets[k];
    if (next < m && source[next] <= t) {
      while (next + 1 < m && source[next + 1] <= t) ++next;
      // `next` stands on the last row not later than t. It is recorded and then stepped over, so
      // the next target looks only at rows not yet used.
      current = static_cast<int64_t>(next);
      ++next;
    }
    rows[k] = current;
  }
  return rows;
}

// The span borrows the array's memory, so the array has to stay alive while it is read. A slice's
// offset is already included.
std::span<const int64_t> timestamp_values(const arrow::TimestampArray& timestamps) {
  return {timestamps.raw_values(), static_cast<size_t>(timestamps.length())};
}

std::shared_ptr<arrow::Array> first_column_named(const arrow::RecordBatch& batch,
                                                 std::string_view name) {
  const auto& schema = *batch.schema();
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (schema.field(i)->name() == name) return batch.column(i);
  }
  return nullptr;
}

bool is_nanosecond_timestamp(const arrow::Array& array) {
  // The type id is tested first because the cast to TimestampType is valid only for timestamp
  // arrays.
  return array.type_id() == arrow::Type::TIMESTAMP &&
         static_cast<const arrow::TimestampType&>(*array.type()).unit() == arrow::TimeUnit::NANO;
}

Result<std::shared_ptr<arrow::Array>> grid_timestamp_array(std::span<const int64_t> grid) {
  const int64_t n = static_cast<int64_t>(grid.size());
  KX_ASSIGN_OR_RETURN(auto values, allocate(n * static_cast<int64_t>(sizeof(int64_t))));
  // The values are copied, so the array does not depend on the caller's grid afterwards.
  if (n > 0) std::memcpy(values->mutable_data(), grid.data(), grid.size_bytes());
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), n, {nullptr, values}, 0));
}

Result<BatchPtr> assemble_batch(const std::shared_ptr<arrow::Schema>& schema, int64_t rows,
                                arrow::ArrayVector columns) {
  auto batch = arrow::RecordBatch::Make(schema, rows, std::move(columns));
  // Make does not check its arguments; Validate compares column lengths and types with the row
  // count and schema. It does not look at nullability, which is why the loop below tests for nulls
  // in non-nullable fields.
  KX_ARROW_TRY(batch->Validate());
  for (int i = 0; i < schema->num_fields(); ++i) {
    const auto& field = schema->field(i);
    if (!field->nullable() && batch->column(i)->null_count() > 0) {
      return DataError::arrow(arrow::Status::Invalid(
          "Column '", field->name(), "' is declared as non-nullable but contains null values"));
    }
  }
  return batch;
}

}  // namespace kx_core::alignment
