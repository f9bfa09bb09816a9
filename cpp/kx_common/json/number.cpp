/*
 * Classified JSON numbers and their text form: comparison, conversion to double, and the digits
 * used by writers and by error messages.
 */
#include "kx_common/json/number.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "kx_common/numbers.h"

namespace kx_common::json {

double Number::as_f64() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(u);
    case Kind::Signed:
      return static_cast<double>(i);
    case Kind::Float:
      return f;
  }
  return f;
}

bool Number::operator==(const Number& other) const {
  // The kind is part of the value: the integer 1 and the float 1.0 differ, while two NaN floats
  // count as equal.
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Unsigned:
      return u == other.u;
    case Kind::Signed:
      return i == other.i;
    case Kind::Float:
      return f == other.f || (std::isnan(f) && std::isnan(other.f));
  }
  return false;
}

void append_u64(std::string& out, uint64_t value) {
  // Both 64-bit extremes need 20 characters, so to_chars cannot run out of room and its error code
  // needs no check.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_i64(std::string& out, int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const DigitBuffer shortest = shortest_digit_buffer(value);
  if (shortest.negative) out += '-';
  // Plain notation while the first significant digit's power of ten lies in [-5, 15].
  const int power = shortest.exponent - 1;
  // 0.00001 has digits "1" and exponent -4, so power is -5 and it stays plain; 1e16 has exponent
  // 17, so power is 16 and it takes the exponent form.
  if (power >= -5 && power <= 15) {
    append_plain_decimal(out, shortest.view(), shortest.exponent, 1);
  } else {
    append_exponent_form(out, shortest.view(), shortest.exponent, /*signed_exponent=*/true);
  }
}

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

void append_number_description(std::string& out, const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      out += "integer `";
      append_u64(out, number.u);
      break;
    case Number::Kind::Signed:
      out += "integer `";
      append_i64(out, number.i);
      break;
    case Number::Kind::Float:
      out += "floating point `";
      append_f64(out, number.f);
      break;
  }
  out += '`';
}

}  // namespace kx_common::json
