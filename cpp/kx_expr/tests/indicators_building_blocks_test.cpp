#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "indicators_test_support.h"
#include "kx_expr/float_input.h"
#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/kernel_frame.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {
namespace {

using namespace testing;

template <typename Builder, typename Value>
std::shared_ptr<arrow::Array> build(std::shared_ptr<arrow::DataType> type,
                                    const std::vector<std::optional<Value>>& values) {
  Builder builder(type, arrow::default_memory_pool());
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  return builder.Finish().ValueOrDie();
}

TEST(FloatInput, Float64IsUsedUnchanged) {
  auto array = f64_array({1.0, 2.0});
  auto converted = as_float64_array(array);
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted->get(), array.get());
}

TEST(FloatInput, ConvertsNumericTypesKeepingNulls) {
  const int64_t big = (int64_t{1} << 53) + 1;  // no exact double: rounds to the nearest
  struct Case {
    std::shared_ptr<arrow::Array> array;
    std::vector<double> expected;  // NaN marks a null row
  } cases[] = {
      {build<arrow::Int64Builder, int64_t>(arrow::int64(), {big, std::nullopt, -3}),
       {9007199254740992.0, kNaN, -3.0}},
      {build<arrow::FloatBuilder, float>(arrow::float32(), {0.1f, std::nullopt}),
       {static_cast<double>(0.1f), kNaN}},
      {build<arrow::Int32Builder, int32_t>(arrow::int32(), {-7, 8}), {-7.0, 8.0}},
      {build<arrow::UInt64Builder, uint64_t>(arrow::uint64(), {UINT64_MAX}), {18446744073709551616.0}},
      {build<arrow::UInt32Builder, uint32_t>(arrow::uint32(), {std::nullopt, 4000000000u}),
       {kNaN, 4000000000.0}},
      {build<arrow::UInt8Builder, uint8_t>(arrow::uint8(), {255}), {255.0}},
      {build<arrow::TimestampBuilder, int64_t>(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                               {1700000000000000000, std::nullopt}),
       {1.7e18, kNaN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array->type()->ToString());
    auto converted = as_float64_array(c.array);
    ASSERT_TRUE(converted.ok());
    const auto& doubles = **converted;
    ASSERT_EQ(doubles.length(), static_cast<int64_t>(c.expected.size()));
    for (int64_t row = 0; row < doubles.length(); ++row) {
      if (std::isnan(c.expected[row])) {
        EXPECT_TRUE(doubles.IsNull(row)) << row;
      } else {
        EXPECT_TRUE(doubles.IsValid(row)) << row;
        EXPECT_EQ(doubles.Value(row), c.expected[row]) << row;
      }
    }
  }
}

TEST(FloatInput, SlicedArrayKeepsItsOwnNulls) {
  auto array = build<arrow::Int32Builder, int32_t>(arrow::int32(),
                                                   {1, std::nullopt, 3, 4, std::nullopt, 6});
  auto converted = as_float64_array(array->Slice(1, 4));
  ASSERT_TRUE(converted.ok());
  const auto& doubles = **converted;
  ASSERT_EQ(doubles.length(), 4);
  EXPECT_TRUE(doubles.IsNull(0));
  EXPECT_EQ(doubles.Value(1), 3.0);
  EXPECT_EQ(doubles.Value(2), 4.0);
  EXPECT_TRUE(doubles.IsNull(3));
  EXPECT_EQ(doubles.null_count(), 2);
}

TEST(FloatInput, RefusesOtherTypes) {
  arrow::BooleanBuilder booleans;
  ASSERT_TRUE(booleans.Append(true).ok());
  arrow::StringBuilder texts;
  ASSERT_TRUE(texts.Append("x").ok());
  const struct {
    std::shared_ptr<arrow::Array> array;
    const char* type_text;
  } refused[] = {
      {booleans.Finish().ValueOrDie(), "Boolean"},
      {texts.Finish().ValueOrDie(), "Utf8"},
      {build<arrow::Int16Builder, int16_t>(arrow::int16(), {1}), "Int16"},
      {build<arrow::TimestampBuilder, int64_t>(arrow::timestamp(arrow::TimeUnit::MILLI), {1}),
       "Timestamp(Millisecond, None)"},
  };
  for (const auto& c : refused) {
    auto converted = as_float64_array(c.array);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().display(),
              std::string("expression error: expected numeric array, got ") + c.type_text);
  }
}

