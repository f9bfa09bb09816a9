#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_core/tests/support/run_comparison.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_core {
namespace {

namespace log = kx_common::log;
using kx_common::LiteralValue;
using testing::close_bars;
using testing::compile_json;
using testing::config_json;
using testing::expect_same_results;
using testing::MapStore;

constexpr int64_t kMinute = testing::kMinuteNs;
// 2023-11-14 22:14:00 UTC, a whole minute; ten bars stay inside the day.
constexpr int64_t kStart = 1'700'000'040'000'000'000;

std::vector<int64_t> minutes(size_t count) { return testing::minute_stamps(kStart, count); }

// Fully invested while the 2-bar mean of the close is above the 3-bar mean, flat otherwise; the
// slow window is the parameter "slow".
std::string sma_crossover(const std::string& slow_default = R"({"Int64": 3})") {
  return R"({"name": "sma_cross", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, 2]},
      "slow": {"RollingMean": [{"Column": "close"}, "slow"]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                   {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {)" +
         testing::parameter_json("slow", slow_default) +
         R"(}, "constraints": [], "metadata": {}})";
}

const std::vector<double> kCloses = {8, 8, 8, 10, 12, 11, 9, 8, 8, 10};

MapStore one_symbol_store() {
  MapStore store;
  store.bars[1] = close_bars(minutes(kCloses.size()), kCloses);
  return store;
}

std::string one_symbol_config(const std::string& extra = "") {
  return testing::minute_config_json("[1]", kStart, kStart + 10 * kMinute, extra);
}

template <class ArrayType>
auto values_of(const arrow::Array& array) {
  const auto& typed = static_cast<const ArrayType&>(array);
  std::vector<decltype(typed.Value(0))> values;
  for (int64_t i = 0; i < typed.length(); ++i) values.push_back(typed.Value(i));
  return values;
}

std::vector<double> column_f64(const arrow::RecordBatch& batch, const std::string& name) {
  return values_of<arrow::DoubleArray>(*batch.GetColumnByName(name));
}

kx_common::Result<RunOutput> run_json(const std::string& strategy_text, const std::string& config,
                                      const MapStore& store) {
  const auto strategy = compile_json(strategy_text);
  const auto evaluator = orchestrator::default_signal_evaluator();
  return orchestrator::run(*evaluator, strategy, config_json(config), store);
}

TEST(RunPipeline, SmaCrossoverTradesAsWorkedOutByHand) {
  const MapStore store = one_symbol_store();
  auto output = run_json(sma_crossover(), one_symbol_config(), store);
  ASSERT_TRUE(output.ok()) << output.error().display();

  // fast (2) over slow (3) on rows 3-5 and 9: buy 10000 / 10 = 1000 at row 3, sell them at 9 on
  // row 6, buy 9000 / 10 = 900 at row 9. No fees, no slippage, no delay.
  const arrow::RecordBatch& trades = *output->trades;
  ASSERT_EQ(trades.num_rows(), 3);
  const std::vector<int64_t> ts = minutes(kCloses.size());
  EXPECT_EQ(values_of<arrow::TimestampArray>(*trades.GetColumnByName("execution_timestamp")),
            (std::vector<int64_t>{ts[3], ts[6], ts[9]}));
  EXPECT_EQ(values_of<arrow::TimestampArray>(*trades.GetColumnByName("signal_timestamp")),
            (std::vector<int64_t>{ts[3], ts[6], ts[9]}));
  EXPECT_EQ(values_of<arrow::UInt8Array>(*trades.GetColumnByName("side")),
            (std::vector<uint8_t>{1, 2, 1}));
  EXPECT_EQ(column_f64(trades, "quantity"), (std::vector<double>{1000, 1000, 900}));
  EXPECT_EQ(column_f64(trades, "fill_price"), (std::vector<double>{10, 9, 10}));
  EXPECT_EQ(column_f64(trades, "fees"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(column_f64(trades, "slippage"), (std::vector<double>{0, 0, 0}));

  const std::vector<double> equity = {10000, 10000, 10000, 10000, 12000,
                                      11000, 9000,  9000,  9000,  9000};
  EXPECT_EQ(values_of<arrow::DoubleArray>(*output->equity_curve), equity);
  const arrow::RecordBatch& positions = *output->positions;
  ASSERT_EQ(positions.num_rows(), 10);
  EXPECT_EQ(column_f64(positions, "position"),
            (std::vector<double>{0, 0, 0, 1000, 1000, 1000, 0, 0, 0, 900}));
  EXPECT_EQ(column_f64(positions, "close"), kCloses);
  EXPECT_EQ(column_f64(positions, "capital"),
            (std::vector<double>{10000, 10000, 10000, 0, 0, 0, 9000, 9000, 9000, 0}));
  EXPECT_EQ(column_f64(positions, "equity"), equity);

  const kx_analytics::PerformanceMetrics& metrics = output->metrics;
  EXPECT_DOUBLE_EQ(metrics.total_return, -0.1);
  EXPECT_DOUBLE_EQ(metrics.max_drawdown, -0.25);  // 12000 down to 9000
  ASSERT_TRUE(metrics.trade_stats.has_value());
  EXPECT_EQ(metrics.trade_stats->total_trades, 3u);
  EXPECT_EQ(metrics.trade_stats->round_trips, 1u);  // the last buy stays open
  EXPECT_EQ(metrics.trade_stats->win_rate, 0.0);
  EXPECT_DOUBLE_EQ(metrics.trade_stats->avg_loss, -1000.0);
  EXPECT_DOUBLE_EQ(metrics.trade_stats->avg_holding_seconds, 180.0);
  // One UTC day: no daily return, nothing to regress.
  EXPECT_EQ(output->daily_returns->length(), 0);
  EXPECT_EQ(metrics.beta, 0.0);

  EXPECT_EQ(output->manifest.data_versions.at("bars_1m"), "v-test");
  EXPECT_EQ(output->manifest.strategy_name, "sma_cross");
  EXPECT_TRUE(output->warnings.empty());
  const PhaseTimings& profile = output->profile;
  EXPECT_GE(profile.total_us, profile.data_load_us + profile.align_us + profile.signal_eval_us +
                                  profile.runtime_prep_us + profile.simulation_us +
                                  profile.output_build_us);
}

// Three symbols; each bar, all the weight goes to the one whose one-bar change ranks highest.
std::string top_momentum_strategy() {
  return R"({"name": "top_momentum", "signals": {
      "mom": {"PctChange": [{"Column": "close"}, 1]},
      "rank": {"CrossSectionalRank": {"Column": "mom"}}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "rank"}, {"Literal": {"Float64": 0.9}}]},
                                   {"Literal": {"Float64": 0.3}}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {}, "constraints": [], "metadata": {}})";
}

