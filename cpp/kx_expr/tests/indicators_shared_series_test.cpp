// Kernels that share intermediate series within one evaluation give, bit for bit, what they give
// alone, whichever of them runs first.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "indicators_test_support.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/volatility.h"
#include "kx_expr/series/ewm.h"

namespace kx_expr::indicators {
namespace {

using testing::f64_array;
using testing::kInf;
using testing::kNaN;
using Array = std::shared_ptr<arrow::Array>;
using K = ExprKind;

// Same length, same null rows and the same bits in every value (NaN payloads included).
::testing::AssertionResult same_bits(const Array& actual, const Array& expected) {
  // The casts are unchecked: both arguments must be non-null double arrays.
  const auto& a = static_cast<const arrow::DoubleArray&>(*actual);
  const auto& b = static_cast<const arrow::DoubleArray&>(*expected);
  // The loop below indexes both arrays by the length of the first, so unequal lengths have to end
  // the comparison here.
  if (a.length() != b.length()) return ::testing::AssertionFailure() << "lengths differ";
  for (int64_t row = 0; row < a.length(); ++row) {
    if (a.IsNull(row) != b.IsNull(row)) {
      return ::testing::AssertionFailure() << "null differs at row " << row;
    }
    const double x = a.Value(row);
    const double y = b.Value(row);
    // Comparing bytes accepts two NaNs with the same payload, which == would reject, and tells 0.0
    // from -0.0, which == would not. The value stored under a null is ignored.
    if (!a.IsNull(row) && std::memcmp(&x, &y, sizeof x) != 0) {
      return ::testing::AssertionFailure() << "row " << row << ": " << x << " vs " << y;
    }
  }
  return ::testing::AssertionSuccess();
}

// A random walk of 3000 bars with a NaN gap, an infinite close and a stretch of huge values,
// so that every path of the exponential means (plain runs, NaN rows, a NaN state) is taken.
struct Bars {
  Array high, low, close;
  ArrayList hlc() const { return {high, low, close}; }
};

// `gaps` puts the NaN, infinite and huge closes in; without them every mean stays finite.
Bars bars(bool gaps = true) {
  // The fixed seed makes repeated calls give the same walk. The gaps consume no random draws, so
  // the versions with and without gaps differ only in the closes that are overwritten.
  std::mt19937_64 random(11);
  std::normal_distribution<double> step(0.0, 0.01);
  std::uniform_real_distribution<double> spread(0.0, 0.01);
  std::vector<double> high, low, close;
  double price = 50.0;
  for (int row = 0; row < 3000; ++row) {
    price *= std::exp(step(random));
    // The overrides below change this copy and leave the price alone, so the walk goes on
    // undisturbed after each gap. High and low are built from the price and stay finite.
    double c = price;
    if (gaps && row >= 700 && row < 705) c = kNaN;
    if (gaps && row == 1500) c = kInf;
    // A mean that has become infinite meets the opposite infinity here, and their sum is NaN; this
    // is how the NaN state arises.
    if (gaps && row == 1501) c = -kInf;
    // Near a price of 50 this is about 5e306, still below the double limit of roughly 1.8e308, so
    // the closes are huge but finite.
    if (gaps && row >= 2000 && row < 2010) c = price * 1e305;
    close.push_back(c);
    high.push_back(price * (1.0 + spread(random)));
    low.push_back(price * (1.0 - spread(random)));
  }
  return {f64_array(high), f64_array(low), f64_array(close)};
}

// Any NaN operand yields the one constant kNaN, so the expected bits do not depend on which
// operand's payload a subtraction would pass on. The second vector must be at least as long as the
// first.
Array guarded_difference(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    out[i] = std::isnan(a[i]) || std::isnan(b[i]) ? kNaN : a[i] - b[i];
  }
  return f64_array(out);
}

TEST(SharedSeries, MacdLinesEqualTheirDefinitionInEveryOrder) {
  for (bool gaps : {true, false}) {
    SCOPED_TRACE(gaps ? "with gaps" : "plain");
    const Bars data = bars(gaps);
    const ArrayList close = {data.close};
    // The definition: two exponential means, their difference, its mean, the difference again.
    const std::vector<double> x = testing::values_of(data.close);
    // The expected lines are built from ema_series directly, without the macd kernels, so an error
    // common to those kernels cannot hide in the comparison.
    const std::vector<double> fast = ema_series(x, 12);
    const std::vector<double> slow = ema_series(x, 26);
    const Array line = guarded_difference(fast, slow);
    const std::vector<double> line_values = testing::values_of(line);
    const std::vector<double> signal_values = ema_series(line_values, 9);
    const Array signal = f64_array(signal_values);
    const Array hist = guarded_difference(line_values, signal_values);

    using Run = std::function<ArrayResult(SharedSeries*)>;
    // Each entry holds a kernel and its expected array. The kernel takes the store as an argument,
    // so the same entry serves for running alone, with a null store, and for every shared order.
    const std::map<std::string, std::pair<Run, Array>> kernels = {
        {"line", {[&](SharedSeries* s) { return eval_macd_shared(close, 1, 12, 26, s); }, line}},
        {"signal",
         {[&](SharedSeries* s) { return eval_macd_signal_shared(close, 1, 12, 26, 9, s); },
          signal}},
        {"hist",
         {[&](SharedSeries* s) { return eval_macd_hist_shared(close, 1, 12, 26, 9, s); }, hist}},
    };
    // Each of the three kernels comes first in at least one order, so each has to cope with an
    // empty store as well as with what the others left.
    const std::vector<std::vector<std::string>> orders = {{"line", "signal", "hist"},
                                                          {"signal", "line", "hist"},
                                                          {"hist", "signal", "line"},
                                                          {"line", "hist", "signal"}};
    for (const auto& [name, kernel] : kernels) {
      SCOPED_TRACE(name + " alone");
      auto alone = kernel.first(nullptr);
      ASSERT_TRUE(alone.ok());
      EXPECT_TRUE(same_bits(*alone, kernel.second));
    }
    for (const auto& order : orders) {
      // A new store for each order; one carried over would already hold the series, and the order
      // would no longer matter.
      SharedSeries shared;
      for (const std::string& name : order) {
        SCOPED_TRACE(order[0] + " first, then " + name);
        auto result = kernels.at(name).first(&shared);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(same_bits(*result, kernels.at(name).second));
      }
    }
    // A store told of the signal line computes all three with the line.
    SharedSeries announced;
    // The announcement comes before any kernel runs and names the same periods the kernels use.
    announced.announce_macd_signal(12, 26, 9);
    for (const std::string name : {"line", "hist", "signal"}) {
      SCOPED_TRACE("announced, then " + name);
      auto result = kernels.at(name).first(&announced);
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(same_bits(*result, kernels.at(name).second));
    }
  }
}

TEST(SharedSeries, LaterKernelsReadTheSeriesTheFirstOneKept) {
  const Bars data = bars();
  const ArrayList close = {data.close};
  SharedSeries shared;
  // The signal has to run first: the checks below are about what this call leaves for the other
  // two.
  auto signal = eval_macd_signal_shared(close, 1, 12, 26, 9, &shared);
  auto hist = eval_macd_hist_shared(close, 1, 12, 26, 9, &shared);
  auto line = eval_macd_shared(close, 1, 12, 26, &shared);
  ASSERT_TRUE(signal.ok() && hist.ok() && line.ok());
  // One pass left all three lines: the later kernels hand over the kept arrays themselves.
  const auto key = [&](SharedSeries::Kind kind, uint64_t third) {
    return SharedSeries::Key{kind, {12, 26, third}, {data.close.get(), nullptr, nullptr}};
  };
  // Comparing pointers and not values is what proves reuse, since a recomputed array would hold
  // the same numbers at another address.
  EXPECT_EQ(hist->get(), shared.find(key(SharedSeries::Kind::MacdHist, 9)).array.get());
  EXPECT_EQ(line->get(), shared.find(key(SharedSeries::Kind::MacdLine, 0)).array.get());
  // Another signal period is another series.
  auto other = eval_macd_signal_shared(close, 1, 12, 26, 5, &shared);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->get(), signal->get());
  // The store already holds a signal for period 9, so this also checks that the period 5 result
  // was not taken from it.
  EXPECT_TRUE(same_bits(*other, *eval_macd_signal(close, 1, 12, 26, 5)));
}

