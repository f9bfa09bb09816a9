/*
 * Runs run_portfolio over small in-memory stores of minute bars and compares the combined curve,
 * trades, positions, warnings and events with hand-worked figures or with a separate
 * orchestrator::run. The helpers at the top write strategies and settings as JSON, compile them
 * into a PortfolioInput and unpack Arrow arrays into vectors, so a test states little more than
 * weights, sizing, closes and rules. Fees and slippage are zero and signals act without delay at
 * the close, which keeps the expected amounts in round numbers. The PortfolioRules tests skip the
 * run and call the rule functions directly, passing returns and drawdowns as fractions while rule
 * limits are percentages.
 */
#include "kx_core/portfolio/portfolio_runner.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_analytics/performance_metrics.h"
#include "kx_common/log.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/portfolio/risk_rules.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_core::portfolio_runner {
namespace {

using testing::close_bars;
using testing::compile_json;
using testing::config_json;
using testing::MapStore;

constexpr int64_t kMinute = testing::kMinuteNs;
// 2023-11-14 01:00 UTC: a few hours of minute bars stay inside one UTC day.
constexpr int64_t kStart = 1'699'923'600'000'000'000;

std::vector<int64_t> minutes(size_t count) { return testing::minute_stamps(kStart, count); }

// Both arguments are pasted in unescaped: the name must hold no quote or backslash, and the sizing
// must be a complete JSON expression, such as the text returned by constant().
std::string strategy_json(const std::string& name, const std::string& sizing) {
  return R"({"name": ")" + name + R"(", "signals": {"px": {"Column": "close"}},)"
         R"( "position_sizing": )" + sizing +
         R"(, "parameters": {}, "constraints": [], "metadata": {}})";
}
// std::to_string writes six decimals, so 0.25 becomes 0.250000 and anything finer than a millionth
// would be rounded away.
std::string constant(double fraction) {
  return R"({"Literal": {"Float64": )" + std::to_string(fraction) + "}}";
}
// Fully invested while the close is below 11.5, flat otherwise.
std::string below_11_5() {
  // The comparison is strict and reads the close of the current bar. Closes 10, 11, 12, 9 give
  // targets 1, 1, 0, 1.
  return R"({"IfElse": [{"Lt": [{"Column": "close"}, {"Literal": {"Float64": 11.5}}]},
                        {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]})";
}

// One-minute bars of the universe, no costs; `fees_extra` and `extra` are spliced into the fee
// object and the top-level object (start them with a comma).
std::string config_text(const std::string& universe, size_t bars, double capital,
                        const std::string& extra = "", const std::string& fees_extra = "") {
  // The end lies `bars` minutes after the start, so four bars give a range from 01:00 to 01:04.
  // The capital also passes through std::to_string, which keeps six decimals. Because the
  // execution object has no delay and fills at the close, a signal raised by the close of 12 sells
  // at 12.
  return R"({"universe":)" + universe + R"(,"time_range":{"start":)" + std::to_string(kStart) +
         R"(,"end":)" + std::to_string(kStart + static_cast<int64_t>(bars) * kMinute) +
         R"(},"bar_interval":{"Minutes":1},"initial_capital":)" + std::to_string(capital) +
         R"(,"currency":"USD",)"
         R"("execution":{"signal_delay":0,"execution_price":"AtClose","max_position_pct":1.0,)"
         R"("allow_short":false,"allow_fractional":true,"skip_gap_bars":false},)"
         R"("fees":{"maker_fee_bps":0,"taker_fee_bps":0,"borrow_rate_annual_bps":0,"min_fee":0)" +
         fees_extra + R"(},"slippage":{"FixedBps":{"bps":0}})" + extra + "}";
}

// The path crosses 11.5 upwards and comes back. below_11_5() therefore buys at 10, holds at 11,
// sells at 12 and buys again at 9: three trades and a gain of 20%.
const std::vector<double> kCloses = {10, 11, 12, 9};

// Bars are stored under symbol 1, the one that a "[1]" universe asks for. A test that lists
// another symbol has to add its bars itself.
MapStore one_symbol_store(const std::vector<double>& closes = kCloses) {
  MapStore store;
  store.bars[1] = close_bars(minutes(closes.size()), closes);
  return store;
}

