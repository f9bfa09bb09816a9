/*
 * Pins the JSON text that the research result types serialize to, key order and number format
 * included. The tests fill a result by hand, serialize it into a string and compare the whole text
 * or its tail with a literal, so a renamed, moved or reformatted field fails. Nested metrics and
 * batch results are rendered through their own serializers, which leaves only their placement to
 * be checked here. Non-finite doubles recur because JSON has no number for them and null is
 * expected instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kx_analytics/metrics_json.h"
#include "kx_core/results/batch_result_lite.h"
#include "kx_research/results/monte_carlo_result.h"
#include "kx_research/results/stability_result.h"
#include "kx_research/results/stochastic_result.h"
#include "kx_research/results/sweep_2d_result.h"
#include "kx_research/results/walk_forward_result.h"

namespace kx_research {
namespace {

using kx_common::LiteralValue;

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// Spreads one base over the summary so that neighbouring fields differ: stats(1.0) has percentiles
// 1, 2 and 3, mean 2, min 1 and max 3. The standard deviation is 0.5 whatever the base.
PercentileStats stats(double base) {
  return PercentileStats{
      {{0.05, base}, {0.5, base + 1}, {0.95, base + 2}}, base + 1, 0.5, base, base + 2};
}
// Expected text for stats(base), where a, b and c are base, base + 1 and base + 2. They come in as
// text so that the digits are spelled out by the test and not formatted by the code it checks. The
// mean reuses b, the min a and the max c.
std::string stats_text(const std::string& a, const std::string& b, const std::string& c) {
  return "{\"percentiles\":[[0.05," + a + "],[0.5," + b + "],[0.95," + c + "]],\"mean\":" + b +
         ",\"std\":0.5,\"min\":" + a + ",\"max\":" + c + "}";
}

// Expected text for nested metrics comes from their own serializer, so a change in the metrics
// format does not break the tests here.
std::string metrics_text(const kx_analytics::PerformanceMetrics& metrics) {
  std::string out;
  kx_analytics::performance_metrics_serialize(out, metrics);
  return out;
}
std::string lite_text(const kx_core::BatchResultLite& lite) {
  std::string out;
  kx_core::batch_result_lite_serialize(out, lite);
  return out;
}

TEST(MonteCarloResultJson, PairsInStoredOrderAndPathsNullWhenNotKept) {
  MonteCarloResult result;
  result.n_paths = 3;
  result.method_name = "block_bootstrap(block_size=0)";
  result.final_return = stats(1.0);
  // The levels are deliberately out of order, 0.5 before 0.05: the serializer must keep them as
  // stored and not sort. NaN and negative infinity both have to come out as null.
  result.max_drawdown = PercentileStats{{{0.5, kNaN}, {0.05, -kInf}}, kNaN, 0.0, 0.0, 0.0};
  result.prob_of_ruin = 1.0 / 3.0;
  std::string out;
  monte_carlo_result_serialize(out, result);
  EXPECT_EQ(out,
            "{\"n_paths\":3,\"method_name\":\"block_bootstrap(block_size=0)\",\"final_return\":" +
                stats_text("1.0", "2.0", "3.0") +
                ",\"max_drawdown\":{\"percentiles\":[[0.5,null],[0.05,null]],\"mean\":null,"
                "\"std\":0.0,\"min\":0.0,\"max\":0.0},\"prob_of_ruin\":0.3333333333333333,"
                "\"paths\":null}");

  result.paths = std::vector<std::vector<double>>{{100.0, 110.0}, {100.0, kNaN}};
  // A default summary has no percentile pairs and must still write every key, with an empty list
  // and zeros.
  result.max_drawdown = PercentileStats{};
  out.clear();
  monte_carlo_result_serialize(out, result);
  EXPECT_TRUE(out.ends_with(
      "\"max_drawdown\":{\"percentiles\":[],\"mean\":0.0,\"std\":0.0,\"min\":0.0,\"max\":0.0},"
      "\"prob_of_ruin\":0.3333333333333333,\"paths\":[[100.0,110.0],[100.0,null]]}"))
      << out;

  // Paths that were kept but are empty give [], which readers can tell apart from the null of an
  // unset value.
  result.paths = std::vector<std::vector<double>>{};
  out.clear();
  monte_carlo_result_serialize(out, result);
  EXPECT_TRUE(out.ends_with(",\"paths\":[]}")) << out;
}

TEST(StochasticResultJson, KeysInOrder) {
  StochasticResult result;
  result.n_paths = 2;
  result.n_steps = 252;
  result.model_name = "gbm";
  result.final_price = stats(100.0);
  result.final_return = stats(0.0);
  result.max_drawdown = stats(0.25);
  result.annualized_return = stats(-1.0);
  // 1e-7 covers the exponent form, and adding 1 and 2 to it covers long fractions: 1.0000001 and
  // 2.0000001 must appear without trailing rounding digits.
  result.annualized_vol = stats(1e-7);
  std::string out;
  stochastic_result_serialize(out, result);
  EXPECT_EQ(out, "{\"n_paths\":2,\"n_steps\":252,\"model_name\":\"gbm\",\"final_price\":" +
                     stats_text("100.0", "101.0", "102.0") +
                     ",\"final_return\":" + stats_text("0.0", "1.0", "2.0") +
                     ",\"max_drawdown\":" + stats_text("0.25", "1.25", "2.25") +
                     ",\"annualized_return\":" + stats_text("-1.0", "0.0", "1.0") +
                     ",\"annualized_vol\":" + stats_text("1e-7", "1.0000001", "2.0000001") +
                     ",\"paths\":null}");
  result.paths = std::vector<std::vector<double>>{{1.0, 2.0, 3.0}};
  out.clear();
  stochastic_result_serialize(out, result);
  EXPECT_TRUE(out.ends_with(",\"paths\":[[1.0,2.0,3.0]]}")) << out;
}

TEST(WalkForwardResultJson, FoldsWithRangesMetricsParametersAndCurves) {
  WalkForwardResult empty;
  std::string out;
  walk_forward_result_to_json(out, empty);
  EXPECT_EQ(out, "{\"folds\":[],\"best_params_per_fold\":[]}");

  WalkForwardFold fold;
  // The only fold carries index 1, so the number written must be the stored one and not the
  // position in the list.
  fold.fold_index = 1;
  fold.train_range = {-5, 10};
  fold.test_range = {10, 20};
  fold.is_metrics.sharpe = 1.5;
  fold.oos_metrics.sharpe = kNaN;
  // Written in byte order of the names.
  fold.best_params = {{"slow", LiteralValue::int64(30)},
                      {"Fast", LiteralValue::float64(0.5)},
                      {"mode", LiteralValue::utf8("x")}};
  kx_core::BatchResultLite lite;
  lite.strategy_name = "s";
  lite.trade_count = 2;
  fold.all_is_results = {lite};
  fold.is_equity = {100.0, 101.5};
  fold.oos_equity = {kInf};
  WalkForwardResult result;
  result.folds = {fold};
  // Two entries against a single fold show that this list is written from its own field and not
  // rebuilt from the folds. The second, with no parameters, becomes {}.
  result.best_params_per_fold = {fold.best_params, {}};
  out.clear();
  walk_forward_result_to_json(out, result);
  const std::string params =
      "{\"Fast\":{\"Float64\":0.5},\"mode\":{\"Utf8\":\"x\"},"
      "\"slow\":{\"Int64\":30}}";
  EXPECT_EQ(out,
            "{\"folds\":[{\"fold_index\":1,\"train_range\":{\"start\":-5,\"end\":10},"
            "\"test_range\":{\"start\":10,\"end\":20},\"is_metrics\":" +
                metrics_text(fold.is_metrics) +
                ",\"oos_metrics\":" + metrics_text(fold.oos_metrics) +
                ",\"best_params\":" + params + ",\"all_is_results\":[" + lite_text(lite) +
                "],\"is_equity\":[100.0,101.5],\"oos_equity\":[null]}],"
                "\"best_params_per_fold\":[" +
                params + ",{}]}");
}

TEST(Sweep2dAndStabilityResultJson, ValuesGridsAndResults) {
  kx_core::BatchResultLite lite;
  lite.strategy_name = "v";
  Sweep2dResult sweep;
  sweep.x_param = "fast";
  sweep.x_values = {LiteralValue::int64(5), LiteralValue::int64(10)};
  sweep.y_param = "slow";
  // Literals follow another rule than plain doubles: null and NaN are written as the bare strings
  // "Null" and "NaN", the others as an object keyed by type. A NaN in metric_grid is null instead.
  sweep.y_values = {LiteralValue::null(), LiteralValue::nan(), LiteralValue::boolean(false)};
  // One row per x value and one column per y value: two rows of three here.
  sweep.metric_grid = {{0.5, kNaN, -kInf}, {1.0, 2.0, 3.0}};
  sweep.results = {lite, lite};
  std::string out;
  sweep_2d_result_serialize(out, sweep);
  EXPECT_EQ(out,
            "{\"x_param\":\"fast\",\"x_values\":[{\"Int64\":5},{\"Int64\":10}],"
            "\"y_param\":\"slow\",\"y_values\":[\"Null\",\"NaN\",{\"Bool\":false}],"
            "\"metric_grid\":[[0.5,null,null],[1.0,2.0,3.0]],\"results\":[" +
                lite_text(lite) + "," + lite_text(lite) + "]}");

  StabilityResult stability;
  stability.param_name = "fast";
  stability.values = {LiteralValue::int64(5)};
  stability.metric_values = {0.25};
  stability.stability_score = kNaN;
  stability.mean_metric = 0.25;
  stability.std_metric = kNaN;
  // The results list was left unset, so the text ends with an empty array and not with a missing
  // key.
  out.clear();
  stability_result_serialize(out, stability);
  EXPECT_EQ(out,
            "{\"param_name\":\"fast\",\"values\":[{\"Int64\":5}],\"metric_values\":[0.25],"
            "\"stability_score\":null,\"mean_metric\":0.25,\"std_metric\":null,\"results\":[]}");
}

}  // namespace
}  // namespace kx_research
