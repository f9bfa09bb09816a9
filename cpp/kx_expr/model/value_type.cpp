/*
 * Pure lookups with no state, from a type to its printed name and from a literal to its type.
 */
#include "kx_expr/model/value_type.h"

namespace kx_expr {

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Unknown: return "Unknown";
    case ValueType::Bool: return "Bool";
    case ValueType::Int64: return "Int64";
    case ValueType::Float64: return "Float64";
    case ValueType::Utf8: return "Utf8";
  }
  // Reached only when a cast yields a value outside the five enumerators; running off the end
  // without a return would be undefined.
  return "";
}

ValueType literal_value_type(const kx_common::LiteralValue& value) {
  using Kind = kx_common::LiteralValue::Kind;
  switch (value.kind()) {
    case Kind::Null: return ValueType::Unknown;
    case Kind::NaN: return ValueType::Float64;
    case Kind::Bool: return ValueType::Bool;
    case Kind::Int64: return ValueType::Int64;
    case Kind::Float64: return ValueType::Float64;
    case Kind::Utf8: return ValueType::Utf8;
  }
  return ValueType::Unknown;
}

}  // namespace kx_expr