// One slot before compilation. The sizing is JSON text and the weight is a fraction of the initial
// capital, so 0.3 of 1000 starts the slot with 300.
struct SlotSpec {
  std::string name;
  std::string sizing;
  double weight;
};

// Slots keep the order of the specs, and the tests depend on it: trades are joined, warnings
// listed and the first failure chosen in that order. Weights and names go in unchecked, so that
// the refusal tests can hand invalid ones to run_portfolio. By default there are no rules and no
// rebalancing.
PortfolioInput portfolio(const std::vector<SlotSpec>& specs,
                         std::vector<RiskRuleJson> rules = {},
                         RebalanceJson rebalance = NoRebalance{}) {
  PortfolioInput input;
  for (const SlotSpec& spec : specs) {
    input.slots.push_back({spec.name, compile_json(strategy_json(spec.name, spec.sizing)),
                           spec.weight});
  }
  input.risk_rules = std::move(rules);
  input.rebalance = std::move(rebalance);
  return input;
}

// The cast is unchecked, so ArrayType must be the array's real type. Nulls are not looked at
// either: a null entry would come out as whatever its value buffer holds.
template <class ArrayType>
auto values_of(const std::shared_ptr<arrow::Array>& array) {
  const auto& typed = static_cast<const ArrayType&>(*array);
  std::vector<std::decay_t<decltype(typed.Value(0))>> values;
  for (int64_t i = 0; i < typed.length(); ++i) values.push_back(typed.Value(i));
  return values;
}
std::vector<double> f64_values(const std::shared_ptr<arrow::Array>& array) {
  return values_of<arrow::DoubleArray>(array);
}
// The column must exist, because GetColumnByName returns a null pointer for an unknown name and
// values_of dereferences it.
std::vector<double> column(const RunOutput& output, const std::string& name) {
  return f64_values(output.positions->GetColumnByName(name));
}

