#pragma once

#include <string>

namespace arrow {
class DataType;
class Field;
}  // namespace arrow

namespace kx_common {

// Types and fields in the debug form that messages and stored schema texts use:
// Float64, UInt32, Utf8, Timestamp(Nanosecond, Some("UTC")), Timestamp(Millisecond, None),
// List(Field { ... }), Dictionary(Int32, Utf8), Decimal128(38, 10), ...
std::string arrow_type_debug(const arrow::DataType& type);
void append_arrow_type_debug(std::string& out, const arrow::DataType& type);

// Field { name: "vwap", data_type: Float64, nullable: false, dict_id: 0, dict_is_ordered: false,
// metadata: {} }; metadata entries appear sorted by key.
std::string arrow_field_debug(const arrow::Field& field);
void append_arrow_field_debug(std::string& out, const arrow::Field& field);

}  // namespace kx_common
