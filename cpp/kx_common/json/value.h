#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx_common/json/number.h"
#include "kx_common/json/reader.h"
#include "kx_common/json/writer.h"
#include "kx_common/result.h"

namespace kx_common::json {

// One entry of an object. A template, so that it is completed only where Value is complete.
template <class V>
struct BasicMember {
  std::string key;
  V value;
  bool operator==(const BasicMember& other) const = default;
};

// A generic JSON value. Numbers keep their class (unsigned, signed, float); objects keep their
// entries in text order, one per key (a key given twice keeps its last value, in the place of
// its first).
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  using Member = BasicMember<Value>;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(Number value) : data_(value) {}
  Value(double value) : data_(Number::from_float(value)) {}
  Value(int64_t value)
      : data_(value < 0 ? Number::from_signed(value)
                        : Number::from_unsigned(static_cast<uint64_t>(value))) {}
  Value(uint64_t value) : data_(Number::from_unsigned(value)) {}
  Value(int value) : Value(static_cast<int64_t>(value)) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors for the kind the value holds (check kind() first).
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The entry of an object with this key, or null when there is none or this is no object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

// Reads one value at the reader's position (nesting counts toward the limit).
bool read_value(Reader& reader, Value& out);
void write_value(Writer& writer, const Value& value);

// The entry reader of generic values: one value, whitespace around it, nothing else.
Result<Value> parse_json_value(std::string_view text);

}  // namespace kx_common::json
