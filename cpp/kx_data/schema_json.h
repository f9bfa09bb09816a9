#pragma once

#include <arrow/type_fwd.h>

#include <string>

#include "kx_common/json/value.h"

namespace kx_data {

// {"fields":[{"data_type":"UInt32","name":"symbol_id","nullable":false}, ...]}: one object per
// field in schema order, keys sorted, the type in its debug text.
kx_common::json::Value schema_to_json(const arrow::FieldVector& fields);

// The compact text of schema_to_json of the canonical bar schema, as datasets store it.
std::string canonical_schema_json_text();

}  // namespace kx_data
