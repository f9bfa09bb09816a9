/*
 * Checks how a config's intervals and a timestamp grid become run intervals, and how bars are
 * prepared from them. Each preparation test passes a config and its grid through
 * compute_run_intervals, then gives the result to prepare_timeframes with the same config and
 * bars. What comes back is hybrid buckets with coarse batches, extra timeframe columns, or an
 * error whose text is compared whole. Apart from one hand-built batch, the preparation tests use
 * the 120-row grid of minute_grid, so an expected price is simply a row index.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_fixtures.h"
#include "kx_core/tests/support/log_capture.h"

namespace kx_core {
namespace {

using testing::BarSpec;
using testing::kNaN;
using testing::make_bars;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// Two symbols on a one-minute grid from 10:00 to 11:59 UTC; close (and high, low) = row index.
AlignedBars minute_grid() {
  AlignedBars aligned;
  BarSpec spec;
  for (int64_t i = 0; i < 120; ++i) {
    // The grid and the spec receive the same timestamps, so row i of each batch stands for 10:00
    // plus i minutes.
    aligned.timestamps.push_back(10 * kHour + i * kMinute);
    spec.timestamp.push_back(10 * kHour + i * kMinute);
    spec.close.push_back(static_cast<double>(i));
  }
  aligned.bars.emplace(1, make_bars(spec));
  // Only the id changes, so both symbols hold equal rows and differ in a result only through what
  // a test adds, such as own_rows.
  spec.symbol_id = 2;
  aligned.bars.emplace(2, make_bars(spec));
  return aligned;
}

BacktestConfig config_at(BarInterval bar_interval) {
  BacktestConfig config;
  config.bar_interval = bar_interval;
  return config;
}

TEST(ComputeRunIntervals, GridStepIsTheMostFrequentDifference) {
  const int64_t friday = 2 * kDay;  // 1970-01-02 was a Friday
  struct Case {
    const char* name;
    std::vector<int64_t> grid;
    int64_t step;
  };
  // The daily case has differences of 3, 1, 1, 1, 1 and 3 days, so one day wins four to two. One
  // five-minute gap loses to two one-minute steps, and with one of each the smaller wins.
  // Half-second and zero differences are raised to one second, also the answer when there is no
  // difference to count. In the last case max minus min does not fit int64_t and would wrap to -1,
  // so the largest value is expected.
  const std::vector<Case> cases = {
      {"minutes", {0, kMinute, 2 * kMinute}, kMinute},
      {"daily bars from a Friday", {friday, friday + 3 * kDay, friday + 4 * kDay,
                                     friday + 5 * kDay, friday + 6 * kDay, friday + 7 * kDay,
                                     friday + 10 * kDay},
       kDay},
      {"a leading five-minute gap", {0, 5 * kMinute, 6 * kMinute, 7 * kMinute}, kMinute},
      {"a tie goes to the smaller", {0, 5 * kMinute, 6 * kMinute}, kMinute},
      {"sub-second steps count as one second", {0, kSecond / 2, kSecond}, kSecond},
      {"repeated timestamps only", {7, 7}, kSecond},
      {"one row", {7}, kSecond},
      {"no rows", {}, kSecond},
      {"extreme span", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
       std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    // The bar interval stays at one minute, so an expected step of a day or a second can only come
    // from the grid.
    EXPECT_EQ(compute_run_intervals(config_at(BarInterval::minutes(1)), c.grid).native_interval_ns,
              c.step)
        << c.name;
  }
}

TEST(ComputeRunIntervals, SignalIntervalIsResampleToElseBarInterval) {
  BacktestConfig config = config_at(BarInterval::hours(1));
  // An empty grid is enough here, because the signal interval depends on the config alone.
  EXPECT_EQ(compute_run_intervals(config, {}).signal_interval_ns, kHour);
  config.resample_to = BarInterval::minutes(5);
  EXPECT_EQ(compute_run_intervals(config, {}).signal_interval_ns, 5 * kMinute);
  // 4294967295 days is about 3.7e23 ns, far beyond the int64_t limit of about 9.2e18, so the
  // interval has to stop at the maximum and not wrap.
  config.resample_to = BarInterval::days(std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(compute_run_intervals(config, {}).signal_interval_ns,
            std::numeric_limits<int64_t>::max());
}

TEST(PrepareTimeframes, HybridModeResamplesEverySymbolToTheSignalInterval) {
  AlignedBars aligned = minute_grid();
  // Symbol 2 repeats its 10:59 bar through the second hour.
  arrow::BooleanBuilder own;
  for (int i = 0; i < 120; ++i) (void)own.Append(i < 60);
  aligned.own_rows.emplace(
      2, std::static_pointer_cast<arrow::BooleanArray>(own.Finish().ValueOrDie()));
  const BacktestConfig config = config_at(BarInterval::hours(1));
  const RunIntervals intervals = compute_run_intervals(config, aligned.timestamps);
  // Signals every 3600 s over a 60 s grid make the run hybrid.
  ASSERT_TRUE(intervals.hybrid());

  // Installed before the call so that the Info line logged during preparation is caught.
  testing::LogCapture capture(kx_common::log::Level::Info);
  auto prep = prepare_timeframes(config, aligned, intervals);
  ASSERT_TRUE(prep.ok()) << prep.error().display();
  ASSERT_TRUE(prep->hybrid.has_value());
  // Buckets are inclusive pairs of fine row indices: 10:00 to 10:59 is rows 0 to 59, and 11:00
  // opens the next bucket at row 60.
  EXPECT_EQ(prep->hybrid->buckets, (BucketList{{0, 59}, {60, 119}}));
  const BatchPtr& coarse = prep->hybrid->coarse_batches.at(1);
  // A coarse bar carries the time of its last fine row, 10:59 or 11:59, and not the start of its
  // hour.
  EXPECT_EQ((testing::read_values<arrow::TimestampArray, int64_t>(coarse->column(0))),
            (std::vector<std::optional<int64_t>>{10 * kHour + 59 * kMinute,
                                                 11 * kHour + 59 * kMinute}));
  // Close is taken from the last row of the bucket, 59 and then 119, while volume is summed over
  // its 60 rows.
  EXPECT_F64_COLUMN(coarse->GetColumnByName("close"), {59.0, 119.0});
  EXPECT_F64_COLUMN(coarse->GetColumnByName("volume"), {60000.0, 60000.0});
  // Rows 60 to 119 are not symbol 2's own, so they add nothing and the second hour has volume 0.
  // Counting the repeats would give 60000 again.
  EXPECT_F64_COLUMN(prep->hybrid->coarse_batches.at(2)->GetColumnByName("volume"),
                    {60000.0, 0.0});
  EXPECT_EQ(capture.texts("kx_core::orchestrator"),
            std::vector<std::string>{"hybrid mode: signals on coarse bars, simulation on fine bars "
                                     "fine_bars=120 coarse_bars=2 signal_interval_s=3600 "
                                     "native_interval_s=60"});

  // The same bars with a signal interval equal to the grid step: nothing is coarser than the fine
  // bars, so no hybrid part is made.
  auto fine = prepare_timeframes(config_at(BarInterval::minutes(1)), aligned,
                                 compute_run_intervals(config_at(BarInterval::minutes(1)),
                                                       aligned.timestamps));
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(fine->hybrid.has_value());
  EXPECT_TRUE(fine->mtf_columns.empty());
}

TEST(PrepareTimeframes, ExtraTimeframesShowACoarseBarOnlyAfterItClosed) {
  const AlignedBars aligned = minute_grid();
  BacktestConfig config = config_at(BarInterval::minutes(1));
  // Only the hour is coarser than the one-minute grid. One minute equals the native step and zero
  // lies below it; both are skipped with a log line, whereas a zero signal interval is an error.
  config.extra_timeframes = {{"1h", BarInterval::hours(1)},
                             {"1m", BarInterval::minutes(1)},
                             {"zero", BarInterval::minutes(0)}};
  testing::LogCapture capture(kx_common::log::Level::Info);
  auto prep = prepare_timeframes(config, aligned, compute_run_intervals(config, aligned.timestamps));
  ASSERT_TRUE(prep.ok()) << prep.error().display();
  // The count of 3 is the number of configured timeframes, although only the hour produced
  // columns.
  EXPECT_EQ(capture.texts("kx_core::orchestrator"),
            (std::vector<std::string>{
                "extra_timeframe is at or below native resolution; skipped tf_label=\"1m\"",
                "extra_timeframe is at or below native resolution; skipped tf_label=\"zero\"",
                "multi-timeframe columns injected n_timeframes=3"}));
  const auto& columns = prep->mtf_columns.at(2);
  std::vector<std::string> names;
  // The order matters as well as the names: the checks below take close at index 3 and open at
  // index 0.
  for (const auto& [name, values] : columns) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"1h.open", "1h.high", "1h.low", "1h.close",
                                             "1h.volume"}));
  // The 10:00 hour ends with row 59, so its close of 59 first appears on row 60. Showing it
  // earlier would let a signal see prices from later in the same hour. The 11:00 hour ends with
  // the last row, so no row shows it.
  std::vector<std::optional<double>> close(60, kNaN);
  close.resize(120, 59.0);
  EXPECT_F64_COLUMN(columns[3].second, close);
  // The hour's open is 0, the index of its first row, yet it waits for row 60 just as the close
  // does.
  std::vector<std::optional<double>> open(60, kNaN);
  open.resize(120, 0.0);
  EXPECT_F64_COLUMN(columns[0].second, open);
}

TEST(PrepareTimeframes, HybridModeReducesTimeframeColumnsToEachCoarseBarsFirstRow) {
  const AlignedBars aligned = minute_grid();
  // Half-hour signals split the grid into four buckets, starting at rows 0, 30, 60 and 90.
  BacktestConfig config = config_at(BarInterval::minutes(30));
  config.extra_timeframes = {{"1h", BarInterval::hours(1)}};
  auto prep = prepare_timeframes(config, aligned, compute_run_intervals(config, aligned.timestamps));
  ASSERT_TRUE(prep.ok()) << prep.error().display();
  ASSERT_EQ(prep->hybrid->buckets.size(), 4u);
  // Rows 0 and 30 come before the first hour has closed and give NaN; rows 60 and 90 both see its
  // close, 59.
  EXPECT_F64_COLUMN(prep->mtf_columns.at(1)[3].second, {kNaN, kNaN, 59.0, 59.0});
}

TEST(PrepareTimeframes, RefusesASignalIntervalOfZeroLengthAndPassesResamplingErrors) {
  const AlignedBars aligned = minute_grid();
  BacktestConfig zero_bar = config_at(BarInterval::minutes(0));
  // The bar interval is a valid hour here, but resample_to takes precedence, so its zero is the
  // one refused and named.
  BacktestConfig zero_resample = config_at(BarInterval::hours(1));
  zero_resample.resample_to = BarInterval::seconds(0);
  struct Case {
    BacktestConfig config;
    std::string display;
  };
  const std::vector<Case> cases = {
      {zero_bar, "data error: signal interval has zero length: bar_interval Minutes(0)"},
      {zero_resample, "data error: signal interval has zero length: resample_to Seconds(0)"},
  };
  for (const Case& c : cases) {
    // compute_run_intervals lets the zero through; the refusal comes from prepare_timeframes.
    auto prep =
        prepare_timeframes(c.config, aligned, compute_run_intervals(c.config, aligned.timestamps));
    ASSERT_FALSE(prep.ok());
    EXPECT_EQ(prep.error().display(), c.display);
  }

  // A batch with an Int64 column and no float prices. Its one-minute step under an hourly signal
  // leads into resampling, whose type error must reach the caller.
  AlignedBars odd;
  odd.timestamps = {0, kMinute};
  odd.bars.emplace(1, testing::batch_of({{"timestamp", testing::stamps(odd.timestamps)},
                                          {"n", testing::numbers<arrow::Int64Builder, int64_t>(
                                                    {1, 2})}}));
  const BacktestConfig hourly = config_at(BarInterval::hours(1));
  auto failed = prepare_timeframes(hourly, odd, compute_run_intervals(hourly, odd.timestamps));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "data error: expected Float64Array");
}

}  // namespace
}  // namespace kx_core
