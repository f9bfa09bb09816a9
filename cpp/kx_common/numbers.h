#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx_common {

// Saturating conversions: NaN gives 0, values beyond the target range give its nearest bound,
// fractions are truncated toward zero.
int64_t saturating_i64(double value);
uint64_t saturating_u64(double value);
int32_t saturating_i32(double value);
uint32_t saturating_u32(double value);

// Overflow-checked integer arithmetic for user-given periods and counts.
std::optional<uint64_t> checked_add(uint64_t a, uint64_t b);
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b);
std::optional<int64_t> checked_add(int64_t a, int64_t b);
std::optional<int64_t> checked_sub(int64_t a, int64_t b);
std::optional<int64_t> checked_mul(int64_t a, int64_t b);

// The shortest decimal digits that read back to exactly `value` (finite, not negative zero
// distinguished), with the decimal exponent such that value = 0.d1d2d3... * 10^exponent.
struct ShortestDigits {
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int exponent = 0;    // position of the decimal point relative to the first digit
  bool negative = false;
};
ShortestDigits shortest_digits(double value);

// The same decomposition without allocating, for writers on hot paths.
struct DigitBuffer {
  char digits[17];
  int count = 0;
  int exponent = 0;
  bool negative = false;
  std::string_view view() const { return {digits, static_cast<size_t>(count)}; }
};
DigitBuffer shortest_digit_buffer(double value);

// Display form: never an exponent, no fraction for integral values (100.0 shows "100",
// 1e20 shows "100000000000000000000", 1e-7 shows "0.0000001"); NaN, inf, -inf.
std::string format_f64_display(double value);
void append_f64_display(std::string& out, double value);

// Debug form: always a fraction or an exponent (100.0 shows "100.0"); decimal for magnitudes in
// [1e-4, 1e16) and for zero, exponent form outside ("1e16", "1.5e-7"); NaN, inf, -inf.
std::string format_f64_debug(double value);
void append_f64_debug(std::string& out, double value);

// Fixed form with exactly `decimals` digits after the point, correctly rounded from the exact
// binary value (0.1 with 6 shows "0.100000", 1e20 shows all its integer digits); NaN, inf, -inf.
std::string format_f64_fixed(double value, int decimals);
void append_f64_fixed(std::string& out, double value, int decimals);

// Plain decimal digits of `digits` placed at `exponent` (see ShortestDigits), no sign;
// `min_fraction_digits` zeros are kept after the point when the value is integral.
void append_plain_decimal(std::string& out, const ShortestDigits& shortest,
                          int min_fraction_digits);
void append_plain_decimal(std::string& out, std::string_view digits, int exponent,
                          int min_fraction_digits);

// Exponent form of `digits` placed at `exponent`: the first digit, the rest after a point when
// there is a rest, "e", then the power of ten of the first digit ("1.5e-7"); `signed_exponent`
// writes "+" before a positive power ("1e+16").
void append_exponent_form(std::string& out, std::string_view digits, int exponent,
                          bool signed_exponent);

}  // namespace kx_common