// The reference is an ordinary run that starts with the slot's share, 0.4 of 1000. Equity and
// returns are compared with exact equality, so even a last-bit difference from summing or scaling
// would fail here.
TEST(PortfolioRunner, OneSlotIsTheSingleRunAtItsShareOfTheCapital) {
  const MapStore store = one_symbol_store();
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  auto result = run_portfolio(portfolio({{"swing", below_11_5(), 0.4}}), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();

  // Only the capital differs between the two runs. The original config stays untouched because the
  // manifest check further down compares against it.
  BacktestConfig scaled = config;
  scaled.initial_capital = 400;
  const auto evaluator = orchestrator::default_signal_evaluator();
  auto single = orchestrator::run(*evaluator, compile_json(strategy_json("swing", below_11_5())),
                                  scaled, store);
  ASSERT_TRUE(single.ok()) << single.error().display();
  // Trade offsets belong to portfolio output alone: a plain run leaves them empty, while the
  // portfolio reports a single 0 for its one slot.
  EXPECT_TRUE(single->slot_trade_starts.empty());

  const RunOutput& combined = result->combined;
  EXPECT_EQ(f64_values(combined.equity_curve), f64_values(single->equity_curve));
  EXPECT_EQ(f64_values(combined.daily_returns), f64_values(single->daily_returns));
  EXPECT_TRUE(combined.trades->Equals(*single->trades));
  EXPECT_TRUE(combined.positions->Equals(*single->positions));
  EXPECT_EQ(combined.slot_trade_starts, (std::vector<uint64_t>{0}));
  // The portfolio's metrics carry no regression and no trade statistics.
  kx_analytics::PerformanceMetrics expected = single->metrics;
  expected.alpha = expected.beta = expected.tstat_alpha = 0.0;
  expected.trade_stats.reset();
  EXPECT_EQ(combined.metrics, expected);

  EXPECT_EQ(combined.manifest.strategy_name, "portfolio");
  EXPECT_EQ(combined.manifest.config, config);  // the caller's capital, not the slot's
  EXPECT_EQ(combined.manifest.strategy_code_hash, single->manifest.strategy_code_hash);
  EXPECT_EQ(combined.manifest.data_versions, single->manifest.data_versions);
  EXPECT_EQ(combined.profile, PhaseTimings{});
  EXPECT_TRUE(combined.warnings.empty());
  EXPECT_TRUE(result->risk_events.empty());

  // This check is fatal, because at() would throw if the slot's summary were missing.
  ASSERT_EQ(result->summaries.size(), 1u);
  const SlotSummary& summary = result->summaries.at("swing");
  EXPECT_EQ(summary.name, "swing");
  EXPECT_EQ(summary.trade_count, single->trade_count());
  EXPECT_EQ(summary.equity_curve, f64_values(single->equity_curve));
  EXPECT_EQ(summary.final_capital, summary.equity_curve.back());
  EXPECT_FALSE(summary.killed);
}

// The weights add up to 0.6, so the combined run starts at 600 and the remaining 400 appears in no
// column. Equity, position and capital are plain sums of the two slots, row by row.
TEST(PortfolioRunner, TwoSlotsSumTheirEquityPositionsAndCash) {
  const MapStore store = one_symbol_store();
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  auto result = run_portfolio(
      portfolio({{"swing", below_11_5(), 0.3}, {"half", constant(0.5), 0.3}}), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  const RunOutput& combined = result->combined;

  // swing (300): 30 units at 10, sold at 12 for 360, 40 units at 9 -> 300, 330, 360, 360.
  // half (300): 15 units at 10, 150 in cash -> 300, 315, 330, 285.
  EXPECT_EQ(f64_values(combined.equity_curve), (std::vector<double>{600, 645, 690, 645}));
  EXPECT_EQ(column(combined, "equity"), (std::vector<double>{600, 645, 690, 645}));
  // 30 + 15 units on the first two bars, 0 + 15 once swing has sold, then 40 + 15 after it buys
  // back at 9.
  EXPECT_EQ(column(combined, "position"), (std::vector<double>{45, 45, 15, 55}));
  // While swing is invested it holds no cash, which leaves only half's 150. On the third bar its
  // sale adds 360, giving 510.
  EXPECT_EQ(column(combined, "capital"), (std::vector<double>{150, 150, 510, 150}));
  EXPECT_EQ(column(combined, "close"), kCloses);
  EXPECT_EQ(values_of<arrow::TimestampArray>(combined.positions->GetColumnByName("timestamp")),
            minutes(kCloses.size()));

  // swing's three trades, then half's one.
  ASSERT_EQ(combined.trade_count(), 4u);
  EXPECT_EQ(f64_values(combined.trades->GetColumnByName("quantity")),
            (std::vector<double>{30, 30, 40, 15}));
  // An entry is the index of a slot's first row in the joined trades: rows 0 to 2 are swing's and
  // row 3 is half's.
  EXPECT_EQ(combined.slot_trade_starts, (std::vector<uint64_t>{0, 3}));

  // Return is measured on the 600 that was allocated, not on the 1000 in the config, and comes to
  // 7.5%. Drawdown is a negative fraction, here the fall from the peak of 690 to 645, about -6.5%.
  EXPECT_DOUBLE_EQ(combined.metrics.total_return, 645.0 / 600.0 - 1.0);
  EXPECT_DOUBLE_EQ(combined.metrics.max_drawdown, 645.0 / 690.0 - 1.0);
  EXPECT_EQ(combined.manifest.config.initial_capital, 1000);

  EXPECT_EQ(result->summaries.at("swing").equity_curve, (std::vector<double>{300, 330, 360, 360}));
  EXPECT_EQ(result->summaries.at("swing").trade_count, 3u);
  EXPECT_EQ(result->summaries.at("half").final_capital, 285);
  // A constant target trades once. At 11 the 15 units are worth 165 of 315, more than half, yet
  // the position is not trimmed back.
  EXPECT_EQ(result->summaries.at("half").trade_count, 1u);
}

// Over several symbols the positions table has one row per output row and symbol, so the curve's
// timestamps are its distinct ones.
TEST(PortfolioRunner, SeveralSymbolsKeepRowsMatchedAndTimestampsDistinct) {
  MapStore store;
  store.bars[1] = close_bars(minutes(4), {10, 11, 12, 9}, 1);
  store.bars[2] = close_bars(minutes(4), {20, 19, 21, 22}, 2);
  const BacktestConfig config = config_json(config_text("[1, 2]", 4, 1000));
  auto result = run_portfolio(
      portfolio({{"a", constant(0.25), 0.5}, {"b", constant(0.5), 0.25}}), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  const RunOutput& combined = result->combined;
  // Four timestamps times two symbols make eight position rows, but the curve has one point per
  // timestamp.
  ASSERT_EQ(combined.positions->num_rows(), 8);
  ASSERT_EQ(combined.equity_curve->length(), 4);

  const std::vector<double> a = result->summaries.at("a").equity_curve;
  const std::vector<double> b = result->summaries.at("b").equity_curve;
  const std::vector<double> equity = column(combined, "equity");
  const std::vector<double> curve = f64_values(combined.equity_curve);
  for (size_t row = 0; row < 4; ++row) {
    // The sum is recomputed here, so it gets a rounding allowance. The two lines below compare
    // copies of one number and demand exact equality. Rows 2 * row and 2 * row + 1 are the two
    // symbols of one timestamp, and both carry the equity of the whole portfolio rather than a
    // share per symbol.
    EXPECT_DOUBLE_EQ(curve[row], a[row] + b[row]) << row;
    EXPECT_EQ(equity[2 * row], curve[row]) << row;
    EXPECT_EQ(equity[2 * row + 1], curve[row]) << row;
  }
  EXPECT_DOUBLE_EQ(combined.metrics.total_return, curve.back() / curve.front() - 1.0);
}

TEST(PortfolioRunner, RefusesEmptyPortfoliosAndOverAllocatedWeightsBeforeReadingData) {
  const MapStore empty_store;  // every load would fail
  const BacktestConfig config = config_json(config_text("[1]", 4, 1000));
  struct Case {
    std::vector<double> weights;
    std::string error;
  };
  // The sum is printed with four decimals. 0.5 + 0.5001 shows that an excess of one ten-thousandth
  // is already refused.
  for (const Case& c : std::vector<Case>{
           {{}, "strategy error: portfolio must have at least one strategy"},
           {{0.5, 0.5001}, "strategy error: strategy weights sum to 1.0001, must be <= 1.0"},
           {{0.7, 0.7}, "strategy error: strategy weights sum to 1.4000, must be <= 1.0"},
       }) {
    std::vector<SlotSpec> specs;
    for (double weight : c.weights) {
      // The name takes the size before the push, giving s0, s1 and so on. Distinct names keep the
      // duplicate-name refusal from hiding the weight error.
      specs.push_back({"s" + std::to_string(specs.size()), constant(1.0), weight});
    }
    auto result = run_portfolio(portfolio(specs), config, empty_store);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
  }
  // An empty call list proves the order of work: the portfolio is validated before the store is
  // asked for anything.
  EXPECT_TRUE(empty_store.load_calls.empty());
}

TEST(PortfolioRunner, AcceptsWeightsWithinRoundingOfOneAndBelowOne) {
  const MapStore store = one_symbol_store();
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  // The first pair sums to 1.0000000005 and must pass, whereas the 1.0001 of the previous test
  // must not, so the tolerance lies between the two.
  for (const auto& weights : std::vector<std::vector<double>>{
           {0.5, 0.5000000005}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.25}}) {
    std::vector<SlotSpec> specs;
    for (double weight : weights) {
      // A target of 0 buys nothing, so the first curve point is exactly the capital that was
      // handed out.
      specs.push_back({"s" + std::to_string(specs.size()), constant(0.0), weight});
    }
    auto result = run_portfolio(portfolio(specs), config, store);
    ASSERT_TRUE(result.ok()) << result.error().display();
    double sum = 0;
    for (double weight : weights) sum += weight;
    // Unallocated capital is not part of the curve.
    EXPECT_DOUBLE_EQ(result->combined.equity_curve->Value(0), 1000 * sum);
  }
  // A negative weight passes the sum but gives its slot a negative capital, which its run
  // refuses.
  auto negative =
      run_portfolio(portfolio({{"long", constant(0.0), 0.5}, {"short", constant(0.0), -0.1}}),
                    config, store);
  // 0.5 - 0.1 is 0.4, well under the limit, so the refusal comes only when the slot runs with -0.1
  // * 1000 = -100.
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().display(),
            "strategy error: strategy 'short' failed: data error: equity values must be > 0, got "
            "initial=-100, final=-100");
}

TEST(PortfolioRunner, LoadErrorsPassUnchanged) {
  const MapStore store = one_symbol_store();
  // The store has bars for symbol 1 only, so loading symbol 9 fails. Data is loaded for the
  // portfolio as a whole, which is why the expected text has no slot name in front.
  const BacktestConfig config = config_json(config_text("[1, 9]", kCloses.size(), 1000));
  auto result = run_portfolio(portfolio({{"a", constant(1.0), 0.5}}), config, store);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "data error: backtest received empty bar dataset for symbol SymbolId(9)");
}

