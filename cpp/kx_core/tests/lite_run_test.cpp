#include <arrow/api.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx_analytics/performance_metrics.h"
#include "kx_analytics/returns.h"
#include "kx_common/log.h"
#include "kx_core/drivers/lite_run.h"
#include "kx_core/drivers/lite_shared_data.h"
#include "kx_core/pipeline/lite_recorder.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_core/tests/support/run_fixtures.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core {
namespace {

using testing::compile_json;
using testing::config_json;
using testing::MapStore;

constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kHour = 60 * kMinute;
// 2023-11-14 00:00 UTC: a day boundary, and a multiple of five minutes.
constexpr int64_t kDayStart = 1'699'920'000'000'000'000;

std::vector<int64_t> steps_from(int64_t start, int64_t step, size_t count) {
  std::vector<int64_t> timestamps(count);
  for (size_t i = 0; i < count; ++i) timestamps[i] = start + static_cast<int64_t>(i) * step;
  return timestamps;
}

// A wandering price with an open off the close and a range around both, so that crossovers,
// limit touches and stop hits all happen.
kx_data::BatchPtr wandering_bars(uint32_t symbol, const std::vector<int64_t>& timestamps,
                                 double phase) {
  testing::BarSpec spec;
  spec.symbol_id = symbol;
  spec.timestamp = timestamps;
  for (size_t i = 0; i < timestamps.size(); ++i) {
    const double t = static_cast<double>(i);
    const double close = 100.0 + 8.0 * std::sin(t / 5.0 + phase) + 0.05 * t;
    const double open = close - 0.6 * std::cos(t / 3.0 + phase);
    spec.close.push_back(close);
    spec.open.push_back(open);
    spec.high.push_back(std::max(open, close) + 0.9);
    spec.low.push_back(std::min(open, close) - 0.9);
    spec.volume.push_back(50.0 + 10.0 * std::cos(t));
  }
  return testing::make_bars(spec);
}

// Long while the 3-bar mean is above the 8-bar mean; short instead of flat with `short_side`.
std::string crossover_strategy(const char* short_side = "0.0") {
  return std::string(R"({"name": "cross", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, 3]},
      "slow": {"RollingMean": [{"Column": "close"}, 8]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                   {"Literal": {"Float64": 0.5}},
                                   {"Literal": {"Float64": )") +
         short_side + R"(}}]},
    "parameters": {}, "constraints": [], "metadata": {}})";
}

std::string config_text(const std::string& universe, int64_t start, int64_t end,
                        const std::string& interval, const std::string& extra = "") {
  return R"({"universe":)" + universe + R"(,"time_range":{"start":)" + std::to_string(start) +
         R"(,"end":)" + std::to_string(end) + R"(},"bar_interval":)" + interval +
         R"(,"initial_capital":10000.0,"currency":"USD",)"
         R"("execution":{"signal_delay":0,"execution_price":"AtClose","max_position_pct":1.0,)"
         R"("allow_short":true,"allow_fractional":true,"skip_gap_bars":false},)"
         R"("fees":{"maker_fee_bps":0,"taker_fee_bps":0,"borrow_rate_annual_bps":0,"min_fee":0},)"
         R"("slippage":{"FixedBps":{"bps":0}})" +
         extra + "}";
}

kx_common::Result<BatchResultLite> lite_run(const kx_strategy::CompiledStrategy& strategy,
                                            const BacktestConfig& config,
                                            const AlignedData& data) {
  const kx_expr::ExprEvaluator evaluator;
  return orchestrator::run_lite_on_aligned(evaluator, strategy, config, data.aligned,
                                           data.exec_bars, data.symbols, {}, {});
}

// The daily series a lite run keeps, taken from a per-bar equity curve: the last value of each
// UTC day, stamped with the day's first bar.
struct DailySeries {
  std::vector<double> values;
  std::vector<int64_t> stamps;
};
DailySeries daily_last(std::span<const double> equity, std::span<const int64_t> timestamps) {
  DailySeries daily;
  for (size_t i = 0; i < equity.size(); ++i) {
    const int64_t day = timestamps[i] / kx_analytics::kNanosPerDay;
    if (!daily.stamps.empty() && daily.stamps.back() / kx_analytics::kNanosPerDay == day) {
      daily.values.back() = equity[i];
    } else {
      daily.values.push_back(equity[i]);
      daily.stamps.push_back(timestamps[i]);
    }
  }
  return daily;
}

// The deepest fall below the running peak, the peak starting at the initial capital.
double drawdown_from_capital(std::span<const double> equity, double capital) {
  double peak = capital;
  double deepest = 0.0;
  for (const double value : equity) {
    if (value > peak) peak = value;
    deepest = std::max(deepest, (peak - value) / peak);
  }
  return deepest;
}

struct EquivalenceCase {
  const char* name;
  const char* short_side;
  uint32_t symbols;
  std::function<void(BacktestConfig&)> adjust;
};

// Outside hybrid mode the lite run walks the same rows with the same kernel as the full run, so
// every figure it keeps can be derived from the full run's per-bar equity curve and trades.
TEST(LiteRun, FiguresEqualThoseDerivedFromTheFullRun) {
  const std::vector<EquivalenceCase> cases = {
      {"fast kernel, one symbol", "0.0", 1, [](BacktestConfig&) {}},
      {"fast kernel, two symbols, fees, slippage, delay and warm-up", "-0.5", 2,
       [](BacktestConfig& config) {
         config.fees.default_fees.taker_fee_bps = 10.0;
         config.fees.default_fees.min_fee = 1.5;
         config.slippage = SlippageConfig(FixedBps{4.0});
         config.execution.signal_delay = 1;
         config.warmup_bars = 5;
       }},
      {"bar loop: limit entries, stop loss, trailing stop, fills at the open", "-0.5", 2,
       [](BacktestConfig& config) {
         config.execution.execution_price = ExecutionPrice(execution_price::AtOpen{});
         config.execution.orders.limit_entry =
             LimitOrderConfig{.offset_bps = 20.0, .time_in_force = TimeInForce::gtb(3)};
         config.execution.orders.stop_loss = StopLossConfig{.stop_pct = 2.0};
         config.execution.orders.trailing_stop = TrailingStopConfig{.trail_pct = 3.0};
         config.fees.default_fees.maker_fee_bps = 2.0;
         config.fees.default_fees.taker_fee_bps = 6.0;
       }},
      {"bar loop: participation cap, take profit, borrow and IOC limits", "-0.5", 1,
       [](BacktestConfig& config) {
         config.execution.fill_model.max_participation_rate = 0.02;
         config.execution.orders.take_profit = TakeProfitConfig{.profit_pct = 1.5};
         config.execution.orders.limit_entry =
             LimitOrderConfig{.offset_bps = 5.0, .time_in_force = TimeInForce::ioc()};
         config.fees.default_fees.borrow_rate_annual_bps = 800.0;
         config.execution.signal_delay = 2;
       }},
  };
  // Six days of hourly bars.
  const std::vector<int64_t> grid = steps_from(kDayStart, kHour, 6 * 24);
  for (const EquivalenceCase& c : cases) {
    MapStore store;
    std::string universe = "[1]";
    store.bars[1] = wandering_bars(1, grid, 0.0);
    if (c.symbols == 2) {
      store.bars[2] = wandering_bars(2, grid, 1.7);
      universe = "[1, 2]";
    }
    BacktestConfig config = config_json(config_text(universe, grid.front(), grid.back() + kHour,
                                                    R"({"Hours": 1})",
                                                    R"(,"output_resolution":{"Seconds":1})"));
    c.adjust(config);
    const auto strategy = compile_json(crossover_strategy(c.short_side));
    auto data = orchestrator::load_and_align(config, store);
    ASSERT_TRUE(data.ok()) << data.error().display();
    const kx_expr::ExprEvaluator evaluator;
    auto full = orchestrator::run_on_aligned(evaluator, strategy, config, data->aligned,
                                             data->exec_bars, data->symbols, data->data_version,
                                             {}, {});
    ASSERT_TRUE(full.ok()) << c.name << ": " << full.error().display();
    auto lite = lite_run(strategy, config, *data);
    ASSERT_TRUE(lite.ok()) << c.name << ": " << lite.error().display();

    const auto& curve = *full->equity_curve;
    ASSERT_EQ(static_cast<size_t>(curve.length()), grid.size()) << c.name;
    const std::span<const double> equity(curve.raw_values(), grid.size());
    ASSERT_GT(full->trade_count(), 3u) << c.name << ": the case should trade";
    EXPECT_EQ(lite->trade_count, full->trade_count()) << c.name;
    EXPECT_EQ(lite->final_equity, equity.back()) << c.name;
    EXPECT_EQ(lite->metrics.max_drawdown, drawdown_from_capital(equity, config.initial_capital))
        << c.name;
    // Alpha and beta regress the same daily returns on the same benchmark.
    EXPECT_EQ(lite->metrics.alpha, full->metrics.alpha) << c.name;
    EXPECT_EQ(lite->metrics.beta, full->metrics.beta) << c.name;
    // Every other figure is a function of the daily equity series, which starts from the
    // capital before the first bar.
    DailySeries daily = daily_last(equity, grid);
    daily.values.insert(daily.values.begin(), config.initial_capital);
    daily.stamps.insert(daily.stamps.begin(), grid.front());
    auto expected = kx_analytics::compute_performance_metrics_with_rf(
        daily.values, daily.stamps, 86'400.0, config.trading_days_per_year,
        config.risk_free_rate);
    ASSERT_TRUE(expected.ok());
    expected->alpha = lite->metrics.alpha;
    expected->beta = lite->metrics.beta;
    expected->tstat_alpha = lite->metrics.tstat_alpha;
    expected->max_drawdown = lite->metrics.max_drawdown;
    EXPECT_EQ(lite->metrics, *expected) << c.name;
    EXPECT_FALSE(lite->metrics.trade_stats.has_value()) << c.name;
  }
}

// The first day's profit counts: a run inside one day has a return, and the return of a run over
// several days is measured from the capital, as the full run measures it.
TEST(LiteRun, TotalReturnAgreesWithTheFullRun) {
  struct Case {
    const char* name;
    size_t hours;
    bool bar_loop;
  };
  const std::vector<Case> cases = {
      {"fast kernel, one day", 20, false},
      {"fast kernel, three days", 3 * 24, false},
      {"bar loop, one day", 20, true},
      {"bar loop, three days", 3 * 24, true},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> grid = steps_from(kDayStart, kHour, c.hours);
    MapStore store;
    store.bars[1] = wandering_bars(1, grid, 0.0);
    BacktestConfig config =
        config_json(config_text("[1]", grid.front(), grid.back() + kHour, R"({"Hours": 1})"));
    if (c.bar_loop) {
      config.execution.orders.stop_loss = StopLossConfig{.stop_pct = 1.0};
      config.fees.default_fees.taker_fee_bps = 5.0;
    }
    ASSERT_EQ(is_fast_path_eligible(config), !c.bar_loop) << c.name;
    const auto strategy = compile_json(crossover_strategy());
    auto data = orchestrator::load_and_align(config, store);
    ASSERT_TRUE(data.ok()) << data.error().display();
    auto full = orchestrator::run_on_aligned(kx_expr::ExprEvaluator(), strategy, config,
                                             data->aligned, data->exec_bars, data->symbols,
                                             data->data_version, {}, {});
    ASSERT_TRUE(full.ok()) << c.name << ": " << full.error().display();
    auto lite = lite_run(strategy, config, *data);
    ASSERT_TRUE(lite.ok()) << c.name << ": " << lite.error().display();
    ASSERT_GT(full->trade_count(), 0u) << c.name << ": the case should trade";
    // Flat until the means exist (the slow one needs eight bars), so the full run's curve
    // starts at the capital.
    ASSERT_EQ(full->equity_curve->Value(0), config.initial_capital) << c.name;
    ASSERT_NE(full->metrics.total_return, 0.0) << c.name;
    EXPECT_EQ(lite->metrics.total_return, full->metrics.total_return) << c.name;
    EXPECT_EQ(lite->metrics.total_return, lite->final_equity / config.initial_capital - 1.0)
        << c.name;
  }
}

TEST(LiteRun, NamesTheStrategyAndTimesOnlyTheSignalAndSimulationPhases) {
  MapStore store;
  const std::vector<int64_t> grid = steps_from(kDayStart, kHour, 48);
  store.bars[1] = wandering_bars(1, grid, 0.0);
  const BacktestConfig config =
      config_json(config_text("[1]", grid.front(), grid.back() + kHour, R"({"Hours": 1})"));
  auto data = orchestrator::load_and_align(config, store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  const testing::LogCapture capture(kx_common::log::Level::Debug);
  auto lite = lite_run(compile_json(crossover_strategy()), config, *data);
  ASSERT_TRUE(lite.ok()) << lite.error().display();
  EXPECT_EQ(lite->strategy_name, "cross");
  const PhaseTimings& profile = lite->profile;
  EXPECT_EQ(profile.data_load_us + profile.align_us + profile.runtime_prep_us +
                profile.output_build_us + profile.total_us,
            0u);
  EXPECT_EQ(capture.texts("kx_core::orchestrator"),
            std::vector<std::string>{"lite: using fast-path simulation kernel"});
}

// With a signal interval of five minutes over minute bars, the lite run evaluates and
// simulates on five-minute bars stamped with each bucket's last minute.
struct HybridFixture {
  // Minutes 0..9 of a day: two five-minute buckets, closes 14 and 20.
  std::vector<int64_t> grid = steps_from(kDayStart, kMinute, 10);
  std::vector<double> closes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 20};
  MapStore store;
  std::string always_long = R"({"name": "long", "signals": {"c": {"Column": "close"}},
      "position_sizing": {"Literal": {"Float64": 1.0}},
      "parameters": {}, "constraints": [], "metadata": {}})";

