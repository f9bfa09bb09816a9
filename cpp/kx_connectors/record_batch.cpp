/*
 * Checks Arrow columns against a schema and, if they all agree, joins them into one record batch;
 * the first mismatch ends the call with an error.
 */
#include "kx_connectors/record_batch.h"

#include <arrow/api.h>

namespace kx_connectors {

using kx_common::DataError;

kx_common::Result<RecordBatchPtr> make_batch(std::shared_ptr<arrow::Schema> schema,
                                             std::vector<std::shared_ptr<arrow::Array>> columns) {
  // The count goes first because the loop looks up a schema field by column position, which would
  // run past the schema if there were more columns than fields.
  if (static_cast<size_t>(schema->num_fields()) != columns.size()) {
    return DataError::arrow("Invalid argument error: number of columns(" +
                            std::to_string(columns.size()) + ") must match number of fields(" +
                            std::to_string(schema->num_fields()) + ") in schema");
  }
  // The first column sets the row count for the rest; with no columns the batch has 0 rows.
  const int64_t rows = columns.empty() ? 0 : columns.front()->length();
  for (size_t index = 0; index < columns.size(); ++index) {
    const arrow::Field& field = *schema->field(static_cast<int>(index));
    const arrow::Array& column = *columns[index];
    if (!column.type()->Equals(*field.type())) {
      return DataError::arrow("Invalid argument error: column types must match schema types, "
                              "expected " + field.type()->ToString() + " but found " +
                              column.type()->ToString() + " at column index " +
                              std::to_string(index));
    }
    if (column.length() != rows) {
      return DataError::arrow("Invalid argument error: all columns in a record batch must have "
                              "the same length");
    }
    if (!field.nullable() && column.null_count() > 0) {
      return DataError::arrow("Invalid argument error: Column '" + field.name() +
                              "' is declared as non-nullable but contains null values");
    }
  }
  // Make does not validate its input, so the checks above have to come before it.
  return arrow::RecordBatch::Make(std::move(schema), rows, std::move(columns));
}

}  // namespace kx_connectors
