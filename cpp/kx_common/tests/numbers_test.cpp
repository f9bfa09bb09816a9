/*
 * Tests numeric helpers at the edges where plain C++ conversions or arithmetic would be undefined,
 * wrap or lose precision. The first tests cover saturating conversion and overflow-checked
 * arithmetic. The rest cover turning doubles into text, starting from the shortest digits that
 * read back to the same value and going on to the display, debug and fixed-decimal forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kx_common/numbers.h"

namespace kx_common {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fractions are cut toward zero, so -2.9 gives -2. Out-of-range values stop at the nearest limit,
// which is 0 for negative input to an unsigned type.
TEST(Saturating, ConversionsClampAndMapNaNToZero) {
  EXPECT_EQ(saturating_i64(kNaN), 0);
  EXPECT_EQ(saturating_i64(-2.9), -2);
  EXPECT_EQ(saturating_i64(2.9), 2);
  EXPECT_EQ(saturating_i64(kInf), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_i64(-kInf), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturating_i64(9.3e18), std::numeric_limits<int64_t>::max());
  // The literal rounds to 2^63 as a double, one above the largest int64_t, so this case must
  // clamp. The negative limit below is exactly representable. The uint64_t literal further down
  // likewise rounds to 2^64.
  EXPECT_EQ(saturating_i64(9223372036854775807.0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_i64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());

  EXPECT_EQ(saturating_u64(kNaN), 0u);
  EXPECT_EQ(saturating_u64(-1.0), 0u);
  EXPECT_EQ(saturating_u64(1e30), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_u64(18446744073709551615.0), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_u64(3.99), 3u);

  EXPECT_EQ(saturating_u32(5e9), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(saturating_u32(-5.0), 0u);
  EXPECT_EQ(saturating_i32(-5e9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_i32(kNaN), 0);
}

TEST(Checked, OverflowIsReported) {
  EXPECT_FALSE(checked_add(std::numeric_limits<uint64_t>::max(), uint64_t{1}));
  EXPECT_EQ(checked_mul(uint64_t{3}, uint64_t{4}), 12u);
  // 2^33 times 2^31 is 2^64, one past the maximum, and would wrap to exactly 0 if unchecked.
  EXPECT_FALSE(checked_mul(uint64_t{1} << 33, uint64_t{1} << 31));
  EXPECT_FALSE(checked_sub(std::numeric_limits<int64_t>::min(), int64_t{1}));
  EXPECT_EQ(checked_add(int64_t{-3}, int64_t{1}), -2);
}

// The value is 0.DIGITS times ten to the exponent: 123.45 is 0.12345 x 10^3, and 5e-324 is 0.5 x
// 10^-323. The sign is kept apart from the digits.
TEST(ShortestDigits, RoundTripDigitsAndExponent) {
  auto d = shortest_digits(0.1);
  EXPECT_EQ(d.digits, "1");
  EXPECT_EQ(d.exponent, 0);
  d = shortest_digits(123.45);
  EXPECT_EQ(d.digits, "12345");
  EXPECT_EQ(d.exponent, 3);
  d = shortest_digits(-5e-324);
  EXPECT_EQ(d.digits, "5");
  EXPECT_EQ(d.exponent, -323);
  EXPECT_TRUE(d.negative);
  d = shortest_digits(1.7976931348623157e308);
  EXPECT_EQ(d.digits, "17976931348623157");
  EXPECT_EQ(d.exponent, 309);
}

// Display writes every digit place in these cases, even for 1.25e20. Debug adds ".0" to whole
// numbers and uses an exponent below 1e-4 and from 1e16 up. Both keep the sign of negative zero.
TEST(FloatText, DisplayAndDebugForms) {
  struct Case {
    double value;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {100.0, "100", "100.0"},
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {1.5, "1.5", "1.5"},
      {-2.25, "-2.25", "-2.25"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1e-4, "0.0001", "0.0001"},
      {1.5e-5, "0.000015", "1.5e-5"},
      {1e-7, "0.0000001", "1e-7"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {1e16, "10000000000000000", "1e16"},
      {1.25e20, "125000000000000000000", "1.25e20"},
      {kNaN, "NaN", "NaN"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64_display(c.value), c.display) << c.debug;
    EXPECT_EQ(format_f64_debug(c.value), c.debug) << c.display;
  }
}

// Rounding looks at the exact binary value, not at the decimal literal, so an apparent half may
// fall either way. The count of decimals has no effect on NaN or the infinities.
TEST(FloatText, FixedDecimals) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {101.5, 6, "101.500000"},
      {0.1, 6, "0.100000"},
      {2.0000005, 6, "2.000001"},  // the binary value lies just above the half
      {0.0000004, 6, "0.000000"},
      {-0.5, 6, "-0.500000"},
      {1e20, 2, "100000000000000000000.00"},
      {2.5, 0, "2"},  // halves to even, as the exact binary value is a tie
      {kNaN, 6, "NaN"},
      {kInf, 6, "inf"},
      {-kInf, 6, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64_fixed(c.value, c.decimals), c.text) << c.text;
}

}  // namespace
}  // namespace kx_common