  HybridFixture() { store.bars[1] = testing::close_bars(grid, closes); }
  BacktestConfig config(const std::string& extra = "") const {
    return config_json(
        config_text("[1]", grid.front(), grid.back() + kMinute, R"({"Minutes": 5})", extra));
  }
};

TEST(LiteRun, HybridModeTradesOnTheCoarseBars) {
  struct Case {
    const char* name;
    uint32_t signal_delay;
    double lite_equity;  // filled at the close of the coarse bar
    double full_equity;  // filled on the fine grid
  };
  const std::vector<Case> cases = {
      // Both fill at minute 4's close of 14: the full run places the value at its bucket's end.
      {"no delay", 0, 10000.0 / 14.0 * 20.0, 10000.0 / 14.0 * 20.0},
      // One coarse bar later is the last close; one fine row later is minute 5 at 15.
      {"one bar delay", 1, 10000.0, 10000.0 / 15.0 * 20.0},
  };
  const HybridFixture fixture;
  for (const Case& c : cases) {
    BacktestConfig config = fixture.config();
    config.execution.signal_delay = c.signal_delay;
    auto data = orchestrator::load_and_align(config, fixture.store);
    ASSERT_TRUE(data.ok()) << data.error().display();
    const auto strategy = compile_json(fixture.always_long);
    auto lite = lite_run(strategy, config, *data);
    ASSERT_TRUE(lite.ok()) << c.name << ": " << lite.error().display();
    EXPECT_DOUBLE_EQ(lite->final_equity, c.lite_equity) << c.name;
    EXPECT_EQ(lite->trade_count, 1u) << c.name;
    auto full = orchestrator::run(kx_expr::ExprEvaluator(), strategy, config, fixture.store);
    ASSERT_TRUE(full.ok()) << c.name << ": " << full.error().display();
    EXPECT_DOUBLE_EQ(full->equity_curve->Value(full->equity_curve->length() - 1), c.full_equity)
        << c.name;
  }
}

