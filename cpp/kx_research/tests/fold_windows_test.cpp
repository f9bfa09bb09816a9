#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kx_research/walk_forward/fold_windows.h"

namespace kx_research {
namespace {

using kx_common::DataError;
using kx_common::TimeRange;
using kx_core::WalkForwardMethod;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

FoldWindow fold(int64_t train_start, int64_t train_end, int64_t test_start, int64_t test_end) {
  return {TimeRange{train_start, train_end}, TimeRange{test_start, test_end}};
}

struct WindowCase {
  const char* name;
  TimeRange range;
  size_t n_splits;
  double train_ratio;
  WalkForwardMethod method;
  std::vector<FoldWindow> expected;
};

TEST(FoldWindows, CutsTheRangeAsWorkedOutByHand) {
  const WindowCase cases[] = {
      // w = 33; the last fold takes the remainder; training lengths 16, 16, 17.
      {"rolling thirds", {0, 100}, 3, 0.5, WalkForwardMethod::Rolling,
       {fold(0, 16, 16, 33), fold(33, 49, 49, 66), fold(66, 83, 83, 100)}},
      {"rolling one fold", {10, 20}, 1, 0.3, WalkForwardMethod::Rolling, {fold(10, 13, 13, 20)}},
      // T = 40, step = 20.
      {"anchored 0.6", {0, 100}, 2, 0.6, WalkForwardMethod::Anchored,
       {fold(0, 60, 60, 80), fold(0, 80, 80, 100)}},
      // T = 41, step = 20: the last test window takes the extra nanosecond.
      {"anchored 0.59", {0, 100}, 2, 0.59, WalkForwardMethod::Anchored,
       {fold(0, 59, 59, 79), fold(0, 79, 79, 100)}},
      {"anchored negative start", {-100, 0}, 2, 0.6, WalkForwardMethod::Anchored,
       {fold(-100, -40, -40, -20), fold(-100, -20, -20, 0)}},
      // end - start is 2^64 - 1, beyond 64 bits: halves of 2^63 - 1, trained on their first half
      // (the float product rounds each training length to 2^62).
      {"rolling over the whole span", {kMin, kMax}, 2, 0.5, WalkForwardMethod::Rolling,
       {fold(kMin, kMin + (int64_t{1} << 62), kMin + (int64_t{1} << 62), -1),
        fold(-1, (int64_t{1} << 62) - 1, (int64_t{1} << 62) - 1, kMax)}},
      // T = 2^63 exactly, a length that does not fit a signed 64-bit number.
      {"anchored over the whole span", {kMin, kMax}, 2, 0.5, WalkForwardMethod::Anchored,
       {fold(kMin, -1, -1, (int64_t{1} << 62) - 1),
        fold(kMin, (int64_t{1} << 62) - 1, (int64_t{1} << 62) - 1, kMax)}},
  };
  for (const WindowCase& c : cases) {
    auto windows = fold_windows(c.range, c.n_splits, c.train_ratio, c.method);
    ASSERT_TRUE(windows.ok()) << c.name << ": " << windows.error().display();
    EXPECT_EQ(*windows, c.expected) << c.name;
  }
}

TEST(FoldWindows, TheFirstEmptyWindowIsATimeRangeError) {
  // Three nanoseconds in five rolling folds: every fold is empty.
  auto rolling = fold_windows({0, 3}, 5, 0.5, WalkForwardMethod::Rolling);
  ASSERT_FALSE(rolling.ok());
  EXPECT_EQ(rolling.error(), DataError::time_range("invalid range: start 0 must be < end 0"));
  // A fold of one nanosecond trains on nothing.
  auto short_fold = fold_windows({0, 3}, 3, 0.5, WalkForwardMethod::Rolling);
  ASSERT_FALSE(short_fold.ok());
  EXPECT_EQ(short_fold.error().display(),
            "time range error: invalid range: start 0 must be < end 0");
  // A tail of 3 ns in 4 anchored folds: steps of 0, so fold 0 tests on [97, 97).
  auto anchored = fold_windows({0, 100}, 4, 0.97, WalkForwardMethod::Anchored);
  ASSERT_FALSE(anchored.ok());
  EXPECT_EQ(anchored.error(), DataError::time_range("invalid range: start 97 must be < end 97"));
  // A NaN ratio truncates to no training (rolling) or no tail (anchored).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto nan_rolling = fold_windows({0, 100}, 2, nan, WalkForwardMethod::Rolling);
  ASSERT_FALSE(nan_rolling.ok());
  EXPECT_EQ(nan_rolling.error(), DataError::time_range("invalid range: start 0 must be < end 0"));
  auto nan_anchored = fold_windows({0, 100}, 2, nan, WalkForwardMethod::Anchored);
  ASSERT_FALSE(nan_anchored.ok());
  EXPECT_EQ(nan_anchored.error(),
            DataError::time_range("invalid range: start 100 must be < end 100"));
}

}  // namespace
}  // namespace kx_research
