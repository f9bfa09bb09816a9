// Cross-checks of the band, moving-average and volume kernels against ta-lib and pandas values
// (tests/reference/make_indicator_fixtures.py).
#include <gtest/gtest.h>

#include <functional>

#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/volatility.h"
#include "kx_expr/indicators/volume.h"
#include "kx_expr/tests/fixture_table.h"
#include "kx_expr/tests/indicators_test_support.h"

namespace kx_expr::indicators {
namespace {

using kx_expr::testing::FixtureTable;
using kx_expr::testing::matches_reference;
using indicators::testing::f64_array;
using indicators::testing::output_values;

// The input table is loaded on first use and kept for the whole run, so the calls to columns share
// one read of the file.
const FixtureTable& bars() {
  static const FixtureTable table("indicator_inputs.csv");
  return table;
}

// The kernels take their inputs by position, so the names must be given in the order the kernel
// expects, such as high, low, close, volume.
ArrayList columns(std::initializer_list<const char*> names) {
  ArrayList list;
  for (const char* name : names) list.push_back(f64_array(bars().column(name)));
  return list;
}

// Pairs a reference column with the call that should reproduce it. The call is stored, not run, so
// that it executes inside the loop under its own trace label.
struct ReferenceCase {
  // Must equal the header in the reference table exactly, including the settings and the input
  // name in brackets.
  const char* column;
  std::function<ArrayResult()> run;
};

TEST(IndicatorReference, MatchesTaLibAndPandas) {
  const FixtureTable reference("indicator_reference.csv");
  const ArrayList hlc = columns({"high", "low", "close"});
  const ArrayList hlcv = columns({"high", "low", "close", "volume"});
  const ArrayList close = columns({"close"});
  const ArrayList gappy = columns({"gappy"});
  // The settings appear twice in each row, once in the column name and once in the call:
  // macd_signal_12_26_9(close) goes with 12, 26, 9. Change them together, along with the reference
  // table. The lambdas hold the input lists by reference, so those lists must be declared before
  // this array and stay in scope until the loop ends.
  const ReferenceCase cases[] = {
      {"true_range", [&] { return true_range(hlc, 3); }},
      {"natr_14", [&] { return natr(hlc, 3, 14); }},
      {"keltner_upper_14_1.5", [&] { return keltner_upper(hlc, 3, 14, 1.5); }},
      {"keltner_lower_14_1.5", [&] { return keltner_lower(hlc, 3, 14, 1.5); }},
      {"bollinger_upper_20_2.0(close)", [&] { return bollinger_upper(close, 1, 20, 2.0); }},
      {"bollinger_lower_20_2.0(close)", [&] { return bollinger_lower(close, 1, 20, 2.0); }},
      {"bollinger_width_20_2.0(close)", [&] { return bollinger_width(close, 1, 20, 2.0); }},
      {"bollinger_upper_20_2.0(gappy)", [&] { return bollinger_upper(gappy, 1, 20, 2.0); }},
      {"bollinger_width_20_2.0(gappy)", [&] { return bollinger_width(gappy, 1, 20, 2.0); }},
      {"wma_5(close)", [&] { return eval_wma(close, 1, 5); }},
      {"wma_14(close)", [&] { return eval_wma(close, 1, 14); }},
      {"wma_5(gappy)", [&] { return eval_wma(gappy, 1, 5); }},
      {"hma_9(close)", [&] { return eval_hma(close, 1, 9); }},
      {"hma_16(close)", [&] { return eval_hma(close, 1, 16); }},
      {"dema_10(close)", [&] { return eval_dema(close, 1, 10); }},
      {"tema_10(close)", [&] { return eval_tema(close, 1, 10); }},
      {"macd_12_26(close)", [&] { return eval_macd(close, 1, 12, 26); }},
      {"macd_signal_12_26_9(close)", [&] { return eval_macd_signal(close, 1, 12, 26, 9); }},
      {"macd_hist_12_26_9(close)", [&] { return eval_macd_hist(close, 1, 12, 26, 9); }},
      {"dema_10(gappy)", [&] { return eval_dema(gappy, 1, 10); }},
      {"tema_10(gappy)", [&] { return eval_tema(gappy, 1, 10); }},
      {"macd_12_26(gappy)", [&] { return eval_macd(gappy, 1, 12, 26); }},
      {"macd_hist_12_26_9(gappy)", [&] { return eval_macd_hist(gappy, 1, 12, 26, 9); }},
      {"roc_10(close)", [&] { return eval_roc(close, 1, 10); }},
      {"roc_10(gappy)", [&] { return eval_roc(gappy, 1, 10); }},
      {"obv", [&] { return eval_obv(columns({"close", "volume"}), 2); }},
      {"vwap", [&] { return eval_vwap(hlcv, 4); }},
      {"ad_line", [&] { return eval_ad_line(hlcv, 4); }},
      {"mfi_5", [&] { return eval_mfi(hlcv, 4, 5); }},
      {"mfi_14", [&] { return eval_mfi(hlcv, 4, 14); }},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.column);
    // EXPECT lets the loop continue after a mismatch, so one run lists every column that
    // disagrees, each labelled with its name by the trace above.
    EXPECT_TRUE(matches_reference(output_values(c.run()), reference.column(c.column)));
  }
}

}  // namespace
}  // namespace kx_expr::indicators