TEST(LiteRun, HybridExecutionBarsArePricedAtTheCoarseBarsTimestamp) {
  const HybridFixture fixture;
  BacktestConfig config = fixture.config(R"(,"execution_source":"venue")");
  auto data = orchestrator::load_and_align(config, fixture.store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  // Execution closes a quarter above the signal closes, minute by minute.
  std::vector<double> exec_closes;
  for (const double close : fixture.closes) exec_closes.push_back(close + 0.25);
  SymbolBatches exec;
  exec[1] = testing::close_bars(fixture.grid, exec_closes);
  const kx_expr::ExprEvaluator evaluator;
  auto lite = orchestrator::run_lite_on_aligned(evaluator, compile_json(fixture.always_long),
                                                config, data->aligned, exec, data->symbols, {},
                                                {});
  ASSERT_TRUE(lite.ok()) << lite.error().display();
  // The order sized at the coarse mark 14 fills at minute 4's execution close 14.25; read by
  // coarse row on the fine grid it would have filled at minute 0's 10.25.
  const double units = 10000.0 / 14.0;
  EXPECT_DOUBLE_EQ(lite->final_equity, 10000.0 - units * 14.25 + units * 20.0);
}

TEST(LiteRun, HybridExtraTimeframesAndExogenousSeriesReadTheCoarseBars) {
  const HybridFixture fixture;
  // A 10-minute timeframe over the minute grid, reduced to the coarse bars: the first coarse bar
  // has no finished 10-minute bar yet (NaN), so only the second can act. The exogenous series
  // is reduced to each coarse bar's last minute: 0 at minute 4, 1 at minute 9.
  BacktestConfig config = fixture.config(R"(,"extra_timeframes":{"10m":{"Minutes":10}})");
  auto data = orchestrator::load_and_align(config, fixture.store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  struct Case {
    const char* name;
    const char* sizing;
    double equity;
  };
  const std::vector<Case> cases = {
      {"extra timeframe", R"({"IfElse": [{"Gt": [{"Column": "10m.close"}, {"Literal": {"Float64": 0.0}}]},
          {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]})",
       10000.0},
      {"exogenous series", R"({"IfElse": [{"Gt": [{"Column": "exo.macro.v"}, {"Literal": {"Float64": 0.5}}]},
          {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]})",
       10000.0},
      {"exogenous series before its switch", R"({"IfElse": [{"Lt": [{"Column": "exo.macro.v"}, {"Literal": {"Float64": 0.5}}]},
          {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]})",
       10000.0 / 14.0 * 20.0},
  };
  std::vector<double> exo(10, 0.0);
  for (size_t i = 5; i < 10; ++i) exo[i] = 1.0;
  ExoColumns exo_columns;
  exo_columns["exo.macro.v"] = testing::f64_array(exo);
  for (const Case& c : cases) {
    const auto strategy = compile_json(
        std::string(R"({"name": "s", "signals": {"c": {"Column": "close"}}, "position_sizing": )") + c.sizing +
        R"(, "parameters": {}, "constraints": [], "metadata": {}})");
    const kx_expr::ExprEvaluator evaluator;
    auto lite = orchestrator::run_lite_on_aligned(evaluator, strategy, config, data->aligned,
                                                  std::nullopt, data->symbols, exo_columns, {});
    ASSERT_TRUE(lite.ok()) << c.name << ": " << lite.error().display();
    EXPECT_DOUBLE_EQ(lite->final_equity, c.equity) << c.name;
  }
}