// A graph whose nodes share exponential means, true ranges and average true ranges: every
// output equals its kernel run alone.
TEST(SharedSeries, AnEvaluatedGraphEqualsEachKernelAlone) {
  for (bool gaps : {true, false}) {
    const Bars data = bars(gaps);
    const Array close_with_nulls = [&] {
      std::vector<std::optional<double>> values;
      for (double v : testing::values_of(data.close)) values.push_back(v);
      // This blanks 30 rows, 100, 197 and so on up to 2913. None of them falls on the NaN,
      // infinite or huge closes, so both kinds of gap are present in the same column.
      for (size_t row = 100; row < 3000; row += 97) values[row] = std::nullopt;
      return testing::f64_array_with_nulls(values);
    }();
    for (const Array& close : {data.close, close_with_nulls}) {
      const ArrayList c = {close};
      const ArrayList hlc = {data.high, data.low, close};
      using Alone = std::function<ArrayResult()>;
      // These column names must match the keys of the input columns passed to the evaluator below.
      const Expr h = Expr::column("high");
      const Expr l = Expr::column("low");
      const Expr x = Expr::column("close");
      // Each entry states the same settings twice, in the graph node and in the direct call, and
      // they must agree. Many nodes use period 10 and several use 12 so that intermediate series
      // can be shared, while the band multipliers 1.5, 2.0 and 3.0 differ, so a finished band must
      // not be passed from one node to another.
      const std::map<std::string, std::pair<Expr, Alone>> nodes = {
          {"ewm12",
           {Expr::make(K::EwmMean, {x}, {}, {12.0}), [&] { return eval_ewm_mean(c, 12.0); }}},
          {"ewm10",
           {Expr::make(K::EwmMean, {x}, {}, {10.0}), [&] { return eval_ewm_mean(c, 10.0); }}},
          {"dema", {Expr::make(K::Dema, {x}, {10}), [&] { return eval_dema(c, 1, 10); }}},
          {"tema", {Expr::make(K::Tema, {x}, {10}), [&] { return eval_tema(c, 1, 10); }}},
          {"macd", {Expr::make(K::Macd, {x}, {12, 26}), [&] { return eval_macd(c, 1, 12, 26); }}},
          {"signal",
           {Expr::make(K::MacdSignal, {x}, {12, 26, 9}),
            [&] { return eval_macd_signal(c, 1, 12, 26, 9); }}},
          {"hist",
           {Expr::make(K::MacdHist, {x}, {12, 26, 9}),
            [&] { return eval_macd_hist(c, 1, 12, 26, 9); }}},
          {"true_range", {Expr::make(K::TrueRange, {h, l, x}), [&] { return true_range(hlc, 3); }}},
          {"adx", {Expr::make(K::Adx, {h, l, x}, {10}), [&] { return adx(hlc, 3, 10); }}},
          {"natr", {Expr::make(K::Natr, {h, l, x}, {10}), [&] { return natr(hlc, 3, 10); }}},
          {"keltner_upper",
           {Expr::make(K::KeltnerUpper, {h, l, x}, {10}, {1.5}),
            [&] { return keltner_upper(hlc, 3, 10, 1.5); }}},
          {"keltner_lower",
           {Expr::make(K::KeltnerLower, {h, l, x}, {10}, {2.0}),
            [&] { return keltner_lower(hlc, 3, 10, 2.0); }}},
          {"supertrend",
           {Expr::make(K::SuperTrend, {h, l, x}, {10}, {3.0}),
            [&] { return supertrend(hlc, 3, 10, 3.0); }}},
      };
      std::map<std::string, Expr> exprs;
      for (const auto& [name, node] : nodes) exprs.emplace(name, node.first);
      // All the nodes are compiled together and evaluated in one call, which puts them in the same
      // evaluation; compiling them one by one would leave nothing to share.
      auto compiled = compile_named_exprs(exprs);
      ASSERT_TRUE(compiled.ok()) << compiled.error().display();
      const InputColumns columns = {{"high", data.high}, {"low", data.low}, {"close", close}};
      auto outputs = ExprEvaluator().evaluate(*compiled, columns, {});
      ASSERT_TRUE(outputs.ok()) << outputs.error().display();
      for (const auto& [name, node] : nodes) {
        // The pointer comparison tells which of the two close columns is in use, so a failure
        // names the node, the nulls and the gaps.
        SCOPED_TRACE(name + (close == data.close ? "" : " with nulls") + (gaps ? ", gaps" : ""));
        // The direct call runs outside the graph on the same input arrays, so a difference in bits
        // points to the evaluation and not to the data.
        auto alone = node.second();
        ASSERT_TRUE(alone.ok());
        EXPECT_TRUE(same_bits(outputs->at(name), *alone));
      }
    }
  }
}

}  // namespace
}  // namespace kx_expr::indicators