TEST(KernelFrame, ReadsNullsAsNaNAndBorrowsPlainFloat64) {
  auto plain = f64_array({1.0, 2.0});
  auto read = read_f64_input(plain);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->data(), static_cast<const arrow::DoubleArray&>(*plain).raw_values());

  auto with_nulls = read_f64_input(f64_array_with_nulls({1.0, std::nullopt, 3.0}));
  ASSERT_TRUE(with_nulls.ok());
  EXPECT_TRUE(series_equal({with_nulls->values().begin(), with_nulls->values().end()},
                           {1.0, kNaN, 3.0}));
}

TEST(KernelFrame, ChecksCountThenInputsInOrderThenLengths) {
  auto good = f64_array({1.0, 2.0});
  auto text = [] {
    arrow::StringBuilder builder;
    EXPECT_TRUE(builder.Append("a").ok());
    return builder.Finish().ValueOrDie();
  }();
  auto booleans = [] {
    arrow::BooleanBuilder builder;
    EXPECT_TRUE(builder.Append(true).ok());
    return builder.Finish().ValueOrDie();
  }();
  struct Case {
    std::vector<std::shared_ptr<arrow::Array>> inputs;
    std::string error;
  } cases[] = {
      {{good, good}, "expression error: true_range expects 3 inputs, got 2"},
      {{good, good, good, good}, "expression error: true_range expects 3 inputs, got 4"},
      {{good, text, booleans}, "expression error: expected numeric array, got Utf8"},
      {{good, good, f64_array({1.0})},
       "expression error: true_range: input arrays must have the same length"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(true_range(c.inputs, c.inputs.size())), c.error);
  }
  // A count that claims more inputs than the list holds is refused, never read past.
  std::vector<std::shared_ptr<arrow::Array>> two = {good, good};
  EXPECT_EQ(error_text(true_range(two, 3)),
            "expression error: true_range expects 3 inputs, got 2");
}

TEST(KernelFrame, OutputHasNoValidityBitmap) {
  auto result = wrap_f64_output(std::vector<double>{1.0, kNaN});
  EXPECT_EQ(result->data()->buffers[0], nullptr);
  EXPECT_EQ(result->null_count(), 0);
  EXPECT_TRUE(series_equal(values_of(result), {1.0, kNaN}));
}

TEST(TrueRange, FirstRowIgnoresCloseAndNaNPreviousCloseBlanksRow) {
  std::vector<std::shared_ptr<arrow::Array>> inputs = {
      f64_array({10, 12, 11, 13, 9}),
      f64_array({8, 10, 9, 12, 8}),
      f64_array({kNaN, 11, kNaN, 12.5, 8.5}),
  };
  // Rows 1 and 3 follow a NaN close; row 0 needs no close.
  EXPECT_TRUE(series_equal(output_values(true_range(inputs, 3)), {2, kNaN, 2, kNaN, 4.5}));
  inputs[2] = f64_array({9, 11, 14, 12.5, 8.5});
  // Row 1: |12 - 9| wins; row 2: high - low; row 3: |12 - 14|; row 4: |8 - 12.5|.
  EXPECT_TRUE(series_equal(output_values(true_range(inputs, 3)), {2, 3, 2, 2, 4.5}));
}

TEST(TrueRange, NullsBehaveAsNaN) {
  std::vector<std::shared_ptr<arrow::Array>> with_nulls = {
      f64_array({10, 12, 11}), f64_array_with_nulls({8, std::nullopt, 9}), f64_array({9, 11, 10})};
  std::vector<std::shared_ptr<arrow::Array>> with_nan = {
      f64_array({10, 12, 11}), f64_array({8, kNaN, 9}), f64_array({9, 11, 10})};
  EXPECT_TRUE(series_equal(output_values(true_range(with_nulls, 3)),
                           output_values(true_range(with_nan, 3))));
}

// high - low = 1 and close = low, so every true range from row 1 is max(1, |h - c[-1]|, ...).
struct Bars {
  std::vector<double> high, low, close;
};

