/*
 * Joins record batches in stages: it settles the cases without batches or without columns, checks
 * every batch against the schema, joins each column on its own, then assembles and validates the
 * result. All checks come before the first join, so a mismatch costs no copying. A failed column
 * is reported only after the other joins have run.
 */
#include "kx_common/concat.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>

#include "kx_common/arrow_util.h"
#include "kx_common/pool.h"

namespace kx_common {

namespace {

// Below this many rows a join is too short to gain from more threads.
constexpr int64_t kParallelConcatRows = 1 << 18;

Status check_batch(const arrow::Schema& schema, const arrow::RecordBatch& batch, size_t index) {
  const int fields = schema.num_fields();
  // More columns than the schema has are accepted: columns match by position, and those past the
  // last field are left out of the result.
  if (batch.num_columns() < fields) {
    return DataError::arrow(arrow::Status::Invalid(
        "batch ", index, " has ", batch.num_columns(), " columns, schema has ", fields));
  }
  for (int column = 0; column < fields; ++column) {
    const auto& field = schema.field(column);
    const auto& array = batch.column(column);
    if (!array->type()->Equals(*field->type())) {
      return DataError::arrow(arrow::Status::Invalid(
          "column types must match schema fields, expected ", field->type()->ToString(),
          " but found ", array->type()->ToString(), " at column index ", column));
    }
    if (!field->nullable() && array->null_count() > 0) {
      return DataError::arrow(
          arrow::Status::Invalid("Column '", field->name(), "' is declared as non-nullable but contains null values"));
    }
  }
  return ok_status();
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> concat_batches(
    const std::shared_ptr<arrow::Schema>& schema,
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  if (batches.empty()) {
    KX_ARROW_ASSIGN(auto empty, arrow::RecordBatch::MakeEmpty(schema));
    return empty;
  }
  // With no columns there is no array to take a length from, so the row counts are summed: batches
  // of 3 and 4 rows give 7 rows.
  if (schema->num_fields() == 0) {
    int64_t rows = 0;
    for (const auto& batch : batches) rows += batch->num_rows();
    return arrow::RecordBatch::Make(schema, rows, arrow::ArrayVector{});
  }
  for (size_t index = 0; index < batches.size(); ++index) {
    KX_TRY(check_batch(*schema, *batches[index], index));
  }
  int64_t rows = 0;
  for (const auto& batch : batches) rows += batch->num_rows();
  const auto fields = static_cast<size_t>(schema->num_fields());
  // One slot per column, sized up front: each join writes only its own slot, so parallel joins
  // need no lock. A failure waits in its slot until the loop below returns it, lowest column
  // first.
  std::vector<arrow::Result<std::shared_ptr<arrow::Array>>> joined(
      fields, arrow::Status::UnknownError("not joined"));
  const auto join = [&](size_t column) {
    arrow::ArrayVector pieces;
    pieces.reserve(batches.size());
    for (const auto& batch : batches) pieces.push_back(batch->column(static_cast<int>(column)));
    // A single piece is passed on as it is, so the result shares that batch's array instead of
    // copying it.
    if (pieces.size() == 1) {
      joined[column] = pieces.front();
    } else {
      joined[column] = arrow::Concatenate(pieces);
    }
  };
  // Columns are joined independently: large ones in parallel, each giving the same bytes.
  if (rows >= kParallelConcatRows && batches.size() > 1) {
    parallel_for(fields, join);
  } else {
    for (size_t column = 0; column < fields; ++column) join(column);
  }
  arrow::ArrayVector columns;
  columns.reserve(fields);
  for (auto& column : joined) {
    KX_ARROW_ASSIGN(auto array, std::move(column));
    columns.push_back(std::move(array));
  }
  auto result = arrow::RecordBatch::Make(schema, rows, std::move(columns));
  // Checks the structure, such as column lengths and types, without reading through all the
  // values.
  KX_ARROW_TRY(result->Validate());
  return result;
}

}  // namespace kx_common
