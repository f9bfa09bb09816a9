#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string>

#include "kx_common/result.h"

namespace kx_data {

// The 16-column layout of every stored and returned bar batch, built fresh on each call
// (compare schemas by content, never by identity).
std::shared_ptr<arrow::Schema> canonical_bar_schema();

// Admits a batch for writing: the schema must equal the canonical one field by field (name,
// type with its time zone, nullability; metadata is ignored), then every timestamp must be
// present and a whole second, then no column the schema declares non-nullable may hold a null
// (a stored null would make every later merge of the symbol fail). Changes nothing.
kx_common::Status validate_bar_batch(const arrow::RecordBatch& batch);
kx_common::Status check_bar_schema(const arrow::FieldVector& fields);
kx_common::Status check_bar_timestamps(const arrow::RecordBatch& batch);
// Data "null in non-nullable column '<name>' at row <r>" for the first such null, in column
// order and then row order.
kx_common::Status check_bar_nulls(const arrow::RecordBatch& batch);

// SHA-256 over name, type debug text and a nullable byte of each field, in order, as 64
// lowercase hex digits. Describes the layout only, never the rows.
std::string compute_schema_hash(const arrow::Schema& schema);

}  // namespace kx_data
