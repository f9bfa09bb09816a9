#include "kx_core/output/output_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "kx_core/pipeline/intervals.h"

namespace kx_core {
namespace {

constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kDay = 24 * kHour;

TEST(ResolveOutputResolution, OutputResolutionThenResampleThenBarInterval) {
  struct Case {
    std::optional<BarInterval> output_resolution;
    std::optional<BarInterval> resample_to;
    BarInterval bar_interval;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {BarInterval::days(1), BarInterval::hours(4), BarInterval::minutes(1), kDay},
      {std::nullopt, BarInterval::hours(4), BarInterval::minutes(1), 4 * kHour},
      {std::nullopt, std::nullopt, BarInterval::minutes(5), 300'000'000'000},
      {BarInterval::minutes(0), std::nullopt, BarInterval::minutes(1), 0},
      {BarInterval::seconds(30), std::nullopt, BarInterval::minutes(1), 30'000'000'000},
      // 2^32 - 1 days is beyond the signed 64-bit nanosecond range.
      {BarInterval::days(UINT32_MAX), std::nullopt, BarInterval::minutes(1),
       std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    BacktestConfig config;
    config.output_resolution = c.output_resolution;
    config.resample_to = c.resample_to;
    config.bar_interval = c.bar_interval;
    EXPECT_EQ(resolve_output_resolution(config), c.expected) << c.bar_interval.debug();
  }
}

std::vector<int64_t> hourly(int64_t start, size_t count) {
  std::vector<int64_t> timestamps(count);
  for (size_t i = 0; i < count; ++i) timestamps[i] = start + static_cast<int64_t>(i) * kHour;
  return timestamps;
}

TEST(SelectOutputRows, FirstRowThenTheLastRowOfEveryBucket) {
  struct Case {
    const char* what;
    std::vector<int64_t> timestamps;
    int64_t resolution;
    std::vector<size_t> expected;
  };
  const std::vector<Case> cases = {
      {"no timestamps", {}, kDay, {}},
      {"one row", {5 * kHour}, kDay, {0}},
      {"zero resolution keeps every row", {1, 2, 3}, 0, {0, 1, 2}},
      {"negative resolution keeps every row", {1, 2, 3}, -5, {0, 1, 2}},
      // Hours 0..47 of two days: row 0, the last hour of day 0, the last hour of day 1.
      {"daily on hourly bars", hourly(0, 48), kDay, {0, 23, 47}},
      {"daily on hourly bars starting late in a day", hourly(22 * kHour, 4), kDay, {0, 1, 3}},
      {"daily on midnight daily bars", {0, kDay, 2 * kDay}, kDay, {0, 1, 2}},
      {"resolution of the grid step keeps every row", hourly(0, 4), kHour, {0, 1, 2, 3}},
      {"row 0 alone in its bucket is kept once", {kDay - 1, kDay, kDay + 1}, kDay, {0, 2}},
      // Division truncates toward zero: the hours before 1970 share bucket 0 with the first
      // hours after it (flooring would end a bucket at row 1).
      {"before 1970 joins bucket 0", {-2 * kHour, -kHour, 0, kHour}, kDay, {0, 3}},
      {"more than one resolution before 1970", {-kDay - kHour, -kHour, kHour}, kDay, {0, 2}},
  };
  for (const Case& c : cases) {
    const std::vector<size_t> rows = select_output_rows(c.timestamps, c.resolution);
    EXPECT_EQ(rows, c.expected) << c.what;
    // The shortcut may only claim every row when the selection keeps every row.
    if (keeps_every_row(c.timestamps, c.resolution)) {
      EXPECT_EQ(rows.size(), c.timestamps.size()) << c.what;
    }
  }
}

TEST(KeepsEveryRow, FoundWithoutDividingWhereItIsSafe) {
  struct Case {
    const char* what;
    std::vector<int64_t> timestamps;
    int64_t resolution;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"zero resolution", {1, 2, 3}, 0, true},
      {"one row", {5}, kDay, true},
      {"steps of one resolution", hourly(0, 48), kHour, true},
      {"steps above the resolution", {0, kDay, 3 * kDay}, kHour, true},
      {"a step below the resolution", {0, kHour, kDay + kHour}, kDay, false},
      // -1h and 0 are one hour apart yet share bucket 0: refused before 1970.
      {"before 1970", {-kHour, 0, kHour}, kHour, false},
      {"not ascending", {kDay, 0}, kHour, false},
      {"a repeated timestamp", {0, 0, kDay}, kHour, false},
      {"a step wider than half the range", {0, std::numeric_limits<int64_t>::max()}, kDay, true},
  };
  // The grid's smallest step, found with its step, answers as the scan does.
  for (const Case& c : cases) {
    EXPECT_EQ(keeps_every_row(c.timestamps, c.resolution), c.expected) << c.what;
    const std::optional<uint64_t> smallest = grid_steps(c.timestamps).smallest_ns;
    EXPECT_EQ(keeps_every_row(c.timestamps, smallest, c.resolution), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kx_core
