// Series without NaN take plain max and min picks: they must keep the newest of equal values,
// which tells -0 from +0, as the NaN-aware picks do.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "kx_expr/sliding_extreme.h"
#include "kx_expr/tests/series_test_support.h"

namespace kx_expr::testing {
namespace {

TEST(SlidingExtreme, SeriesWithoutNaNKeepTheNewestOfEqualValues) {
  std::mt19937_64 generator(23);
  // NaN is left out on purpose; the two zeros supply ties whose winner shows in the sign bit.
  const double palette[] = {-0.0, 0.0, 1.0, -1.0, kInf, -kInf, 2.5, 2.5};
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  for (size_t n : {1, 5, 64, 301}) {
    std::vector<double> x(n);
    for (double& value : x) value = palette[pick(generator)];
    for (size_t w : {size_t{1}, size_t{2}, size_t{3}, size_t{8}, n}) {
      // For n = 1 this drops widths 2, 3 and 8 and leaves 1 and n.
      if (w > n) continue;
      const std::vector<double> highest = window_max(x, w);
      const std::vector<double> lowest = window_min(x, w);
      for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("n " + std::to_string(n) + " w " + std::to_string(w) + " row " +
                     std::to_string(i));
        if (i + 1 < w) {
          EXPECT_TRUE(std::isnan(highest[i]) && std::isnan(lowest[i]));
          continue;
        }
        // The oldest row seeds both picks: for i = 4 and w = 3 that is x[2], and the loop goes on
        // with x[3] and x[4].
        double most = x[i + 1 - w];
        double least = most;
        for (size_t k = i + 2 - w; k <= i; ++k) {
          // Taking ties with >= moves on to the newer value, so -0.0 followed by 0.0 yields 0.0.
          if (x[k] >= most) most = x[k];
          if (x[k] <= least) least = x[k];
        }
        // Since -0.0 == 0.0 holds, just the bits reveal which zero was kept.
        EXPECT_EQ(std::bit_cast<uint64_t>(highest[i]), std::bit_cast<uint64_t>(most));
        EXPECT_EQ(std::bit_cast<uint64_t>(lowest[i]), std::bit_cast<uint64_t>(least));
      }
    }
  }
}

}  // namespace
}  // namespace kx_expr::testing