TEST(SimpleAtr, SeedWindowAndLaterNaN) {
  Bars bars{{11, 12, 14, 13, 15, 16}, {10, 11, 12, 12, 13, 15}, {10.5, 11.5, 13, 12.5, 14, 15.5}};
  // tr = [1, 1.5, 2.5, 1, 2.5, 2]
  EXPECT_TRUE(series_equal(simple_atr_series(bars.high, bars.low, bars.close, 3),
                           {kNaN, kNaN, kNaN, (1.5 + 2.5 + 1) / 3, (2.5 + 1 + 2.5) / 3,
                            (1 + 2.5 + 2) / 3}));
  // Over exactly w rows, and with w 0: no value at all.
  std::span<const double> h(bars.high), l(bars.low), c(bars.close);
  EXPECT_TRUE(series_equal(simple_atr_series(h.first(3), l.first(3), c.first(3), 3),
                           {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(series_equal(simple_atr_series(h, l, c, 0), std::vector<double>(6, kNaN)));

  // A NaN inside the seed (tr[2]) blanks every row.
  Bars seed_gap = bars;
  seed_gap.high[2] = kNaN;
  EXPECT_TRUE(series_equal(simple_atr_series(seed_gap.high, seed_gap.low, seed_gap.close, 3),
                           std::vector<double>(6, kNaN)));

  // A NaN after the seed (tr[4]) blanks only its row; later windows skip it, still divide by 3.
  Bars late_gap = bars;
  late_gap.low[4] = kNaN;
  EXPECT_TRUE(series_equal(simple_atr_series(late_gap.high, late_gap.low, late_gap.close, 3),
                           {kNaN, kNaN, kNaN, (1.5 + 2.5 + 1) / 3, kNaN, (1 + 2) / 3.0}));
}

// The mean is taken in blocks of rows: every row must be the row-by-row formula's, bit for bit,
// across the block edges, with NaN, infinite, huge and signed-zero true ranges in the windows
// (the seeds stay clear of NaN, which would blank every row).
TEST(SimpleAtr, BlockedPassEqualsTheRowByRowFormula) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> range(0.0, 2.0);
  for (size_t w : {1, 3, 14, 1000, 1100}) {
    SCOPED_TRACE(w);
    std::vector<double> tr(6000);
    for (double& v : tr) v = range(random);
    // Blocks start at rows w + k * max(1024, w).
    const size_t block = std::max<size_t>(1024, w);
    for (size_t row : {w + block - 1, w + block, w + block + 1, w + 2 * block + 5, tr.size() - 1}) {
      tr[row] = kNaN;
    }
    tr[2500] = kInf;
    tr[2600] = 1e308;
    tr[2601] = 1e308;
    tr[2700] = -0.0;
    tr[2701] = 0.0;
    std::vector<double> expected(tr.size(), kNaN);
    for (size_t i = w; i < tr.size(); ++i) {
      if (std::isnan(tr[i])) continue;
      double sum = 0.0;
      for (size_t k = i + 1 - w; k <= i; ++k) {
        if (!std::isnan(tr[k])) sum += tr[k];
      }
      expected[i] = sum / static_cast<double>(w);
    }
    std::vector<double> out(tr.size());
    simple_atr_of_true_range_into(tr, w, out);
    for (size_t row = 0; row < tr.size(); ++row) {
      if (std::isnan(out[row]) && std::isnan(expected[row])) continue;
      ASSERT_EQ(std::memcmp(&out[row], &expected[row], sizeof(double)), 0)
          << row << ": " << out[row] << ", expected " << expected[row];
    }
  }
}

TEST(Ema, SeedsWithFirstValueAndSkipsNaN) {
  EXPECT_TRUE(series_equal(ema_series(std::vector<double>{1, 2, 3}, 3), {1, 1.5, 2.25}));
  EXPECT_TRUE(series_equal(ema_series(std::vector<double>{kNaN, 4, kNaN, 2}, 3),
                           {kNaN, 4, kNaN, 3}));
  EXPECT_TRUE(series_equal(ema_series(std::vector<double>{1, 2}, 0), {kNaN, kNaN}));
  EXPECT_TRUE(series_equal(ema_series(std::vector<double>{}, 3), {}));
}

TEST(Sma, FullWindowsOnlyAndNaNWindows) {
  std::vector<double> nineteen(19, 1.0);
  EXPECT_TRUE(series_equal(sma_series(nineteen, 20), std::vector<double>(19, kNaN)));
  EXPECT_TRUE(series_equal(rolling_std_series(nineteen, 20), std::vector<double>(19, kNaN)));
  EXPECT_TRUE(series_equal(sma_series(nineteen, 0), std::vector<double>(19, kNaN)));

  const std::vector<double> x = {1, 2, 3, kNaN, 5, 6, 7, 8};
  EXPECT_TRUE(series_equal(sma_series(x, 3), {kNaN, kNaN, 2, kNaN, kNaN, kNaN, 6, 7}));
  const double sd = std::sqrt(2.0 / 3.0);
  EXPECT_TRUE(
      series_equal(rolling_std_series(x, 3), {kNaN, kNaN, sd, kNaN, kNaN, kNaN, sd, sd}, 1e-12));
}

TEST(RollingStd, NegativeRoundedVarianceGivesZero) {
  // For 0.1 over three rows the running sums give a variance just below zero.
  EXPECT_TRUE(series_equal(rolling_std_series(std::vector<double>{0.1, 0.1, 0.1}, 3),
                           {kNaN, kNaN, 0.0}));
}

TEST(RunningSums, InfinityAffectsOnlyItsWindows) {
  const std::vector<double> x = {1, 2, kInf, 4, 5, 6, -kInf, 8, 9, 10};
  EXPECT_TRUE(series_equal(sma_series(x, 2),
                           {kNaN, 1.5, kInf, kInf, 4.5, 5.5, -kInf, -kInf, 8.5, 9.5}));
  EXPECT_TRUE(series_equal(sma_series(std::vector<double>{kInf, -kInf, 1, 3}, 2),
                           {kNaN, kNaN, -kInf, 2}));
  // Windows with an infinity have no finite variance and give 0 by the rounding rule; the others
  // are exact again once it has left.
  EXPECT_TRUE(series_equal(rolling_std_series(x, 2),
                           {kNaN, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0.5}));
  // A finite value whose square overflows spoils only its own windows as well.
  EXPECT_TRUE(
      series_equal(rolling_std_series(std::vector<double>{1.5e154, 1e150, 2e150, 3e150}, 2),
                   {kNaN, kInf, 5e149, 5e149}, 1e-9));
}

TEST(RunningSums, OverflowOfFiniteValuesAffectsOnlyItsWindows) {
  // Two finite values whose sum (or sum of squares) overflows: the windows holding both are
  // infinite, and the sums recover once one of them has left.
  const double big = std::numeric_limits<double>::max();
  EXPECT_TRUE(series_equal(sma_series(std::vector<double>{big, big, 0, 0, 1, 2}, 2),
                           {kNaN, kInf, big / 2, 0, 0.5, 1.5}));
  EXPECT_TRUE(series_equal(sma_series(std::vector<double>{-big, -big, 0, 0, 1, 2}, 2),
                           {kNaN, -kInf, -big / 2, 0, 0.5, 1.5}));
  const double root = 1.2e154;  // its square is finite, twice its square is not
  EXPECT_TRUE(series_equal(rolling_std_series(std::vector<double>{root, root, 0, 0, 1, 2}, 2),
                           {kNaN, kInf, root / 2, 0, 0.5, 0.5}, 1e-12));
}

// The same deep inside a long series, where rows are taken in long unchecked runs: the
// overflowing pair must still be found and the sums recover after it.
TEST(RunningSums, OverflowInsideALongSeriesRecovers) {
  const double big = std::numeric_limits<double>::max();
  for (const double huge : {big, 1.2e154}) {
    SCOPED_TRACE(huge);
    // Zeros around the pair keep the running sums exact once it has left.
    std::vector<double> x(10000, 1.0);
    std::fill(x.begin() + 5900, x.begin() + 6100, 0.0);
    x[6000] = huge;
    x[6001] = huge;
    const std::vector<double> mean = sma_series(x, 2);
    const std::vector<double> deviation = rolling_std_series(x, 2);
    EXPECT_EQ(huge == big ? mean[6001] : deviation[6001], kInf);
    for (size_t row = 6003; row < x.size(); ++row) {
      ASSERT_EQ(mean[row], row < 6100 ? 0.0 : row == 6100 ? 0.5 : 1.0) << row;
      ASSERT_EQ(deviation[row], row == 6100 ? 0.5 : 0.0) << row;
    }
  }
}

TEST(Wma, WeightsAndWindows) {
  EXPECT_TRUE(series_equal(wma_series(std::vector<double>{1, 2, 3, 4}, 3),
                           {kNaN, kNaN, 14.0 / 6.0, 20.0 / 6.0}));
  EXPECT_TRUE(series_equal(wma_series(std::vector<double>{1, 2, 3}, 4), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(series_equal(wma_series(std::vector<double>{1, 2, 3}, 0), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(series_equal(wma_series(std::vector<double>{1, 2, kNaN, 4, 5, 6}, 2),
                           {kNaN, 5.0 / 3, kNaN, kNaN, 14.0 / 3, 17.0 / 3}));
}

// The lane-blocked window loops must give exactly what one plain loop per row gives.
TEST(WindowSums, BlockedLanesEqualPlainLoops) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(1000);
  for (double& v : x) v = 100.0 + normal(random);
  for (size_t w : {1, 2, 14, 17, 200}) {
    SCOPED_TRACE(w);
    std::vector<double> sums(x.size(), kNaN);
    fresh_window_sums(x, w, w - 1, sums);
    std::vector<double> weighted = wma_series(x, w);
    const double denominator = static_cast<double>(w * (w + 1)) * 0.5;
    for (size_t row = w - 1; row < x.size(); ++row) {
      double plain = 0.0;
      double plain_weighted = 0.0;
      for (size_t k = 0; k < w; ++k) {
        plain += x[row + 1 - w + k];
        plain_weighted += x[row + 1 - w + k] * static_cast<double>(k + 1);
      }
      ASSERT_EQ(sums[row], plain) << row;
      ASSERT_EQ(weighted[row], plain_weighted / denominator) << row;
    }
  }
}

// The weighted mean is taken in blocks of 1024 rows: rows next to the block edges, and those
// whose window holds a NaN or an infinity, must be the plain loop's bit for bit.
TEST(Wma, BlockedPassEqualsThePlainLoop) {
  std::mt19937_64 random(9);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (size_t w : {1, 14, 1500}) {
    SCOPED_TRACE(w);
    std::vector<double> x(5000);
    for (double& v : x) v = 100.0 + normal(random);
    x[w - 1 + 1024] = kNaN;
    x[w - 1 + 2048 + 1] = kInf;
    x[4000] = -0.0;
    const std::vector<double> weighted = wma_series(x, w);
    const double denominator = static_cast<double>(w * (w + 1)) * 0.5;
    for (size_t row = w - 1; row < x.size(); ++row) {
      double plain = 0.0;
      for (size_t k = 0; k < w; ++k) plain += x[row + 1 - w + k] * static_cast<double>(k + 1);
      plain /= denominator;
      if (std::isnan(plain) && std::isnan(weighted[row])) continue;
      ASSERT_EQ(std::memcmp(&weighted[row], &plain, sizeof plain), 0) << row;
    }
  }
}

// Runs are cut at the first value past the limit (NaN included) wherever it falls against the
// blocks the values are tested in, and every row before it is taken once, in order.
TEST(BoundedRuns, StopAtTheFirstValuePastTheLimit) {
  struct Case {
    size_t length;
    size_t from;
    size_t count;
    size_t bad_row;  // past the end for none
    double bad_value;
  };
  const Case cases[] = {
      {0, 0, 10, 99, kNaN},       {1, 0, 1, 0, kNaN},          {63, 0, 63, 99, kNaN},
      {64, 0, 64, 63, 2e300},     {65, 0, 65, 64, kNaN},       {127, 0, 127, 99, kNaN},
      {128, 0, 128, 64, -kInf},   {200, 3, 500, 67, kNaN},     {200, 3, 500, 131, 1e301},
      {300, 5, 150, 260, kNaN},   {1000, 0, 1000, 999, kNaN},  {1000, 10, 1000, 128, kNaN},
      {1000, 1, 999, 1000, kNaN}, {1000, 0, 1000, 0, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " from " << c.from << " bad " << c.bad_row);
    std::vector<double> x(c.length, 1.0);
    if (c.bad_row < c.length) x[c.bad_row] = c.bad_value;
    std::vector<size_t> taken;
    const size_t stop = take_bounded_run(x, c.from, c.count, 1e300,
                                         [&](size_t row) { taken.push_back(row); });
    size_t expected = std::min(c.from + c.count, c.length);
    if (c.bad_row >= c.from && c.bad_row < expected) expected = c.bad_row;
    EXPECT_EQ(stop, expected);
    ASSERT_EQ(taken.size(), expected - c.from);
    for (size_t k = 0; k < taken.size(); ++k) ASSERT_EQ(taken[k], c.from + k);
  }
}

TEST(TypicalPrice, AddsInOrder) {
  EXPECT_TRUE(series_equal(typical_price_series(std::vector<double>{0.1, kNaN},
                                                std::vector<double>{0.2, 1},
                                                std::vector<double>{0.3, 1}),
                           {((0.1 + 0.2) + 0.3) / 3.0, kNaN}));
}

}  // namespace
}  // namespace kx_expr::indicators
