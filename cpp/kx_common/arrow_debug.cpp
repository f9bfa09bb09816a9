/*
 * Writes Arrow types and fields as text in the style of Rust debug output, such as
 * Timestamp(Nanosecond, None). append_arrow_type_debug and append_arrow_field_debug call each
 * other: a nested type prints its child fields, and a field prints its type, until a type without
 * children ends the descent. They all append to one caller-owned string and never clear it, so the
 * order of the appends is the order of the text. The two functions that return a string start from
 * an empty one.
 */
#include "kx_common/arrow_debug.h"

#include <arrow/extension_type.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "kx_common/text.h"

namespace kx_common {

namespace {

// The switch has no default, so a compiler can warn when a unit is added to the enum; the return
// after it covers values outside the enum.
const char* unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "Second";
    case arrow::TimeUnit::MILLI:
      return "Millisecond";
    case arrow::TimeUnit::MICRO:
      return "Microsecond";
    case arrow::TimeUnit::NANO:
      return "Nanosecond";
  }
  return "Nanosecond";
}

// The separator goes before each element but the first, so an empty list gives [] and there is no
// trailing comma.
void append_field_list(std::string& out, const arrow::FieldVector& fields) {
  out += '[';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    append_arrow_field_debug(out, *fields[i]);
  }
  out += ']';
}

void append_unit(std::string& out, const char* name, arrow::TimeUnit::type unit) {
  out += name;
  out += '(';
  out += unit_name(unit);
  out += ')';
}

// The cast is unchecked: DecimalType must be the class that belongs to the type's id, which the
// switch below ensures. Precision 10 and scale 2 give Decimal128(10, 2).
template <typename DecimalType>
void append_decimal(std::string& out, const char* name, const arrow::DataType& type) {
  const auto& decimal = static_cast<const DecimalType&>(type);
  out += name;
  out += '(' + std::to_string(decimal.precision()) + ", " + std::to_string(decimal.scale()) + ')';
}

// For types with a single child. The whole field is printed, so the child's name, nullability and
// metadata are part of the text and not just its type.
void append_single_field(std::string& out, const char* name, const arrow::Field& field) {
  out += name;
  out += '(';
  append_arrow_field_debug(out, field);
  out += ')';
}

}  // namespace