const std::vector<std::vector<double>> kThreeCloses = {
    {10, 11, 12, 12, 13, 12, 14, 15},
    {20, 20, 25, 24, 24, 26, 27, 27},
    {30, 32, 31, 35, 34, 33, 33, 40},
};

MapStore three_symbol_store() {
  MapStore store;
  for (uint32_t s = 0; s < 3; ++s) {
    store.bars[s + 1] = close_bars(minutes(kThreeCloses[s].size()), kThreeCloses[s], s + 1);
  }
  return store;
}

std::string three_symbol_config() {
  return testing::minute_config_json("[3, 1, 2]", kStart, kStart + 8 * kMinute);
}

TEST(RunPipeline, CrossSectionalSignalHoldsOnlyTheTopRankedSymbol) {
  const MapStore store = three_symbol_store();
  auto output = run_json(top_momentum_strategy(), three_symbol_config(), store);
  ASSERT_TRUE(output.ok()) << output.error().display();

  // The row's leader by one-bar change, worked out from the closes: none on row 0.
  const std::vector<int> leader = {-1, 0, 1, 2, 0, 1, 0, 2};
  const arrow::RecordBatch& positions = *output->positions;
  ASSERT_EQ(positions.num_rows(), 8 * 3);
  const auto ids = values_of<arrow::UInt32Array>(*positions.GetColumnByName("symbol_id"));
  const std::vector<double> held = column_f64(positions, "position");
  const std::vector<double> close = column_f64(positions, "close");
  const std::vector<double> capital = column_f64(positions, "capital");
  const std::vector<double> equity = column_f64(positions, "equity");
  for (size_t row = 0; row < 8; ++row) {
    double marked = capital[3 * row];
    for (size_t s = 0; s < 3; ++s) {
      const size_t at = 3 * row + s;
      EXPECT_EQ(ids[at], s + 1) << "symbols in ascending id order";
      EXPECT_EQ(close[at], kThreeCloses[s][row]);
      EXPECT_EQ(held[at] > 0.0, static_cast<int>(s) == leader[row]) << row << " " << s;
      marked += held[at] * close[at];
    }
    EXPECT_DOUBLE_EQ(equity[3 * row], marked) << row;
  }
  // Each change of leader sells the old one and buys the new one, symbols of a row in id order;
  // the first buy is 30% of the starting equity.
  const arrow::RecordBatch& trades = *output->trades;
  const auto fill_symbols = values_of<arrow::UInt32Array>(*trades.GetColumnByName("symbol_id"));
  EXPECT_EQ(fill_symbols, (std::vector<uint32_t>{1, 1, 2, 2, 3, 1, 3, 1, 2, 1, 2, 1, 3}));
  const double first_buy = column_f64(trades, "quantity")[0];
  EXPECT_DOUBLE_EQ(first_buy * kThreeCloses[0][1], 0.3 * 10000.0);
}

