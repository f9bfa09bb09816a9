/*
 * Checks that order_statistics returns the same values as sorting a copy and indexing it. Seven
 * inputs are built, four pairs of ranks are asked of each, and both returned values are compared
 * with sorted_rank, which takes its input by value and so leaves the case untouched for the next
 * pair. One generator with a constant seed feeds all the random inputs in turn, so adding or
 * moving a draw changes the data of those built after it.
 */
#include "kx_analytics/order_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kx_analytics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rank's value in a sorted copy, NaN last.
double sorted_rank(std::vector<double> values, size_t rank) {
  // With a bare less-than, NaN would compare as equivalent to every number, which breaks the
  // strict weak ordering std::sort requires. Here any number comes before a NaN and two NaN are
  // equivalent.
  std::sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  return values[rank];
}

// Equal values, or both NaN; zeros of either sign are equal.
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(OrderStatistics, EqualTheRanksOfASortedCopy) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> returns(0.0, 0.001);
  std::uniform_int_distribution<int> kind(0, 39);
  // Returns of one scale (few leading keys, many values per bucket), with NaN, infinities,
  // zeros of both signs and repeats mixed in; then values spread over every magnitude.
  const auto mixed = [&](size_t n) {
    std::vector<double> values;
    for (size_t i = 0; i < n; ++i) {
      const int k = kind(random);
      values.push_back(k == 0   ? kNaN
                       : k == 1 ? -kNaN
                       : k == 2 ? kInf
                       : k == 3 ? -kInf
                       : k == 4 ? 0.0
                       : k == 5 ? -0.0
                       : k == 6 ? 0.001
                                : returns(random));
    }
    return values;
  };
  std::uniform_real_distribution<double> exponent(-300.0, 300.0);
  std::vector<double> spread;
  for (int i = 0; i < 5000; ++i)
    spread.push_back((i % 2 ? -1 : 1) * std::pow(10.0, exponent(random)));
  const std::vector<std::vector<double>> cases = {mixed(1),
                                                  mixed(20),
                                                  mixed(1000),
                                                  mixed(200000),
                                                  spread,
                                                  std::vector<double>(50, kNaN),
                                                  std::vector<double>(50, 0.25)};
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::vector<double>& values = cases[c];
    const size_t n = values.size();
    // The lower rank comes first in each pair, and two pairs ask for the same rank twice. For n =
    // 20 the second pair is ranks 1 and 19; for n = 1 all four pairs are 0 and 0.
    const std::vector<std::pair<size_t, size_t>> ranks = {
        {0, n - 1}, {n / 20, std::min(n - 1, n * 19 / 20)}, {n / 2, n / 2}, {n - 1, n - 1}};
    for (const auto& [low, high] : ranks) {
      SCOPED_TRACE("case " + std::to_string(c) + ", ranks " + std::to_string(low) + " and " +
                   std::to_string(high));
      const auto [low_value, high_value] = order_statistics(values, low, high);
      EXPECT_TRUE(same_value(low_value, sorted_rank(values, low))) << low_value;
      EXPECT_TRUE(same_value(high_value, sorted_rank(values, high))) << high_value;
    }
  }
}

}  // namespace
}  // namespace kx_analytics
