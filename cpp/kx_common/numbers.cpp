/*
 * Converts doubles to integers and to decimal text, and does integer arithmetic that reports
 * overflow. The display and debug forms share one path: non-finite values are written first, then
 * the shortest round-trip digits and a decimal exponent are extracted into a fixed buffer, and a
 * layout helper places the point or writes an exponent. The fixed form leaves rounding to snprintf
 * instead. The append functions add to the caller's string, and the format functions wrap them.
 */
#include "kx_common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kx_common {

namespace {

template <typename Int>
Int saturate(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // Bounds as doubles: the upper one (2^63 or 2^64) is exact and one past the maximum.
  constexpr double upper = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  constexpr double lower = static_cast<double>(std::numeric_limits<Int>::min());
  // Equality has to saturate as well: 2^63 itself does not fit int64_t, and casting it would be
  // undefined.
  if (value >= upper) return std::numeric_limits<Int>::max();
  if (value <= lower) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

}  // namespace

int64_t saturating_i64(double value) { return saturate<int64_t>(value); }
uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  return saturate<uint64_t>(value);
}
int32_t saturating_i32(double value) { return saturate<int32_t>(value); }
uint32_t saturating_u32(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  return saturate<uint32_t>(value);
}

std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  uint64_t out;
  // The builtin returns true on overflow and leaves the wrapped result in out, which is then
  // discarded.
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}
std::optional<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}
std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}
std::optional<int64_t> checked_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Expects a finite value; the append functions filter out NaN and infinities beforehand. For
// 1234.5 the conversion yields "1.2345e+03", which becomes digits "12345" with exponent 4.
DigitBuffer shortest_digit_buffer(double value) {
  DigitBuffer result;
  result.negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    // Exponent 1 puts the single zero before the point, giving "0" or "0.0". The sign was taken
    // earlier, so -0.0 prints with a minus.
    result.digits[0] = '0';
    result.count = 1;
    result.exponent = 1;
    return result;
  }
  // Scientific form "d.ddde[+-]x" from the shortest round-trip conversion.
  char buffer[40];
  const auto converted =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const char* p = buffer;
  while (p < converted.ptr && *p != 'e') {
    // A shortest round-trip double needs at most 17 significant digits, which is exactly the
    // capacity of digits.
    if (*p != '.') result.digits[result.count++] = *p;
    ++p;
  }
  int exponent10 = 0;
  if (p < converted.ptr) {
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    ++p;  // the sign, always written
    for (; p < converted.ptr; ++p) exponent10 = exponent10 * 10 + (*p - '0');
    if (negative_exponent) exponent10 = -exponent10;
  }
  while (result.count > 1 && result.digits[result.count - 1] == '0') --result.count;
  // Scientific form has the point after the first digit, while this exponent counts from before
  // it, hence the one added: 1.5e-7 gives digits "15" and exponent -6.
  result.exponent = exponent10 + 1;
  return result;
}

ShortestDigits shortest_digits(double value) {
  const DigitBuffer buffer = shortest_digit_buffer(value);
  ShortestDigits result;
  result.digits.assign(buffer.view());
  result.exponent = buffer.exponent;
  result.negative = buffer.negative;
  return result;
}

// The exponent selects one of three layouts: point before the digits, after them, or among them.
// The minimum fraction applies only to the second, since the other two already have a fraction.
void append_plain_decimal(std::string& out, std::string_view digits, int exponent,
                          int min_fraction_digits) {
  const int count = static_cast<int>(digits.size());
  const int point = exponent;
  // Digits "15" with exponent -6 get six zeros after "0.", giving "0.00000015".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
    return;
  }
  // Digits "1" with exponent 21 get 20 zeros, which writes 1e20 in full.
  if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
    if (min_fraction_digits > 0) {
      out += '.';
      out.append(static_cast<size_t>(min_fraction_digits), '0');
    }
    return;
  }
  // Here 0 < point < count, so both sides of the point are non-empty: "12345" at 4 gives "1234.5".
  out += digits.substr(0, static_cast<size_t>(point));
  out += '.';
  out += digits.substr(static_cast<size_t>(point));
}

void append_plain_decimal(std::string& out, const ShortestDigits& shortest,
                          int min_fraction_digits) {
  append_plain_decimal(out, shortest.digits, shortest.exponent, min_fraction_digits);
}

// Needs at least one digit, because the first is read unconditionally.
void append_exponent_form(std::string& out, std::string_view digits, int exponent,
                          bool signed_exponent) {
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  // Undoes the offset of one: exponent -6 becomes power -7. A power of zero also takes the plus
  // sign when signed_exponent is set.
  const int power = exponent - 1;
  out += 'e';
  if (power < 0) {
    out += '-';
  } else if (signed_exponent) {
    out += '+';
  }
  out += std::to_string(power < 0 ? -power : power);
}

namespace {

// Returns true when it has written the text, telling the caller to stop. NaN is written without a
// sign.
bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return true;
  }
  return false;
}

}  // namespace

void append_f64_display(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  const DigitBuffer shortest = shortest_digit_buffer(value);
  if (shortest.negative) out += '-';
  append_plain_decimal(out, shortest.view(), shortest.exponent, 0);
}

std::string format_f64_display(double value) {
  std::string out;
  append_f64_display(out, value);
  return out;
}

void append_f64_debug(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  const DigitBuffer shortest = shortest_digit_buffer(value);
  if (shortest.negative) out += '-';
  const double magnitude = std::fabs(value);
  // Zero is tested by itself because it lies below 1e-4 and would otherwise come out as "0e0".
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    append_plain_decimal(out, shortest.view(), shortest.exponent, 1);
    return;
  }
  append_exponent_form(out, shortest.view(), shortest.exponent, /*signed_exponent=*/false);
}

std::string format_f64_debug(double value) {
  std::string out;
  append_f64_debug(out, value);
  return out;
}

void append_f64_fixed(std::string& out, double value, int decimals) {
  if (append_non_finite(out, value)) return;
  // glibc's %f rounds the exact binary expansion; 309 integer digits plus the fraction fit.
  char buffer[400];
  // The clamp keeps the buffer sufficient: sign, 309 integer digits, point, 60 decimals and
  // terminator make 372 of 400 bytes. More than 60 requested decimals therefore yield 60.
  const int precision = decimals < 0 ? 0 : (decimals > 60 ? 60 : decimals);
  const int written = std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
  if (written > 0) out.append(buffer, static_cast<size_t>(written));
}

std::string format_f64_fixed(double value, int decimals) {
  std::string out;
  append_f64_fixed(out, value, decimals);
  return out;
}

}  // namespace kx_common