TEST(LiteRun, RefusesWhatTheSignalPhaseRefuses) {
  const HybridFixture fixture;
  const BacktestConfig config = fixture.config();
  auto data = orchestrator::load_and_align(config, fixture.store);
  ASSERT_TRUE(data.ok()) << data.error().display();
  struct Case {
    const char* name;
    const char* strategy;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"boolean sizing",
       R"({"name": "b", "signals": {"c": {"Column": "close"}}, "position_sizing": {"Gt": [{"Column": "close"}, {"Literal": {"Float64": 1.0}}]},
           "parameters": {}, "constraints": [], "metadata": {}})",
       "expression error: position sizing expression must evaluate to Float64Array"},
      {"reference outside the universe",
       R"({"name": "r", "signals": {"other": {"SymbolRef": ["BTC", {"Column": "close"}]}},
           "position_sizing": {"Column": "other"}, "parameters": {}, "constraints": [], "metadata": {}})",
       "expression error: SymbolRef in signal 'other' references symbol 'BTC' which is not in the "
       "universe or symbol_names mapping"},
  };
  for (const Case& c : cases) {
    auto lite = lite_run(compile_json(c.strategy), config, *data);
    ASSERT_FALSE(lite.ok()) << c.name;
    EXPECT_EQ(lite.error().display(), c.error) << c.name;
  }
}