// The id decides which concrete class the object has, which is what makes the static_casts in the
// cases valid. A cast placed under the wrong label would compile and then read the object as
// another class.
void append_arrow_type_debug(std::string& out, const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::NA:
      out += "Null";
      return;
    case Type::BOOL:
      out += "Boolean";
      return;
    case Type::UINT8:
      out += "UInt8";
      return;
    case Type::INT8:
      out += "Int8";
      return;
    case Type::UINT16:
      out += "UInt16";
      return;
    case Type::INT16:
      out += "Int16";
      return;
    case Type::UINT32:
      out += "UInt32";
      return;
    case Type::INT32:
      out += "Int32";
      return;
    case Type::UINT64:
      out += "UInt64";
      return;
    case Type::INT64:
      out += "Int64";
      return;
    // The floating point names carry the bit width, unlike Arrow's C++ ids: HALF_FLOAT, FLOAT and
    // DOUBLE become Float16, Float32 and Float64.
    case Type::HALF_FLOAT:
      out += "Float16";
      return;
    case Type::FLOAT:
      out += "Float32";
      return;
    case Type::DOUBLE:
      out += "Float64";
      return;
    case Type::STRING:
      out += "Utf8";
      return;
    case Type::LARGE_STRING:
      out += "LargeUtf8";
      return;
    case Type::STRING_VIEW:
      out += "Utf8View";
      return;
    case Type::BINARY:
      out += "Binary";
      return;
    case Type::LARGE_BINARY:
      out += "LargeBinary";
      return;
    case Type::BINARY_VIEW:
      out += "BinaryView";
      return;
    case Type::FIXED_SIZE_BINARY:
      out += "FixedSizeBinary(" +
             std::to_string(static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width()) +
             ')';
      return;
    case Type::DATE32:
      out += "Date32";
      return;
    case Type::DATE64:
      out += "Date64";
      return;
    case Type::TIMESTAMP: {
      const auto& timestamp = static_cast<const arrow::TimestampType&>(type);
      out += "Timestamp(";
      out += unit_name(timestamp.unit());
      // Arrow stores a timestamp without a zone as an empty zone string, which is shown as None; a
      // named zone is wrapped in Some( ) after going through append_debug_quoted.
      if (timestamp.timezone().empty()) {
        out += ", None)";
      } else {
        out += ", Some(";
        append_debug_quoted(out, timestamp.timezone());
        out += "))";
      }
      return;
    }
    case Type::TIME32:
      append_unit(out, "Time32", static_cast<const arrow::Time32Type&>(type).unit());
      return;
    case Type::TIME64:
      append_unit(out, "Time64", static_cast<const arrow::Time64Type&>(type).unit());
      return;
    case Type::DURATION:
      append_unit(out, "Duration", static_cast<const arrow::DurationType&>(type).unit());
      return;
    case Type::INTERVAL_MONTHS:
      out += "Interval(YearMonth)";
      return;
    case Type::INTERVAL_DAY_TIME:
      out += "Interval(DayTime)";
      return;
    case Type::INTERVAL_MONTH_DAY_NANO:
      out += "Interval(MonthDayNano)";
      return;
    case Type::DECIMAL32:
      append_decimal<arrow::Decimal32Type>(out, "Decimal32", type);
      return;
    case Type::DECIMAL64:
      append_decimal<arrow::Decimal64Type>(out, "Decimal64", type);
      return;
    case Type::DECIMAL128:
      append_decimal<arrow::Decimal128Type>(out, "Decimal128", type);
      return;
    case Type::DECIMAL256:
      append_decimal<arrow::Decimal256Type>(out, "Decimal256", type);
      return;
    case Type::LIST:
      append_single_field(out, "List", *type.field(0));
      return;
    case Type::LARGE_LIST:
      append_single_field(out, "LargeList", *type.field(0));
      return;
    case Type::LIST_VIEW:
      append_single_field(out, "ListView", *type.field(0));
      return;
    case Type::LARGE_LIST_VIEW:
      append_single_field(out, "LargeListView", *type.field(0));
      return;
    // The length follows the child field, so a list of 3 ends in ", 3)".
    case Type::FIXED_SIZE_LIST:
      out += "FixedSizeList(";
      append_arrow_field_debug(out, *type.field(0));
      out += ", " + std::to_string(static_cast<const arrow::FixedSizeListType&>(type).list_size()) +
             ')';
      return;
    case Type::MAP:
      out += "Map(";
      // A map has one child, the entries field, whose struct type holds the key and the value;
      // both are therefore printed through the nested struct.
      append_arrow_field_debug(out, *type.field(0));
      out += static_cast<const arrow::MapType&>(type).keys_sorted() ? ", true)" : ", false)";
      return;
    // The brackets come from append_field_list, so a struct without fields gives Struct([]).
    case Type::STRUCT:
      out += "Struct(";
      append_field_list(out, type.fields());
      out += ')';
      return;
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& union_type = static_cast<const arrow::UnionType&>(type);
      out += "Union(UnionFields([";
      for (int i = 0; i < union_type.num_fields(); ++i) {
        if (i > 0) out += ", ";
        // Type codes run parallel to the children but need not equal their positions: codes 5 and
        // 7 give (5, ...), (7, ...). The codes are 8-bit integers, so to_string is needed;
        // appended directly, they would go in as characters.
        out += '(' + std::to_string(union_type.type_codes()[i]) + ", ";
        append_arrow_field_debug(out, *union_type.field(i));
        out += ')';
      }
      out += type.id() == Type::SPARSE_UNION ? "]), Sparse)" : "]), Dense)";
      return;
    }
    // Index and value are bare types, not fields, so they are printed without name or nullability.
    // Whether the dictionary is ordered is not shown here but by the enclosing field.
    case Type::DICTIONARY: {
      const auto& dictionary = static_cast<const arrow::DictionaryType&>(type);
      out += "Dictionary(";
      append_arrow_type_debug(out, *dictionary.index_type());
      out += ", ";
      append_arrow_type_debug(out, *dictionary.value_type());
      out += ')';
      return;
    }
    // Child 0 holds the run ends and child 1 the values; both are printed as full fields.
    case Type::RUN_END_ENCODED:
      out += "RunEndEncoded(";
      append_arrow_field_debug(out, *type.field(0));
      out += ", ";
      append_arrow_field_debug(out, *type.field(1));
      out += ')';
      return;
    // The extension's own name is dropped, so an extension type over Int64 prints the same text as
    // a plain Int64.
    case Type::EXTENSION:
      // Extension types travel as their storage type.
      append_arrow_type_debug(out, *static_cast<const arrow::ExtensionType&>(type).storage_type());
      return;
    // Ids without a case fall back to Arrow's own description, which follows a different notation
    // from the rest.
    default:
      out += type.ToString();
      return;
  }
}

std::string arrow_type_debug(const arrow::DataType& type) {
  std::string out;
  append_arrow_type_debug(out, type);
  return out;
}

// A nullable Int64 field without metadata reads, after its name, data_type: Int64, nullable: true,
// dict_id: 0, dict_is_ordered: false, metadata: {} }. The dict_id is a constant and says nothing
// about the field.
void append_arrow_field_debug(std::string& out, const arrow::Field& field) {
  out += "Field { name: ";
  append_debug_quoted(out, field.name());
  out += ", data_type: ";
  append_arrow_type_debug(out, *field.type());
  out += field.nullable() ? ", nullable: true" : ", nullable: false";
  out += ", dict_id: 0, dict_is_ordered: ";
  // The id test must come first: it short-circuits the cast, which is valid only for a dictionary
  // type. Other types print false.
  const bool ordered = field.type()->id() == arrow::Type::DICTIONARY &&
                       static_cast<const arrow::DictionaryType&>(*field.type()).ordered();
  out += ordered ? "true" : "false";
  out += ", metadata: {";
  // Arrow leaves this pointer null when a field has no metadata; the braces are then printed with
  // nothing between them.
  if (const auto& metadata = field.metadata(); metadata != nullptr) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int64_t i = 0; i < metadata->size(); ++i) {
      entries.emplace_back(metadata->key(i), metadata->value(i));
    }
    // Sorting by key, then value, makes the text independent of the order in which the metadata
    // was added. Repeated keys are all kept.
    std::sort(entries.begin(), entries.end());
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ", ";
      append_debug_quoted(out, entries[i].first);
      out += ": ";
      append_debug_quoted(out, entries[i].second);
    }
  }
  // The first brace closes the metadata, the second the field.
  out += "} }";
}

std::string arrow_field_debug(const arrow::Field& field) {
  std::string out;
  append_arrow_field_debug(out, field);
  return out;
}

}  // namespace kx_common