TEST(PortfolioRunner, AFailingSlotFailsTheWholeRunWithItsName) {
  const MapStore store = one_symbol_store();
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  const std::string missing = R"({"Column": "no_such_column"})";
  const auto evaluator = orchestrator::default_signal_evaluator();
  // This run serves only to obtain the error text. Taking it from the orchestrator keeps the test
  // independent of how a missing column is worded.
  auto alone = orchestrator::run(*evaluator, compile_json(strategy_json("bad", missing)), config,
                                 store);
  ASSERT_FALSE(alone.ok());

  // The good slot comes first and could complete, yet no partial result is returned.
  auto second = run_portfolio(portfolio({{"good", constant(1.0), 0.5}, {"bad", missing, 0.5}}),
                              config, store);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display(),
            "strategy error: strategy 'bad' failed: " + alone.error().display());
  // Only the first failure in slot order is reported.
  auto both = run_portfolio(
      portfolio({{"first", missing, 0.5}, {"bad", missing, 0.5}}), config, store);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().display(),
            "strategy error: strategy 'first' failed: " + alone.error().display());
}

TEST(PortfolioRunner, SlotWarningsCarryTheSlotNameAndUnappliedRulesWarnOnce) {
  const MapStore store = one_symbol_store();
  // The bars have no "funding" column, so both slot runs raise the same warning and only the name
  // in brackets tells them apart.
  const BacktestConfig config = config_json(
      config_text("[1]", kCloses.size(), 1000, "", R"(,"funding_rate_column":"funding")"));
  const std::string funding = "funding rate column 'funding' is missing; funding pnl disabled";
  auto result = run_portfolio(
      portfolio({{"trend", below_11_5(), 0.5}, {"carry", constant(0.5), 0.5}},
                {MaxGrossExposureRule{150}, MaxDrawdownRule{90}, MaxNetExposureRule{12.5}},
                PeriodicRebalance{5}),
      config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  // The order is part of the check: slot warnings in slot order, then unapplied risk rules in rule
  // order, then the rebalance rule. MaxDrawdown is missing from the list because it is evaluated.
  EXPECT_EQ(result->combined.warnings,
            (std::vector<std::string>{
                "[trend] " + funding,
                "[carry] " + funding,
                "risk rule MaxGrossExposure(150%) is not enforced: gross exposure was not limited",
                "risk rule MaxNetExposure(12.5%) is not enforced: net exposure was not limited",
                "rebalance rule Periodic(every 5 bars) is not enforced: slots were not rebalanced",
            }));
  // The combined curve is 1000, 1075, 1150, 1075, a fall of about 6.5%, far from the 90% limit, so
  // the evaluated rule stays silent.
  EXPECT_TRUE(result->risk_events.empty());
}

TEST(PortfolioRunner, UnappliedRulesChangeNothingButTheWarnings) {
  const MapStore store = one_symbol_store();
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  const auto specs = std::vector<SlotSpec>{{"a", below_11_5(), 0.5}, {"b", constant(0.5), 0.5}};
  auto plain = run_portfolio(portfolio(specs), config, store);
  // A 1% cap would bite at once if it were applied: on the first bar slot a is fully invested and
  // b half, which makes 75% of the portfolio.
  auto capped = run_portfolio(portfolio(specs, {MaxNetExposureRule{1}}, ThresholdRebalance{0.5}),
                              config, store);
  ASSERT_TRUE(plain.ok() && capped.ok());
  EXPECT_EQ(f64_values(capped->combined.equity_curve), f64_values(plain->combined.equity_curve));
  EXPECT_TRUE(capped->combined.trades->Equals(*plain->combined.trades));
  EXPECT_EQ(capped->combined.warnings,
            (std::vector<std::string>{
                "risk rule MaxNetExposure(1%) is not enforced: net exposure was not limited",
                "rebalance rule Threshold(0.5% drift) is not enforced: slots were not rebalanced",
            }));
}

TEST(PortfolioRunner, KillSwitchAndDrawdownRecordEventsAndChangeNothing) {
  // "swing" gains, "loser" holds through the fall from 12 to 6.
  const MapStore store = one_symbol_store({10, 11, 12, 6});
  const BacktestConfig config = config_json(config_text("[1]", 4, 1000));
  const std::vector<SlotSpec> specs = {{"loser", constant(1.0), 0.5},
                                       {"swing", below_11_5(), 0.5}};
  // Two of the four rules must stay silent. The 25% fall is within the limit of 50, and swing ends
  // 20% up, so its limit of 1 is not reached.
  auto result = run_portfolio(portfolio(specs,
                                        {MaxDrawdownRule{50}, StrategyKillSwitchRule{"swing", 1},
                                         StrategyKillSwitchRule{"loser", 30}, MaxDrawdownRule{5}}),
                              config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  // loser: 500, 550, 600, 300 (-40 %); swing: 500, 550, 600, 600.
  EXPECT_EQ(f64_values(result->combined.equity_curve),
            (std::vector<double>{1000, 1100, 1200, 900}));
  // The kill switch measures loser from start to end, 300 / 500 - 1 = -40%, beyond its limit of
  // 30. The portfolio drawdown is 900 / 1200 - 1 = -25%, beyond 5.
  EXPECT_EQ(result->risk_events,
            (std::vector<RiskEvent>{
                {"StrategyKillSwitch(loser)", "strategy 'loser' exceeded loss threshold"},
                {"MaxDrawdown(5%)", "portfolio drawdown -25.00% exceeds threshold 5%"},
            }));
  // The flag is a record, not an action: loser keeps its position to the last bar and its 300
  // still counts in the combined curve.
  EXPECT_TRUE(result->summaries.at("loser").killed);
  EXPECT_FALSE(result->summaries.at("swing").killed);
  EXPECT_EQ(result->summaries.at("loser").final_capital, 300);
}

// Each slot's summary is kept under its name, so two slots of one name would lose one of them.
TEST(PortfolioRunner, RefusesTwoSlotsOfOneNameBeforeReadingData) {
  const MapStore empty_store;
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  // The twins are not adjacent and differ in sizing and weight, so the name alone decides. The
  // weights sum to 0.7, which keeps the over-allocation error out of the way.
  auto result = run_portfolio(portfolio({{"twin", constant(0.0), 0.2},
                                         {"other", constant(0.0), 0.2},
                                         {"twin", below_11_5(), 0.3}}),
                              config, empty_store);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "strategy error: duplicate strategy name in portfolio: 'twin'");
  EXPECT_TRUE(empty_store.load_calls.empty());
}

// 180 minute bars reported hourly: the metrics read the curve as hourly points.
TEST(PortfolioRunner, MetricsUseTheBarLengthOfTheOutputResolution) {
  std::vector<double> closes(180);
  // The sine turns negative at bar 63 and positive again at bar 126. The strategy below is
  // therefore flat, then invested, then flat, and the curve has movement for the metrics to
  // measure.
  for (size_t i = 0; i < closes.size(); ++i) closes[i] = 100 + 10 * std::sin(0.05 * i);
  const MapStore store = one_symbol_store(closes);
  const BacktestConfig config = config_json(
      config_text("[1]", closes.size(), 1000, R"(,"output_resolution":{"Hours":1})"));
  auto result = run_portfolio(portfolio({{"swing", R"({"IfElse": [{"Lt": [{"Column": "close"},
      {"Literal": {"Float64": 100.0}}]}, {"Literal": {"Float64": 1.0}},
      {"Literal": {"Float64": 0.0}}]})", 1.0}}), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  const RunOutput& combined = result->combined;
  // Three hours give only a handful of hourly points. Without this guard the test could pass on a
  // curve that was never thinned out.
  ASSERT_LT(combined.equity_curve->length(), 10);

  const std::vector<double> curve = f64_values(combined.equity_curve);
  const auto stamps =
      values_of<arrow::TimestampArray>(combined.positions->GetColumnByName("timestamp"));
  // Only the bar length varies between calls; curve, stamps and rates are those of the run.
  // ASSERT_TRUE cannot be used in a lambda that returns a value, hence the EXPECT and the empty
  // metrics as a fallback.
  auto metrics_at = [&](double bar_seconds) {
    auto metrics = kx_analytics::compute_performance_metrics_with_rf(
        curve, stamps, bar_seconds, config.trading_days_per_year, config.risk_free_rate);
    EXPECT_TRUE(metrics.ok());
    return metrics.ok() ? *metrics : kx_analytics::PerformanceMetrics{};
  };
  EXPECT_EQ(combined.metrics, metrics_at(3600));
  // Shows that the bar length matters for this curve; otherwise the equality above would also hold
  // with the wrong one.
  EXPECT_NE(combined.metrics.sharpe, metrics_at(60).sharpe);
}