TEST(RunPipeline, ASymbolListedHalfwayLeavesAlphaAndBetaFinite) {
  constexpr int64_t kDay = 1440 * kMinute;
  constexpr int64_t kFirstDay = 19'000 * kDay;
  std::vector<int64_t> days(12), late_days(6);
  std::vector<double> first(12), second(6);
  for (size_t i = 0; i < 12; ++i) {
    days[i] = kFirstDay + static_cast<int64_t>(i) * kDay;
    first[i] = 100.0 + static_cast<double>((i * 7) % 5) + static_cast<double>(i);
  }
  for (size_t i = 0; i < 6; ++i) {
    late_days[i] = days[6 + i];
    second[i] = 50.0 + static_cast<double>((i * 3) % 4);
  }
  MapStore store;
  store.bars[1] = close_bars(days, first);
  store.bars[2] = close_bars(late_days, second, 2);
  std::string config = testing::minute_config_json("[1, 2]", kFirstDay, kFirstDay + 12 * kDay);
  config.replace(config.find(R"({"Minutes":1})"), 13, R"({"Days":1})");
  auto output = run_json(R"({"name": "half", "signals": {"c": {"Column": "close"}},
      "position_sizing": {"Literal": {"Float64": 0.5}}, "parameters": {},
      "constraints": [], "metadata": {}})",
                         config, store);
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->daily_returns->length(), 11);
  EXPECT_TRUE(std::isfinite(output->metrics.alpha));
  EXPECT_TRUE(std::isfinite(output->metrics.beta));
  EXPECT_TRUE(std::isfinite(output->metrics.tstat_alpha));
  // Half the equity in the first symbol from the start: the strategy moves with the basket.
  EXPECT_GT(output->metrics.beta, 0.0);
}

TEST(RunPipeline, SameResultsOnPoolsOfOneTwoAndEightThreads) {
  const MapStore store = three_symbol_store();
  const auto strategy = compile_json(top_momentum_strategy());
  const BacktestConfig config = config_json(three_symbol_config());
  const auto evaluator = orchestrator::default_signal_evaluator();
  std::vector<RunOutput> outputs;
  for (size_t threads : {1, 2, 8}) {
    kx_common::WorkerPool pool(threads);
    auto output = pool.run([&] { return orchestrator::run(*evaluator, strategy, config, store); });
    ASSERT_TRUE(output.ok()) << output.error().display();
    outputs.push_back(std::move(output).value());
  }
  expect_same_results(outputs[0], outputs[1]);
  expect_same_results(outputs[0], outputs[2]);
}

