#pragma once

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"

namespace kx_core::alignment {

// A row map entry for an output row that has no source row.
inline constexpr int64_t kNoSourceRow = -1;

// What an output row without a source row holds: null, or the type's default (NaN, 0, false).
enum class AbsentFill { Null, Default };

// Gathers a Boolean, UInt8, UInt32, Float64 or Timestamp array through `rows` (source row per
// output row, or kNoSourceRow) into a new array of `type`. A null source slot stays null and its
// stored bytes are never read as a value.
kx_common::Result<std::shared_ptr<arrow::Array>> gather_rows(
    const arrow::Array& source, std::span<const int64_t> rows, AbsentFill absent,
    const std::shared_ptr<arrow::DataType>& type);

// The same for a Float64 source read as plain numbers: a null slot, like a missing row, reads
// as NaN, and the result has no nulls.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> gather_f64_nulls_as_nan(
    const arrow::DoubleArray& source, std::span<const int64_t> rows);

// For each target, the last source row whose timestamp is at or before it (kNoSourceRow before
// the first). One forward pass; both sequences ascending.
std::vector<int64_t> asof_row_map(std::span<const int64_t> source,
                                  std::span<const int64_t> targets);

// The values of a nanosecond timestamp array.
std::span<const int64_t> timestamp_values(const arrow::TimestampArray& timestamps);

// The batch's first column whose field is named `name`; nullptr when there is none.
std::shared_ptr<arrow::Array> first_column_named(const arrow::RecordBatch& batch,
                                                 std::string_view name);

// Whether the array holds Timestamp(Nanosecond) values, of any zone.
bool is_nanosecond_timestamp(const arrow::Array& array);

// The grid as a Timestamp(Nanosecond, "UTC") array.
kx_common::Result<std::shared_ptr<arrow::Array>> grid_timestamp_array(
    std::span<const int64_t> grid);

// A batch of `schema`; a column whose type differs from its field's, or a null in a
// non-nullable field, is an Arrow error.
kx_common::Result<BatchPtr> assemble_batch(const std::shared_ptr<arrow::Schema>& schema,
                                           int64_t rows, arrow::ArrayVector columns);

}  // namespace kx_core::alignment