TEST(LiteRun, RefusesASignalIntervalOfZeroLengthAsTheFullRunDoes) {
  const HybridFixture fixture;
  BacktestConfig zero_bar = fixture.config();
  zero_bar.bar_interval = BarInterval::minutes(0);
  BacktestConfig zero_resample = fixture.config();
  zero_resample.resample_to = BarInterval::seconds(0);
  struct Case {
    const char* name;
    BacktestConfig config;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bar interval", zero_bar,
       "data error: signal interval has zero length: bar_interval Minutes(0)"},
      {"resampling interval", zero_resample,
       "data error: signal interval has zero length: resample_to Seconds(0)"},
  };
  const auto strategy = compile_json(fixture.always_long);
  for (const Case& c : cases) {
    auto data = orchestrator::load_and_align(c.config, fixture.store);
    ASSERT_TRUE(data.ok()) << c.name << ": " << data.error().display();
    auto full = orchestrator::run_on_aligned(kx_expr::ExprEvaluator(), strategy, c.config,
                                             data->aligned, data->exec_bars, data->symbols,
                                             data->data_version, {}, {});
    ASSERT_FALSE(full.ok()) << c.name;
    EXPECT_EQ(full.error().display(), c.error) << c.name;
    auto lite = lite_run(strategy, c.config, *data);
    ASSERT_FALSE(lite.ok()) << c.name;
    EXPECT_EQ(lite.error().display(), c.error) << c.name;
  }
}

