#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kx_common {

namespace json {
class Reader;
class Writer;
}  // namespace json

// A typed scalar: an expression literal, a parameter default or range bound, a parameter value
// of a run or a sweep. The kinds keep their declared order (Null, NaN, Bool, Int64, Float64,
// Utf8); it is part of the JSON form and of the renderings.
class LiteralValue {
 public:
  enum class Kind : uint8_t { Null, NaN, Bool, Int64, Float64, Utf8 };

  LiteralValue() = default;  // Null
  static LiteralValue null() { return LiteralValue(); }
  static LiteralValue nan() { return LiteralValue(Storage(std::in_place_index<1>)); }
  static LiteralValue boolean(bool value) {
    return LiteralValue(Storage(std::in_place_index<2>, value));
  }
  static LiteralValue int64(int64_t value) {
    return LiteralValue(Storage(std::in_place_index<3>, value));
  }
  static LiteralValue float64(double value) {
    return LiteralValue(Storage(std::in_place_index<4>, value));
  }
  static LiteralValue utf8(std::string value) {
    return LiteralValue(Storage(std::in_place_index<5>, std::move(value)));
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Accessors of the kind held (check kind() first).
  bool as_bool() const { return std::get<2>(value_); }
  int64_t as_int64() const { return std::get<3>(value_); }
  double as_float64() const { return std::get<4>(value_); }
  const std::string& as_utf8() const { return std::get<5>(value_); }

  // The value as a 64-bit float when it is a number: NaN, Int64 (the nearest float), Float64.
  // None for Null, Bool and Utf8.
  std::optional<double> as_number() const;

  // Same kind and same value; floats compare bit for bit (NaN equals NaN, 0.0 differs from
  // -0.0), so a value equals its own copy and its JSON round trip.
  bool operator==(const LiteralValue& other) const;

 private:
  struct NanTag {
    bool operator==(const NanTag&) const = default;
  };
  using Storage = std::variant<std::monostate, NanTag, bool, int64_t, double, std::string>;

  explicit LiteralValue(Storage value) : value_(std::move(value)) {}

  Storage value_;
};

// "Null", "NaN", "Bool", "Int64", "Float64", "Utf8".
std::string_view literal_kind_name(LiteralValue::Kind kind);

// Structural rendering: Null, NaN, Bool(true), Int64(-3), Float64(2.0), Utf8("abc"), floats in
// their debug form (1e-5, 0.0001, 1e16) and text quoted with escapes.
void append_literal_rendering(std::string& out, const LiteralValue& value);
std::string render_literal(const LiteralValue& value);

// JSON form, externally tagged: "Null" or {"Null": null}, "NaN" or {"NaN": null},
// {"Bool": true}, {"Int64": -3}, {"Float64": 2.5}, {"Utf8": "abc"}. A Float64 that is not
// finite is written with null as payload. Found by the JSON layer's codecs through
// argument-dependent lookup.
bool json_read(json::Reader& reader, LiteralValue& out);
void json_write(json::Writer& writer, const LiteralValue& value);

}  // namespace kx_common
