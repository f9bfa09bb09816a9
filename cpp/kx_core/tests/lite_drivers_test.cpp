/*
 * Checks the two lite drivers, run_sweep_lite over parameter combinations and run_batch_lite over
 * strategies, on generated minute bars traded on a five-minute signal. The reference is
 * lite_on_fine_data, which loads, aligns and runs one strategy by itself; driver results must
 * equal it once their timings are cleared. Results are matched to items by index, so item order
 * matters whatever the thread count. Log messages serve as evidence of which path a driver took
 * and how far it got before an error.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/drivers/apply_combo.h"
#include "kx_core/drivers/lite_run.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/drivers/run_batch_lite.h"
#include "kx_core/drivers/run_sweep_lite.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_fixtures.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_core/tests/support/run_fixtures.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core::orchestrator {
namespace {

using kx_strategy::CompiledStrategy;
using testing::compile_json;
using testing::config_json;
using testing::MapStore;

namespace log = kx_common::log;

// Timestamps here are in nanoseconds.
constexpr int64_t kMinute = 60'000'000'000;
// 2023-11-14 00:00 UTC: a multiple of five minutes.
constexpr int64_t kStart = 1'699'920'000'000'000'000;
// 36 full buckets cover 180 minutes, and the remaining three minutes form the 37th, so a partial
// last bucket is exercised too.
constexpr size_t kMinutes = 183;  // 37 five-minute buckets, the last one of three minutes
constexpr const char* kOrchestrator = "kx_core::orchestrator";

std::vector<int64_t> minutes() {
  std::vector<int64_t> timestamps(kMinutes);
  for (size_t i = 0; i < kMinutes; ++i) timestamps[i] = kStart + static_cast<int64_t>(i) * kMinute;
  return timestamps;
}

// The close is a sine wave of height 4 around 50 with a slow upward drift of 0.01 a minute. One
// wave lasts about 56 minutes, or 11 five-minute bars, so the price turns several times within the
// 183 minutes and moving averages have a chance to cross. The phase keeps the two symbols from
// moving in step.
kx_data::BatchPtr minute_bars(uint32_t symbol, double phase) {
  testing::BarSpec spec;
  spec.symbol_id = symbol;
  spec.timestamp = minutes();
  for (size_t i = 0; i < kMinutes; ++i) {
    const double t = static_cast<double>(i);
    spec.close.push_back(50.0 + 4.0 * std::sin(t / 9.0 + phase) + 0.01 * t);
  }
  return testing::make_bars(spec);
}

// Two symbols of minute bars and an exogenous series that is 0 for the first 90 minutes and 1
// afterwards.
MapStore make_store() {
  MapStore store;
  store.bars[1] = minute_bars(1, 0.0);
  store.bars[2] = minute_bars(2, 2.0);
  std::vector<std::optional<double>> values;
  // Minute 90 opens five-minute bucket 18, so the switch falls on a bucket edge and no bucket
  // mixes both values.
  for (size_t i = 0; i < kMinutes; ++i) values.push_back(i < 90 ? 0.0 : 1.0);
  store.exo["macro"] = testing::batch_of({{"timestamp", testing::stamps(minutes())},
                                          {"v", testing::f64s(values)}});
  return store;
}

// The extra text is pasted in right after the exo_data entry, so a non-empty value must begin with
// a comma. The range ends one minute after the last bar.
std::string config_text(const std::string& extra = "") {
  return testing::minute_config_json("[1, 2]", kStart, kStart + kMinutes * kMinute,
                                     R"(,"exo_data":["macro"])" + extra);
}

// Five-minute signal bars over the minute grid.
BacktestConfig five_minute_config(const std::string& extra = "") {
  // The signal interval is changed after parsing, while the stored bars stay at one minute; that
  // difference is what gives the drivers something to resample.
  BacktestConfig config = config_json(config_text(extra));
  config.bar_interval = BarInterval::minutes(5);
  return config;
}

// Long while the 2-bar mean is above the "slow"-bar mean and the exogenous series is above
// "threshold".
std::string swept_strategy(const std::string& name = "swept") {
  // The series is 0 or 1, so the default threshold of -1.0 lets every bar through, while 0.5
  // blocks the entries before the switch. The second argument of the "slow" mean is the name of a
  // parameter, which is how a sweep changes the window length. Position size is 0.5 when both
  // conditions hold and 0.0 otherwise.
  return R"({"name": ")" + name + R"(", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, 2]},
      "slow": {"RollingMean": [{"Column": "close"}, "slow"]}},
    "position_sizing": {"IfElse": [
        {"And": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                 {"Gt": [{"Column": "exo.macro.v"}, {"Parameter": "threshold"}]}]},
        {"Literal": {"Float64": 0.5}}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {)" +
         testing::parameter_json("slow", R"({"Int64": 4})") + ", " +
         testing::parameter_json("threshold", R"({"Float64": -1.0})") +
         R"(}, "constraints": [], "metadata": {}})";
}

ParamGrid grid_of(const std::string& text) {
  auto grid = parse_json_param_grid(text);
  // Fatal gtest assertions need a function returning void, so a parse failure is recorded here and
  // an empty grid is returned.
  EXPECT_TRUE(grid.ok()) << (grid.ok() ? "" : grid.error().display());
  return grid.ok() ? *grid : ParamGrid{};
}

// Three window lengths times two thresholds give six combinations, the combos=6 seen in the log
// texts.
const char* kGrid = R"({"slow": [{"Int64": 3}, {"Int64": 5}, {"Int64": 8}],
                        "threshold": [{"Float64": -1.0}, {"Float64": 0.5}]})";

// Timings differ from run to run, so they are reset to their defaults before results are compared
// with ==.
BatchResultLite without_profile(BatchResultLite result) {
  result.profile = PhaseTimings{};
  return result;
}
std::vector<BatchResultLite> without_profiles(std::vector<BatchResultLite> results) {
  for (BatchResultLite& result : results) result = without_profile(std::move(result));
  return results;
}

// The lite run of one strategy straight on the loaded minute data, resampling on its own.
BatchResultLite lite_on_fine_data(const CompiledStrategy& strategy, const BacktestConfig& config,
                                  const MapStore& store) {
  auto data = load_and_align(config, store);
  EXPECT_TRUE(data.ok());
  // The series is joined on the timestamps of the aligned bars, so its rows line up one to one
  // with the bars passed to the run below.
  auto exo = align_exo_to_bar_grid(config, store, data->aligned.timestamps);
  EXPECT_TRUE(exo.ok());
  const kx_expr::ExprEvaluator evaluator;
  auto result = run_lite_on_aligned(evaluator, strategy, config, data->aligned, data->exec_bars,
                                    data->symbols, *exo, {});
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
  return result.ok() ? without_profile(*result) : BatchResultLite{};
}

bool has_prefix(const std::vector<std::string>& messages, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. Prefixes are used because several messages go on with elapsed times that cannot be
  // predicted.
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// Pre-resampled bars and exogenous series give each combination the figures of a lite run that
// resamples the minute data itself; a series handed over on the minute grid would show the
// switch at coarse bar 90, past the end.
TEST(SweepLite, PreResamplingMatchesLiteRunsOnTheMinuteData) {
  const MapStore store = make_store();
  const BacktestConfig config = five_minute_config();
  const CompiledStrategy strategy = compile_json(swept_strategy());
  const testing::LogCapture capture(log::Level::Info);
  auto results = run_sweep_lite(strategy, grid_of(kGrid), config, store, 3);
  ASSERT_TRUE(results.ok()) << results.error().display();
  EXPECT_TRUE(has_prefix(capture.texts(kOrchestrator),
                         "sweep lite: pre-resampled to signal interval coarse_bars=37"));

  // The expected combinations are rebuilt from the same grid, which relies on the sweep returning
  // its results in the order of param_grid_combos.
  const std::vector<ParamCombo> combos = param_grid_combos(grid_of(kGrid));
  ASSERT_EQ(results->size(), combos.size());
  std::vector<double> equities;
  for (size_t i = 0; i < combos.size(); ++i) {
    auto resolved = apply_combo(strategy, combos[i]);
    ASSERT_TRUE(resolved.ok()) << resolved.error().display();
    EXPECT_EQ(without_profile((*results)[i]), lite_on_fine_data(*resolved, config, store))
        << "combination " << i;
    equities.push_back((*results)[i].final_equity);
  }
  // The thresholds matter: the exogenous switch reaches the coarse bars.
  EXPECT_NE((*results)[0].final_equity, (*results)[1].final_equity);

  // The driver's timings: the load and alignment of the one load, and a growing total.
  for (size_t i = 0; i < results->size(); ++i) {
    const PhaseTimings& profile = (*results)[i].profile;
    // The data is loaded and aligned once for the whole sweep, so every result must carry the same
    // two figures.
    EXPECT_EQ(profile.data_load_us, results->front().profile.data_load_us);
    EXPECT_EQ(profile.align_us, results->front().profile.align_us);
    EXPECT_EQ(profile.runtime_prep_us + profile.output_build_us, 0u);
    // Totals may not fall from one index to the next, even though three threads can finish the
    // items in another order; equal values are allowed.
    if (i > 0) EXPECT_GE(profile.total_us, (*results)[i - 1].profile.total_us);
  }
}

TEST(SweepLite, NoPreResamplingAtOrBelowTheGridStep) {
  const MapStore store = make_store();
  // One minute equals the grid step and 30 seconds is finer, so neither leaves anything to merge.
  // The bar interval is still five minutes, which alone triggers pre-resampling in the test above,
  // so resample_to takes precedence over it.
  for (const BarInterval resample_to : {BarInterval::minutes(1), BarInterval::seconds(30)}) {
    BacktestConfig config = five_minute_config();
    config.resample_to = resample_to;
    const testing::LogCapture capture(log::Level::Info);
    // The grid sets only "slow"; the threshold keeps the strategy's default of -1.0.
    auto results = run_sweep_lite(compile_json(swept_strategy()), grid_of(R"({"slow": [{"Int64": 3}]})"),
                                  config, store, 2);
    ASSERT_TRUE(results.ok()) << results.error().display();
    EXPECT_FALSE(has_prefix(capture.texts(kOrchestrator), "sweep lite: pre-resampled"))
        << resample_to.debug();
  }
}

TEST(LiteDrivers, ResultsDoNotDependOnThePoolSize) {
  const MapStore store = make_store();
  const BacktestConfig config = five_minute_config();
  const CompiledStrategy strategy = compile_json(swept_strategy());
  std::vector<CompiledStrategy> strategies;
  for (const char* name : {"a", "b", "c", "d"}) strategies.push_back(compile_json(swept_strategy(name)));
  // The strategies otherwise differ only in name, so this second threshold gives one item a
  // different rule and not just another label.
  strategies[1].parameters["threshold"] = kx_common::LiteralValue::float64(0.5);

  // Single-threaded runs are the reference for the larger pools. The batch reference is itself
  // checked against standalone runs first, so agreement between pools cannot hide an error they
  // share.
  auto sweep_reference = run_sweep_lite(strategy, grid_of(kGrid), config, store, 1);
  auto batch_reference = run_batch_lite(strategies, config, store, 1);
  ASSERT_TRUE(sweep_reference.ok()) << sweep_reference.error().display();
  ASSERT_TRUE(batch_reference.ok()) << batch_reference.error().display();
  for (size_t i = 0; i < strategies.size(); ++i) {
    EXPECT_EQ((*batch_reference)[i].strategy_name, strategies[i].name);
    EXPECT_EQ(without_profile((*batch_reference)[i]),
              lite_on_fine_data(strategies[i], config, store))
        << strategies[i].name;
  }
  // Eight threads exceed both the four strategies and the six combinations, and 0 leaves the pool
  // size to the driver.
  for (const uint64_t threads : {2, 8, 0}) {
    auto sweep = run_sweep_lite(strategy, grid_of(kGrid), config, store, threads);
    auto batch = run_batch_lite(strategies, config, store, threads);
    ASSERT_TRUE(sweep.ok() && batch.ok()) << threads;
    EXPECT_EQ(without_profiles(*sweep), without_profiles(*sweep_reference)) << threads;
    EXPECT_EQ(without_profiles(*batch), without_profiles(*batch_reference)) << threads;
  }
}

TEST(LiteDrivers, EventsNameTheItemsAndTheThreads) {
  const MapStore store = make_store();
  const BacktestConfig config = five_minute_config();
  {
    const testing::LogCapture capture(log::Level::Info);
    std::vector<CompiledStrategy> strategies = {compile_json(swept_strategy()),
                                                compile_json(swept_strategy())};
    ASSERT_TRUE(run_batch_lite(strategies, config, store, 0).ok());
    const std::vector<std::string> messages = capture.texts(kOrchestrator);
    // A thread count of 0 is logged as the 10 actually used, not as 0.
    EXPECT_TRUE(has_prefix(messages, "starting batch lite strategies=2 threads=10"));
    EXPECT_TRUE(has_prefix(messages, "batch lite: simulation complete elapsed_ms="));
    EXPECT_TRUE(has_prefix(messages, "batch lite complete total_ms="));
    // The batch driver does not announce pre-resampling, although the config has the same
    // five-minute interval that makes the sweep do so.
    EXPECT_FALSE(has_prefix(messages, "sweep lite: pre-resampled"));
  }
  {
    const testing::LogCapture capture(log::Level::Info);
    ASSERT_TRUE(run_sweep_lite(compile_json(swept_strategy()), grid_of(kGrid), config, store, 0).ok());
    const std::vector<std::string> messages = capture.texts(kOrchestrator);
    EXPECT_TRUE(has_prefix(messages, "starting sweep lite combos=6 threads=10"));
    // The combination count follows the unpredictable elapsed time, so the message is found by its
    // prefix first and then searched for the count.
    const auto done = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.rfind("sweep lite: simulation complete elapsed_ms=", 0) == 0;
    });
    ASSERT_NE(done, messages.end());
    EXPECT_NE(done->find(" combos=6"), std::string::npos) << *done;
  }
}

TEST(LiteDrivers, TheFirstFailingItemInItemOrderFailsTheCall) {
  const MapStore store = make_store();
  const BacktestConfig config = five_minute_config();
  std::vector<CompiledStrategy> strategies;
  for (int i = 0; i < 5; ++i) strategies.push_back(compile_json(swept_strategy()));
  // Item 0 sizes with a Boolean, item 3 reads a column no symbol has.
  strategies[0] = compile_json(R"({"name": "bool", "signals": {"c": {"Column": "close"}},
      "position_sizing": {"Gt": [{"Column": "close"}, {"Literal": {"Float64": 1.0}}]},
      "parameters": {}, "constraints": [], "metadata": {}})");
  strategies[3] = compile_json(R"({"name": "missing", "signals": {"c": {"Column": "nowhere"}},
      "position_sizing": {"Column": "c"}, "parameters": {}, "constraints": [], "metadata": {}})");
  const testing::LogCapture capture(log::Level::Info);
  // With four threads, item 3 may fail before item 0 does. The error returned must still be that
  // of item 0, so the outcome does not depend on timing.
  auto results = run_batch_lite(strategies, config, store, 4);
  ASSERT_FALSE(results.ok());
  EXPECT_EQ(results.error().display(),
            "expression error: position sizing expression must evaluate to Float64Array");
  const std::vector<std::string> messages = capture.texts(kOrchestrator);
  // The simulation phase is logged as complete even though items failed; the error stops the call
  // before the closing message.
  EXPECT_TRUE(has_prefix(messages, "batch lite: simulation complete"));
  EXPECT_FALSE(has_prefix(messages, "batch lite complete"));

  // A combination that cannot be applied fails its item the same way, and no result is kept.
  auto sweep = run_sweep_lite(compile_json(swept_strategy()),
                              grid_of(R"({"slow": [{"Int64": 3}, {"Utf8": "x"}]})"), config,
                              store, 2);
  EXPECT_FALSE(sweep.ok());
}

TEST(SweepLite, EdgeGrids) {
  const MapStore store = make_store();
  const BacktestConfig config = five_minute_config();
  {
    // A parameter without values gives no combination, after the data was loaded.
    const testing::LogCapture capture(log::Level::Info);
    auto results = run_sweep_lite(compile_json(swept_strategy()), grid_of(R"({"slow": []})"),
                                  config, store, 2);
    ASSERT_TRUE(results.ok()) << results.error().display();
    EXPECT_TRUE(results->empty());
    // The recorded load calls show that an empty sweep still reads its data before returning an
    // empty, successful result.
    EXPECT_FALSE(store.load_calls.empty());
    EXPECT_TRUE(has_prefix(capture.texts(kOrchestrator), "starting sweep lite combos=0"));
  }
  {
    // Flat in every combination: the capital untouched, no trade, no drawdown.
    const CompiledStrategy flat = compile_json(R"({"name": "flat", "signals": {"c": {"Column": "close"}},
        "position_sizing": {"Mul": [{"Parameter": "size"}, {"Literal": {"Float64": 0.0}}]},
        "parameters": {)" + testing::parameter_json("size", R"({"Float64": 1.0})") +
                                               R"(}, "constraints": [], "metadata": {}})");
    // Sizes 1.0 and 2.0 are both multiplied by 0.0, so the two combinations differ in parameters
    // but ask for the same zero position.
    auto results = run_sweep_lite(flat, grid_of(R"({"size": [{"Float64": 1.0}, {"Float64": 2.0}]})"),
                                  config, store, 2);
    ASSERT_TRUE(results.ok()) << results.error().display();
    ASSERT_EQ(results->size(), 2u);
    for (const BatchResultLite& result : *results) {
      // Exact equality holds because with no trade nothing is ever added to or taken from the
      // starting capital.
      EXPECT_EQ(result.final_equity, config.initial_capital);
      EXPECT_EQ(result.trade_count, 0u);
      EXPECT_EQ(result.metrics.max_drawdown, 0.0);
    }
  }
}

}  // namespace
}  // namespace kx_core::orchestrator
