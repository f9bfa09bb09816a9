/*
 * Renders an Arrow field list as a JSON value and, for the canonical bar layout, as compact text.
 */
#include "kx_data/schema_json.h"

#include <arrow/type.h>

#include "kx_common/arrow_debug.h"
#include "kx_data/json_columns.h"
#include "kx_data/schema.h"

namespace kx_data {

namespace json = kx_common::json;

// An empty field list still yields an object with an empty "fields" array. Type names come from
// the same debug text helper family that compute_schema_hash uses.
json::Value schema_to_json(const arrow::FieldVector& fields) {
  json::Value::Array entries;
  entries.reserve(fields.size());
  for (const auto& field : fields) {
    // Keys in sorted order.
    entries.emplace_back(json::Value::Object{
        {"data_type", json::Value(kx_common::arrow_type_debug(*field->type()))},
        {"name", json::Value(field->name())},
        {"nullable", json::Value(field->nullable())},
    });
  }
  return json::Value::Object{{"fields", json::Value(std::move(entries))}};
}

std::string canonical_schema_json_text() {
  return compact_json_text(schema_to_json(canonical_bar_schema()->fields()));
}

}  // namespace kx_data