// Days are timestamp / one day truncated toward zero, so the day around the epoch spans two
// days' worth of nanoseconds; each stored value is its day's last equity.
// A driver's call constants stand in for what each run would work out again: the constants of
// the run's own bars give the same figures to the bit, and the run does read the benchmark it
// is handed (other returns move alpha and beta) instead of its own.
TEST(LiteRun, TakesTheGridStepAndBenchmarkOfItsCallWhenGiven) {
  MapStore store;
  const std::vector<int64_t> grid = steps_from(kDayStart, kHour, 24 * 12);
  store.bars[1] = wandering_bars(1, grid, 0.0);
  store.bars[2] = wandering_bars(2, grid, 1.3);
  const BacktestConfig config =
      config_json(config_text("[1, 2]", grid.front(), grid.back() + kHour, R"({"Hours": 1})"));
  auto loaded = orchestrator::load_and_align(config, store);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  SharedRunData shared;
  shared.data = *std::move(loaded);
  prepare_lite_call_constants(shared);
  ASSERT_TRUE(shared.lite.has_value());
  EXPECT_EQ(shared.lite->grid_step_ns, kHour);

  const kx_strategy::CompiledStrategy strategy = compile_json(crossover_strategy("-0.5"));
  const kx_expr::ExprEvaluator evaluator;
  const auto run = [&](const LiteCallConstants* constants) {
    return orchestrator::run_lite_on_aligned(evaluator, strategy, config, shared.data.aligned,
                                             shared.data.exec_bars, shared.data.symbols, {}, {},
                                             constants);
  };
  auto own = run(nullptr);
  auto given = run(&*shared.lite);
  ASSERT_TRUE(own.ok() && given.ok());
  EXPECT_EQ(given->final_equity, own->final_equity);
  EXPECT_EQ(given->trade_count, own->trade_count);
  const auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
  for (const auto field : {&kx_analytics::PerformanceMetrics::alpha,
                           &kx_analytics::PerformanceMetrics::beta,
                           &kx_analytics::PerformanceMetrics::tstat_alpha,
                           &kx_analytics::PerformanceMetrics::total_return}) {
    EXPECT_EQ(bits(given->metrics.*field), bits(own->metrics.*field));
  }

  LiteCallConstants other = *shared.lite;
  for (size_t day = 0; day < other.benchmark_returns.size(); ++day) {
    other.benchmark_returns[day] = day % 2 == 0 ? 0.01 : -0.005;
  }
  auto moved = run(&other);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->final_equity, own->final_equity);
  EXPECT_NE(moved->metrics.beta, own->metrics.beta);
}

TEST(LiteRecorder, GroupsRowsByTheirTruncatedDayNumber) {
  constexpr int64_t kDay = kx_analytics::kNanosPerDay;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<int64_t> timestamps = {kMin,  kMin + 1, -kDay - 1, -kDay, -1, 0,
                                           kDay - 1, kDay, 3 * kDay, kMax - 1, kMax};
  LiteRecorder recorder(timestamps, 100.0);
  for (size_t row = 0; row < timestamps.size(); ++row) {
    recorder.after_row(row, 0.0, 100.0 + static_cast<double>(row), {}, {});
  }
  const LiteSimulation result = recorder.take();
  EXPECT_EQ(result.day_timestamps,
            (std::vector<int64_t>{kMin, -kDay - 1, -1, kDay, 3 * kDay, kMax - 1}));
  EXPECT_EQ(result.daily_equity, (std::vector<double>{101, 103, 106, 107, 108, 110}));
  EXPECT_EQ(result.final_equity, 110.0);
  EXPECT_EQ(result.max_drawdown, 0.0);
}

}  // namespace
}  // namespace kx_core
