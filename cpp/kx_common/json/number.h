#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx_common::json {

// A JSON number as the reader classifies it: an integer without fraction or exponent that fits
// 64 bits is Unsigned (not negative) or Signed (negative); everything else is Float.
struct Number {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  union {
    uint64_t u;
    int64_t i;
    double f;
  };

  Number() : u(0) {}
  static Number from_unsigned(uint64_t value) {
    Number n;
    n.kind = Kind::Unsigned;
    n.u = value;
    return n;
  }
  static Number from_signed(int64_t value) {
    Number n;
    n.kind = Kind::Signed;
    n.i = value;
    return n;
  }
  static Number from_float(double value) {
    Number n;
    n.kind = Kind::Float;
    n.f = value;
    return n;
  }

  bool is_integer() const { return kind != Kind::Float; }
  // The nearest 64-bit float.
  double as_f64() const;

  bool operator==(const Number& other) const;
};

// Writes a finite float as the shortest text that reads back to the same value: plain notation
// with at least one fractional digit when the decimal exponent lies in [-5, 15] (5.0, 0.00001,
// 1000000000000000.0), else "1e+16" style; NaN and infinities as null.
void append_f64(std::string& out, double value);
std::string format_f64(double value);

void append_u64(std::string& out, uint64_t value);
void append_i64(std::string& out, int64_t value);

// How an error names a number that was found: "integer `5`", "integer `-1`",
// "floating point `2.0`".
void append_number_description(std::string& out, const Number& number);

}  // namespace kx_common::json