TEST(RunPipeline, ReplayFromTheManifestJsonGivesBitIdenticalResults) {
  MapStore store = one_symbol_store();
  const auto strategy = compile_json(sma_crossover());
  const BacktestConfig config = config_json(one_symbol_config(R"(,"rng_seed":7)"));
  const auto evaluator = orchestrator::default_signal_evaluator();
  auto original = orchestrator::run(*evaluator, strategy, config, store);
  ASSERT_TRUE(original.ok()) << original.error().display();

  std::string text;
  run_manifest_serialize(text, original->manifest);
  auto manifest = parse_json_run_manifest(text);
  ASSERT_TRUE(manifest.ok()) << manifest.error().display();
  // The configuration names no data version, so the replay records the version active now.
  store.active_version_id = "v-newer";
  auto replayed = orchestrator::replay(*manifest, strategy, store);
  ASSERT_TRUE(replayed.ok()) << replayed.error().display();
  // Everything but the recorded data version, which is checked below.
  const auto replayed_versions = replayed->manifest.data_versions;
  replayed->manifest.data_versions = original->manifest.data_versions;
  expect_same_results(*original, *replayed);
  replayed->manifest.data_versions = replayed_versions;
  EXPECT_NE(replayed->manifest.run_id, original->manifest.run_id);
  EXPECT_EQ(replayed->manifest.strategy_code_hash, original->manifest.strategy_code_hash);
  EXPECT_EQ(replayed->manifest.rng_seed, 7u);
  EXPECT_EQ(original->manifest.data_versions.at("bars_1m"), "v-test");
  EXPECT_EQ(replayed->manifest.data_versions.at("bars_1m"), "v-newer");
}

TEST(RunPipeline, ReplayRunsWithTheManifestsParameters) {
  const MapStore store = one_symbol_store();
  // A 5-bar slow mean first falls below the fast one on row 4, not row 3.
  auto with_five = run_json(sma_crossover(R"({"Int64": 5})"), one_symbol_config(), store);
  ASSERT_TRUE(with_five.ok()) << with_five.error().display();

  // A manifest recording slow = 5 replayed on the strategy whose default is 3.
  RunManifest manifest = with_five->manifest;
  ASSERT_EQ(manifest.parameters.at("slow"), LiteralValue::int64(5));
  auto replayed = orchestrator::replay(manifest, compile_json(sma_crossover()), store);
  ASSERT_TRUE(replayed.ok()) << replayed.error().display();
  expect_same_results(*with_five, *replayed);
  auto with_three = run_json(sma_crossover(), one_symbol_config(), store);
  ASSERT_TRUE(with_three.ok());
  EXPECT_NE(with_three->trade_count(), 0u);
  EXPECT_FALSE(with_three->positions->Equals(*replayed->positions));
}

TEST(RunPipeline, ReplayRefusesAnotherEngineVersionBeforeLoading) {
  const MapStore store = one_symbol_store();
  auto original = run_json(sma_crossover(), one_symbol_config(), store);
  ASSERT_TRUE(original.ok());
  for (const std::string version : {"0.8.4", "0.8.50", "0.8.5 ", ""}) {
    RunManifest manifest = original->manifest;
    manifest.engine_version = version;
    store.load_calls.clear();
    auto replayed = orchestrator::replay(manifest, compile_json(sma_crossover()), store);
    ASSERT_FALSE(replayed.ok()) << version;
    EXPECT_EQ(replayed.error().display(),
              "strategy error: engine version mismatch: manifest=" + version +
                  ", current=0.8.5. Results may differ across versions.");
    EXPECT_TRUE(store.load_calls.empty()) << version;
  }
}

constexpr const char* kOrchestrator = "kx_core::orchestrator";

