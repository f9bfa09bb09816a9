// Checks that every band, moving-average and volume kernel shares: its input count, the order of
// its checks, nulls read as NaN, empty inputs, zero and oversized periods.
#include <gtest/gtest.h>

#include <functional>

#include "indicators_test_support.h"
#include "kx_common/numbers.h"
#include "kx_expr/float_input.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/volatility.h"
#include "kx_expr/indicators/volume.h"

namespace kx_expr::indicators {
namespace {

using namespace testing;

// One row of the table that the tests loop over. The rows are filled by position, so the order of
// the fields matters, and the two flags come last so that most rows can leave them at their
// defaults.
struct Kernel {
  // Compared letter for letter with the name the kernel puts in its own messages, and used by the
  // zero-period test to pick the expected outcome.
  const char* name;
  // Number of input arrays the kernel requires; the tests also pass it as the count argument.
  size_t arity;
  // Runs the kernel with `period` as its count setting (fast, slow and signal derived from it).
  std::function<ArrayResult(InputArrays, size_t, uint64_t)> run;
  // False for kernels whose run ignores the period; the tests that vary the period skip them.
  bool has_period = true;
  // Whether a period beyond the data leaves every row NaN (the exponential means do not).
  bool windowed = true;
};

// Adding a row here enrols a kernel in every test below that its arity and flags admit. The table
// is built on the first call and handed out by reference afterwards.
const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> all = {
      {"true_range", 3, [](InputArrays in, size_t k, uint64_t) { return true_range(in, k); },
       false},
      {"natr", 3, natr},
      {"bollinger_upper", 1,
       [](InputArrays in, size_t k, uint64_t p) { return bollinger_upper(in, k, p, 2.0); }},
      {"bollinger_lower", 1,
       [](InputArrays in, size_t k, uint64_t p) { return bollinger_lower(in, k, p, 2.0); }},
      {"bollinger_width", 1,
       [](InputArrays in, size_t k, uint64_t p) { return bollinger_width(in, k, p, 2.0); }},
      {"keltner_upper", 3,
       [](InputArrays in, size_t k, uint64_t p) { return keltner_upper(in, k, p, 1.5); }},
      {"keltner_lower", 3,
       [](InputArrays in, size_t k, uint64_t p) { return keltner_lower(in, k, p, 1.5); }},
      {"supertrend", 3,
       [](InputArrays in, size_t k, uint64_t p) { return supertrend(in, k, p, 3.0); }},
      {"parabolic_sar", 2,
       [](InputArrays in, size_t k, uint64_t) { return parabolic_sar(in, k, 0.02, 0.2); }, false},
      {"adx", 3, adx},
      {"dema", 1, eval_dema, true, false},
      {"tema", 1, eval_tema, true, false},
      {"wma", 1, eval_wma},
      {"hma", 1, eval_hma},
      {"kama", 1, eval_kama},
      {"roc", 1, eval_roc},
      {"macd", 1,
       [](InputArrays in, size_t k, uint64_t p) {
         // The slow period is twice the fast one, so 5 gives 5 and 10. Doubling a period of 2^63
         // or more does not fit in 64 bits, and the fallback then uses the fast period for both
         // instead of a wrapped value.
         return eval_macd(in, k, p, kx_common::checked_mul(p, uint64_t{2}).value_or(p));
       },
       true, false},
      {"macd_signal", 1,
       [](InputArrays in, size_t k, uint64_t p) { return eval_macd_signal(in, k, p, p, p); },
       true, false},
      {"macd_hist", 1,
       [](InputArrays in, size_t k, uint64_t p) { return eval_macd_hist(in, k, p, p, p); }, true,
       false},
      {"obv", 2, [](InputArrays in, size_t k, uint64_t) { return eval_obv(in, k); }, false},
      {"vwap", 4, [](InputArrays in, size_t k, uint64_t) { return eval_vwap(in, k); }, false},
      {"ad_line", 4, [](InputArrays in, size_t k, uint64_t) { return eval_ad_line(in, k); },
       false},
      {"mfi", 4, eval_mfi},
  };
  return all;
}

// Rising bars with a little noise, so every kernel has values to give.
ArrayList bars(size_t arity, size_t rows) {
  // Each row depends on its index alone, so a shorter table is a prefix of a longer one. The
  // length test relies on this to get a last input that differs in length and nothing else.
  std::vector<double> high, low, close, volume;
  for (size_t i = 0; i < rows; ++i) {
    // Every third row drops back: the bases start 97.5, 101.5, 102.5, 100.5, so the series has
    // falls as well as rises.
    const double base = 100.0 + static_cast<double>(i) + ((i % 3 == 0) ? -2.5 : 0.5);
    high.push_back(base + 1.0);
    low.push_back(base - 1.0);
    // The offset of 0.25 is smaller than the 1.0 used for high and low, which keeps the close
    // inside its bar.
    close.push_back(base + ((i % 2 == 0) ? 0.25 : -0.25));
    // Volume cycles through 1000 to 1006 and is never zero, so sums of volume can serve as
    // divisors.
    volume.push_back(1000.0 + static_cast<double>(i % 7));
  }
  switch (arity) {
    case 1:
      return {f64_array(close)};
    case 2:
      // Parabolic SAR reads high and low; on-balance volume close and volume.
      return {f64_array(high), f64_array(volume)};
    case 3:
      return {f64_array(high), f64_array(low), f64_array(close)};
    default:
      return {f64_array(high), f64_array(low), f64_array(close), f64_array(volume)};
  }
}

std::shared_ptr<arrow::Array> text_column(size_t rows) {
  arrow::StringBuilder builder;
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns an array.
  for (size_t i = 0; i < rows; ++i) EXPECT_TRUE(builder.Append("x").ok());
  return builder.Finish().ValueOrDie();
}

TEST(IndicatorKernels, RefuseWrongInputCountBeforeReadingAnything) {
  for (const Kernel& kernel : kernels()) {
    SCOPED_TRACE(kernel.name);
    // The inputs are text: had they been read, the conversion error would come first.
    for (size_t count : {kernel.arity - 1, kernel.arity + 1}) {
      // An arity of 1 gives a count of 0 and an empty list, so the kernel must check the count
      // before it touches its first input.
      ArrayList inputs(count, text_column(3));
      // Period 0 is passed on purpose. The hma and kama kernels refuse it with messages of their
      // own, so getting the count message here shows that the count is checked before the period.
      EXPECT_EQ(error_text(kernel.run(inputs, count, 0)),
                "expression error: " + std::string(kernel.name) + " expects " +
                    std::to_string(kernel.arity) + " inputs, got " + std::to_string(count));
    }
  }
}

// The conversion's own refusal, whatever its rendering of the type.
std::string conversion_error(const std::shared_ptr<arrow::Array>& array) {
  auto converted = as_float64_array(array);
  // The marker matches no kernel message, so a column that unexpectedly converts makes the
  // comparison fail instead of reading an error that is not there.
  return converted.ok() ? "<converted>" : converted.error().display();
}

TEST(IndicatorKernels, ReportTheFirstInputThatIsNotNumericUnchanged) {
  arrow::BooleanBuilder flags;
  ASSERT_TRUE(flags.AppendValues(std::vector<bool>{true, false, true}).ok());
  const auto boolean_column = flags.Finish().ValueOrDie();
  const auto text = text_column(3);
  for (const Kernel& kernel : kernels()) {
    SCOPED_TRACE(kernel.name);
    ArrayList inputs = bars(kernel.arity, 3);
    // Only the last input is bad at this point, so the kernel has to get through all the earlier
    // ones and still report this one.
    inputs.back() = boolean_column;
    EXPECT_EQ(error_text(kernel.run(inputs, kernel.arity, 3)), conversion_error(boolean_column));
    if (kernel.arity > 1) {
      // Both ends are now bad in different ways. Expecting the text error shows that inputs are
      // converted from first to last and that the first failure ends the work.
      inputs.front() = text;
      EXPECT_EQ(error_text(kernel.run(inputs, kernel.arity, 3)), conversion_error(text));
    }
  }
}

TEST(IndicatorKernels, RefuseInputsOfDifferentLengths) {
  for (const Kernel& kernel : kernels()) {
    if (kernel.arity == 1) continue;
    SCOPED_TRACE(kernel.name);
    ArrayList inputs = bars(kernel.arity, 5);
    // The last input has 4 rows against 5 in the others, so a kernel that compared only its
    // leading inputs would miss the mismatch.
    inputs.back() = bars(kernel.arity, 4).back();
    EXPECT_EQ(error_text(kernel.run(inputs, kernel.arity, 3)),
              "expression error: " + std::string(kernel.name) +
                  ": input arrays must have the same length");
  }
}

TEST(IndicatorKernels, EmptyInputGivesEmptyOutput) {
  for (const Kernel& kernel : kernels()) {
    SCOPED_TRACE(kernel.name);
    // The count is still the full arity: the arrays are present but hold no rows, which must
    // succeed and not be taken for missing inputs.
    EXPECT_TRUE(series_equal(output_values(kernel.run(bars(kernel.arity, 0), kernel.arity, 3)),
                             {}));
  }
}

TEST(IndicatorKernels, ZeroPeriodGivesNaNOrItsRefusal) {
  for (const Kernel& kernel : kernels()) {
    if (!kernel.has_period) continue;
    SCOPED_TRACE(kernel.name);
    auto result = kernel.run(bars(kernel.arity, 40), kernel.arity, 0);
    const std::string name = kernel.name;
    if (name == "hma") {
      EXPECT_EQ(error_text(result), "expression error: hma window must be >= 2");
      // Period 1 is refused as well, which places the lower limit at exactly 2.
      EXPECT_EQ(error_text(kernel.run(bars(1, 40), 1, 1)),
                "expression error: hma window must be >= 2");
    } else if (name == "kama") {
      EXPECT_EQ(error_text(result), "expression error: kama period must be > 0");
    } else if (name == "roc") {
      // Period 0 compares every row with itself.
      EXPECT_TRUE(series_equal(output_values(result), std::vector<double>(40, 0.0)));
    } else {
      EXPECT_TRUE(series_equal(output_values(result), std::vector<double>(40, kNaN)));
    }
  }
}

TEST(IndicatorKernels, PeriodsBeyondTheDataGiveNaNWithoutOverflow) {
  for (const Kernel& kernel : kernels()) {
    if (!kernel.has_period || !kernel.windowed) continue;
    SCOPED_TRACE(kernel.name);
    // 41 is the first period longer than the 40 rows. 2^63 does not fit a signed 64-bit integer
    // and wraps to 0 when doubled, and the largest value wraps to 0 when 1 is added, so careless
    // window arithmetic would show up as a wrong row.
    for (uint64_t period : {uint64_t{41}, uint64_t{1} << 63, UINT64_MAX}) {
      SCOPED_TRACE(period);
      EXPECT_TRUE(series_equal(output_values(kernel.run(bars(kernel.arity, 40), kernel.arity,
                                                        period)),
                               std::vector<double>(40, kNaN)));
    }
  }
}

TEST(IndicatorKernels, ExponentialMeansHaveValuesForAnyPeriod) {
  for (const Kernel& kernel : kernels()) {
    if (!kernel.has_period || kernel.windowed) continue;
    SCOPED_TRACE(kernel.name);
    // The literal 1 serves as arity because each kernel that passes the filter above takes a
    // single input. Period 1000 is far beyond the 10 rows, and macd gets 2000 as its slow period.
    const auto values = output_values(kernel.run(bars(1, 10), 1, 1000));
    ASSERT_EQ(values.size(), 10u);
    for (double value : values) EXPECT_FALSE(std::isnan(value));
  }
}

TEST(IndicatorKernels, NullsBehaveAsNaN) {
  for (const Kernel& kernel : kernels()) {
    SCOPED_TRACE(kernel.name);
    ArrayList with_nan = bars(kernel.arity, 60);
    // This copies the list of pointers, not the arrays. The loop below replaces the slots of both
    // lists with new arrays, so neither version alters the other.
    ArrayList with_nulls = with_nan;
    // Blank rows 20 and 41..42 of every input.
    for (size_t k = 0; k < with_nan.size(); ++k) {
      std::vector<double> values = values_of(with_nan[k]);
      std::vector<std::optional<double>> cells(values.begin(), values.end());
      // One lone gap and one gap of two rows; the 17 rows after the last gap also show how each
      // kernel carries on with period 5.
      for (size_t row : {20, 41, 42}) {
        values[row] = kNaN;
        cells[row] = std::nullopt;
      }
      with_nan[k] = f64_array(values);
      with_nulls[k] = f64_array_with_nulls(cells);
    }
    const auto expected = output_values(kernel.run(with_nan, kernel.arity, 5));
    // Without a fixed size, two empty outputs would compare equal and the test would pass with
    // nothing checked.
    ASSERT_EQ(expected.size(), 60u);
    EXPECT_TRUE(series_equal(output_values(kernel.run(with_nulls, kernel.arity, 5)), expected));
  }
}

}  // namespace
}  // namespace kx_expr::indicators