TEST(PortfolioRunner, LogsTheStartAndTheEndOfTheRun) {
  // The capture has to exist before the run starts, or the first message would be missed.
  const testing::LogCapture capture(kx_common::log::Level::Info);
  const MapStore store = one_symbol_store();
  const BacktestConfig config = config_json(config_text("[1]", kCloses.size(), 1000));
  auto result = run_portfolio(
      portfolio({{"swing", below_11_5(), 0.3}, {"half", constant(0.5), 0.3}}), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  const std::vector<std::string> messages = capture.texts(kPortfolioTarget);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "portfolio: data loaded, running strategies strategies=2 universe=1");
  // Finding the prefix at position 0 means that the message starts with it. The elapsed time
  // differs from run to run, so only the text around it is compared. The four trades are swing's
  // three and half's one.
  EXPECT_EQ(messages[1].rfind("portfolio: complete elapsed_ms=", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find(" strategies=2 combined_trades=4"), std::string::npos)
      << messages[1];
}

TEST(PortfolioRules, KillSwitchFiresStrictlyBelowTheLossLimitOfTheNamedSlot) {
  const std::vector<RiskRuleJson> one = {StrategyKillSwitchRule{"a", 10}};
  struct Case {
    std::string slot;
    double total_return;
    bool fires;
  };
  // A limit of 10 means a return below -0.10, so exactly -0.10 does not fire. NaN does not fire
  // either, since comparisons with it are false. Slot names must match exactly, including case and
  // trailing spaces.
  for (const Case& c : std::vector<Case>{{"a", -0.11, true},
                                         {"a", -0.10, false},
                                         {"a", std::numeric_limits<double>::quiet_NaN(), false},
                                         {"a", 0.5, false},
                                         {"A", -0.5, false},
                                         {"a ", -0.5, false}}) {
    const auto event = kill_switch_event(one, c.slot, c.total_return);
    EXPECT_EQ(event.has_value(), c.fires) << c.slot << " " << c.total_return;
  }
  // The first rule that fires gives the only event, after one that does not.
  const std::vector<RiskRuleJson> several = {
      MaxDrawdownRule{1}, StrategyKillSwitchRule{"a", 50}, StrategyKillSwitchRule{"a", 10},
      StrategyKillSwitchRule{"a", 5}};
  // A loss of 20% is within the limit of 50 but beyond both 10 and 5, and still yields one event.
  EXPECT_EQ(kill_switch_event(several, "a", -0.2),
            (RiskEvent{"StrategyKillSwitch(a)", "strategy 'a' exceeded loss threshold"}));
  EXPECT_FALSE(kill_switch_event(several, "a", -0.04).has_value());
}

TEST(PortfolioRules, DrawdownEventsPerRuleWithTheThresholdAsWritten) {
  const std::vector<RiskRuleJson> rules = {MaxDrawdownRule{10}, StrategyKillSwitchRule{"a", 1},
                                           MaxDrawdownRule{20}, MaxDrawdownRule{12.5}};
  // Each drawdown rule is judged by itself and events follow rule order: 15% is beyond 10 and 12.5
  // but not 20. The kill switch in the list is ignored here.
  EXPECT_EQ(drawdown_events(rules, -0.15),
            (std::vector<RiskEvent>{
                {"MaxDrawdown(10%)", "portfolio drawdown -15.00% exceeds threshold 10%"},
                {"MaxDrawdown(12.5%)", "portfolio drawdown -15.00% exceeds threshold 12.5%"}}));
  EXPECT_EQ(drawdown_events(rules, -0.25).size(), 3u);
  EXPECT_TRUE(drawdown_events(rules, -0.1).empty());  // at the threshold, not beyond it
  EXPECT_TRUE(drawdown_events(rules, 0.0).empty());
}

}  // namespace
}  // namespace kx_core::portfolio_runner
