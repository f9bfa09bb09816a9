#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "kx_expr/sliding_extreme.h"
#include "kx_expr/tests/series_test_support.h"

namespace kx_expr::testing {
namespace {

// The extreme of each window by scanning it, the newest of equal values winning.
std::vector<double> scanned(const std::vector<double>& x, size_t w, bool largest) {
  std::vector<double> out(x.size(), kNaN);
  for (size_t i = 0; i < x.size(); ++i) {
    if (i + 1 < w) continue;
    double best = kNaN;
    for (size_t k = i + 1 - w; k <= i; ++k) {
      if (std::isnan(x[k])) continue;
      if (std::isnan(best) || (largest ? x[k] >= best : x[k] <= best)) best = x[k];
    }
    out[i] = best;
  }
  return out;
}

TEST(SlidingExtreme, EqualsAWindowScanOnValuesWithTiesZerosInfinitiesAndGaps) {
  std::mt19937_64 generator(11);
  const double palette[] = {kNaN, -0.0, 0.0, 1.0, -1.0, kInf, -kInf, 2.5, 2.5};
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  for (size_t n : {1, 2, 7, 40, 131}) {
    std::vector<double> x(n);
    for (double& value : x) value = palette[pick(generator)];
    for (size_t w = 1; w <= n + 1; ++w) {
      for (bool largest : {true, false}) {
        const std::vector<double> got = largest ? window_max(x, w) : window_min(x, w);
        const std::vector<double> want = scanned(x, w, largest);
        ASSERT_EQ(got.size(), n);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(std::bit_cast<uint64_t>(got[i]) == std::bit_cast<uint64_t>(want[i]) ||
                      (std::isnan(got[i]) && std::isnan(want[i])))
              << "n " << n << " w " << w << " row " << i << (largest ? " max " : " min ") << got[i]
              << " vs " << want[i];
        }
      }
    }
  }
  // A window of 0 or beyond the rows leaves every row without a value.
  for (uint64_t w : {uint64_t{0}, uint64_t{3}, ~uint64_t{0}}) {
    for (double value : window_min(std::vector<double>{1.0, 2.0}, w))
      EXPECT_TRUE(std::isnan(value));
  }
}

void expect_scanned(const std::vector<double>& x, size_t w) {
  for (bool largest : {true, false}) {
    const std::vector<double> got = largest ? window_max(x, w) : window_min(x, w);
    const std::vector<double> want = scanned(x, w, largest);
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i]))
          << "w " << w << " row " << i << (largest ? " max " : " min ") << got[i] << " vs "
          << want[i];
    }
  }
}

// Long series whose NaN values sit in a few places only, so that stretches without NaN (which
// take the plain picks) border on blocks and groups of blocks that hold NaN, on either side.
TEST(SlidingExtreme, EqualsAWindowScanWhereSparseNaNRunsBorderPlainStretches) {
  std::mt19937_64 generator(5);
  const double palette[] = {-0.0, 0.0, 1.0, -1.0, 2.5, kInf, -kInf};
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  std::vector<double> x(6000);
  for (double& value : x) value = palette[pick(generator)];
  // A lone NaN, a run longer than the smaller windows, NaN on both sides of row 4096 and a
  // last row that is NaN.
  for (size_t row : {size_t{19}, size_t{2047}, size_t{4095}, size_t{4096}, size_t{5999}}) {
    x[row] = kNaN;
  }
  for (size_t row = 3000; row < 3045; ++row) x[row] = kNaN;
  for (size_t w : {size_t{1}, size_t{3}, size_t{20}, size_t{41}, size_t{2048}, size_t{2049}}) {
    expect_scanned(x, w);
  }
}

}  // namespace
}  // namespace kx_expr::testing
