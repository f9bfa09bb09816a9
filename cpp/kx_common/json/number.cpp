#include "kx_common/json/number.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
  // The shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const char* p = buffer;
  const char* end = result.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[20];
  int count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) {
    ++p;  // 'e'
    const bool negative = *p == '-';
    ++p;  // sign, always written by to_chars
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  while (count > 1 && digits[count - 1] == '0') --count;

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const int integer_digits = exponent + 1;
      if (count <= integer_digits) {
        out.append(digits, static_cast<size_t>(count));
        out.append(static_cast<size_t>(integer_digits - count), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<size_t>(integer_digits));
        out += '.';
        out.append(digits + integer_digits, static_cast<size_t>(count - integer_digits));
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<size_t>(count));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(count - 1));
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  append_i64(out, exponent < 0 ? -exponent : exponent);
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
