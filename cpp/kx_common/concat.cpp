#include "kx_common/concat.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>

#include "kx_common/arrow_util.h"

namespace kx_common {

namespace {

Status check_batch(const arrow::Schema& schema, const arrow::RecordBatch& batch, size_t index) {
  const int fields = schema.num_fields();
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
  if (schema->num_fields() == 0) {
    int64_t rows = 0;
    for (const auto& batch : batches) rows += batch->num_rows();
    return arrow::RecordBatch::Make(schema, rows, arrow::ArrayVector{});
  }
  for (size_t index = 0; index < batches.size(); ++index) {
    KX_TRY(check_batch(*schema, *batches[index], index));
  }
  arrow::ArrayVector columns;
  columns.reserve(static_cast<size_t>(schema->num_fields()));
  int64_t rows = 0;
  for (const auto& batch : batches) rows += batch->num_rows();
  for (int column = 0; column < schema->num_fields(); ++column) {
    arrow::ArrayVector pieces;
    pieces.reserve(batches.size());
    for (const auto& batch : batches) pieces.push_back(batch->column(column));
    if (pieces.size() == 1) {
      columns.push_back(pieces.front());
      continue;
    }
    KX_ARROW_ASSIGN(auto joined, arrow::Concatenate(pieces));
    columns.push_back(std::move(joined));
  }
  auto result = arrow::RecordBatch::Make(schema, rows, std::move(columns));
  KX_ARROW_TRY(result->Validate());
  return result;
}

}  // namespace kx_common