TEST(RunEvents, PhasesOneToSixBetweenStartAndCompletion) {
  const testing::LogCapture capture(log::Level::Info);
  const MapStore store = one_symbol_store();
  auto output = run_json(sma_crossover(), one_symbol_config(), store);
  ASSERT_TRUE(output.ok()) << output.error().display();
  std::vector<std::string> phases;
  for (const std::string& message : capture.texts(kOrchestrator)) {
    if (message.rfind("phase ", 0) == 0) phases.push_back(message.substr(0, 9));
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"phase 1/6", "phase 2/6", "phase 3/6", "phase 4/6",
                                              "phase 5/6", "phase 6/6"}));
  const std::vector<std::string> messages = capture.texts(kOrchestrator);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "run;");
  EXPECT_EQ(messages[1], "backtest run started");
  EXPECT_EQ(messages.back(), "backtest complete total_ms=" +
                                 std::to_string(output->profile.total_us / 1000) +
                                 " trades=3 final_equity=9000.0");
}

// The total is read once from before loading, so it covers the loading timings the run copies
// from its aligned data and every later phase.
TEST(RunEvents, TotalCoversLoadingAlignmentAndEveryLaterPhase) {
  const testing::LogCapture capture(log::Level::Info);
  const MapStore store = one_symbol_store();
  auto output = run_json(sma_crossover(), one_symbol_config(), store);
  ASSERT_TRUE(output.ok()) << output.error().display();
  const PhaseTimings& t = output->profile;
  EXPECT_GE(t.total_us, t.data_load_us + t.align_us + t.signal_eval_us + t.runtime_prep_us +
                            t.simulation_us + t.output_build_us);
  const std::vector<std::string> messages = capture.texts(kOrchestrator);
  const auto starts_with = [&](const std::string& prefix) {
    return std::find_if(messages.begin(), messages.end(), [&](const std::string& message) {
             return message.rfind(prefix, 0) == 0;
           }) != messages.end();
  };
  EXPECT_TRUE(starts_with("phase 1/6: signal bars loaded elapsed_ms=" +
                          std::to_string(t.data_load_us / 1000) + " symbols=1"));
  EXPECT_TRUE(starts_with("phase 2/6: timestamps aligned elapsed_ms=" +
                          std::to_string(t.align_us / 1000) + " rows=10 has_exec_bars=false"));
}

TEST(RunEvents, AFailingRunStartsButNeverCompletes) {
  const testing::LogCapture capture(log::Level::Info);
  MapStore store = one_symbol_store();
  auto output = run_json(sma_crossover(),
                         testing::minute_config_json("[1, 9]", kStart, kStart + 10 * kMinute),
                         store);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().display(),
            "data error: backtest received empty bar dataset for symbol SymbolId(9)");
  const std::vector<std::string> messages = capture.texts(kOrchestrator);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "backtest run started"), messages.end());
  for (const std::string& message : messages) {
    EXPECT_EQ(message.rfind("backtest complete", 0), std::string::npos) << message;
  }
}

TEST(RunEvents, RunOnAlignedLeavesTheCallersTimingsAndStopsAtAMissingSymbol) {
  const MapStore store = one_symbol_store();
  const auto strategy = compile_json(sma_crossover());
  const BacktestConfig config = config_json(one_symbol_config());
  auto data = orchestrator::load_and_align(config, store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  const auto evaluator = orchestrator::default_signal_evaluator();
  auto output = orchestrator::run_on_aligned(*evaluator, strategy, config, data->aligned,
                                             std::nullopt, data->symbols, data->data_version, {},
                                             {});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->profile.data_load_us, 0u);
  EXPECT_EQ(output->profile.align_us, 0u);
  EXPECT_EQ(output->profile.total_us, 0u);

  const testing::LogCapture capture(log::Level::Info);
  const std::vector<SymbolId> with_missing = {1, 5};
  auto missing = orchestrator::run_on_aligned(*evaluator, strategy, config, data->aligned,
                                              std::nullopt, with_missing, data->data_version, {},
                                              {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: missing aligned bars for SymbolId(5)");
  for (const std::string& message : capture.texts(kOrchestrator)) {
    EXPECT_EQ(message.rfind("phase 4/6", 0), std::string::npos);
  }
}

}  // namespace
}  // namespace kx_core
