/*
 * Checks run_signal_phase, which evaluates a strategy's signals for the symbols of a universe and
 * then its position sizing. The phase returns the sizing series, so most tests make the signal
 * under test the sizing expression and read its values there. Per-symbol signals come first, level
 * by level, and multi-symbol ones afterwards, which decides what a signal may refer to. Other
 * tests swap in evaluators that count calls or return nothing, or compare error texts, log records
 * and memory use.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/column_pool.h"
#include "kx_common/log.h"
#include "kx_core/pipeline/multi_symbol_signals.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/tests/support/signal_fixtures.h"

namespace kx_core {
namespace {

using testing::binary;
using testing::col;
using testing::CountingEvaluator;
using testing::EmptyEvaluator;
using testing::Expr;
using testing::Kind;
using testing::lit;
using testing::same_values;
using testing::strategy_of;
using testing::three_symbols;
using testing::unary;
using testing::Universe;
using testing::values_of;

// Marks a missing value in the expected lists. NaN is unequal to itself, so these lists are
// compared with same_values instead of ==.
constexpr double kNaN = NAN;

// The defaults mean no symbol names, no exogenous data and no hybrid state, so symbols are
// referred to by their decimal ids and signals run on the aligned bars.
struct PhaseInputs {
  BacktestConfig config;
  ExoColumns exo_columns;
  ExoSourceBatches exo_sources;
  RunIntervals intervals;
  TimeframePrep timeframes;
};

// A null evaluator selects the standard one, which is built once and shared by later calls. A test
// passes its own to observe or disturb the evaluation.
kx_common::Result<SignalPhaseOutput> run_phase(
    const kx_strategy::CompiledStrategy& strategy, const Universe& universe,
    const PhaseInputs& inputs = {}, const kx_expr::SignalEvaluator* evaluator = nullptr) {
  static const kx_expr::ExprEvaluator standard;
  return run_signal_phase(evaluator != nullptr ? *evaluator : standard, strategy, inputs.config,
                          universe.aligned, universe.symbols, inputs.exo_columns,
                          inputs.exo_sources, inputs.intervals, inputs.timeframes);
}

// Signals of every class over the three symbols: a per-symbol pair on one level and one on the
// next, a cross-sectional rank, a reference to symbol 7's close and a composite spread against
// it.
std::vector<std::pair<std::string, Expr>> every_class() {
  // mom_plus and rank both read mom, so they need it finished first. spread mixes a reference with
  // other arithmetic, so the referenced close is first placed in a helper column, __sr_7_close,
  // whereas lead is a bare reference and needs none.
  return {
      {"mom", binary(Kind::Mul, col("close"), lit(2.0))},
      {"half", binary(Kind::Mul, col("close"), lit(0.5))},
      {"mom_plus", binary(Kind::Add, col("mom"), lit(1.0))},
      {"rank", unary(Kind::CrossSectionalRank, col("mom"))},
      {"lead", Expr::symbol_ref("7", col("close"))},
      {"spread", binary(Kind::Sub, col("close"), Expr::symbol_ref("7", col("close")))},
  };
}

TEST(SignalPhaseTest, EverySignalClassReachesThePositionSizing) {
  const Universe universe = three_symbols();
  struct Case {
    std::string column;
    std::map<SymbolId, std::vector<double>> expected;
  };
  // The closes are 10, 20, 30, 40 for symbol 3, then 11, 19, 31 and a missing value for symbol 7,
  // and 12, 18, 29, 41 for symbol 9. In row 0, mom is 20, 22, 24, which ranks as 0, 0.5, 1. In row
  // 3 the two remaining values rank as 0 and 1. The spread of symbol 3 in row 0 is 10 - 11 = -1.
  const std::vector<Case> cases = {
      {"half", {{3, {5, 10, 15, 20}}, {7, {5.5, 9.5, 15.5, kNaN}}, {9, {6, 9, 14.5, 20.5}}}},
      {"mom_plus", {{3, {21, 41, 61, 81}}, {7, {23, 39, 63, kNaN}}, {9, {25, 37, 59, 83}}}},
      // Row 3: symbol 7 has no value, so the other two rank between themselves.
      {"rank",
       {{3, {0, 1, 0.5, 0}}, {7, {0.5, 0.5, 1, kNaN}}, {9, {1, 0, 0, 1}}}},
      {"lead", {{3, {11, 19, 31, kNaN}}, {7, {11, 19, 31, kNaN}}, {9, {11, 19, 31, kNaN}}}},
      {"spread",
       {{3, {-1, 1, -1, kNaN}}, {7, {0, 0, 0, kNaN}}, {9, {1, -1, -2, kNaN}}}},
      // The composite's source column is named by its symbol text and column.
      {"__sr_7_close",
       {{3, {11, 19, 31, kNaN}}, {7, {11, 19, 31, kNaN}}, {9, {11, 19, 31, kNaN}}}},
  };
  for (const Case& c : cases) {
    // The full strategy runs again for each column, with the sizing merely naming it, so the other
    // signals are present while one is read.
    auto output = run_phase(strategy_of(every_class(), col(c.column)), universe);
    ASSERT_TRUE(output.ok()) << c.column << ": " << output.error().display();
    ASSERT_EQ(output->sizing.size(), 3u) << c.column;
    for (const auto& [symbol, expected] : c.expected) {
      EXPECT_TRUE(same_values(values_of(*output->sizing.at(symbol)), expected))
          << c.column << " for symbol " << symbol;
    }
  }
}

TEST(SignalPhaseTest, SymbolReferenceResultIsSharedNotCopied) {
  const Universe universe = three_symbols();
  // The step is called directly on hand-made environments, because the phase's output exposes the
  // sizing but not the signal columns behind it.
  SymbolEnvs envs;
  for (const SymbolId symbol : universe.symbols) {
    envs[symbol]["close"] = universe.aligned.bars.at(symbol)->GetColumnByName("close");
  }
  const auto strategy = strategy_of({{"lead", Expr::symbol_ref("7", col("close"))}}, col("lead"));
  ASSERT_TRUE(apply_symbol_ref_signals({"lead"}, strategy, {}, universe.symbols, envs).ok());
  for (const SymbolId symbol : universe.symbols) {
    // These are pointers, so equality means that the three symbols, 7 included, hold the same
    // array as symbol 7's close.
    EXPECT_EQ(envs.at(symbol).at("lead"), envs.at(7).at("close")) << symbol;
  }
}

TEST(SignalPhaseTest, CrossSectionalMeanSkipsMissingValues) {
  const Universe universe = three_symbols();
  auto output = run_phase(
      strategy_of({{"avg", unary(Kind::CrossSectionalMean, col("close"))}}, col("avg")), universe);
  ASSERT_TRUE(output.ok()) << output.error().display();
  for (const SymbolId symbol : universe.symbols) {
    // Row 0 is (10 + 11 + 12) / 3 = 11. In row 3 symbol 7 has no value, so the sum is divided by
    // two: (40 + 41) / 2 = 40.5. Symbol 7 still receives that mean.
    EXPECT_TRUE(same_values(values_of(*output->sizing.at(symbol)), {11, 19, 30, 40.5})) << symbol;
  }
}

TEST(SignalPhaseTest, SymbolNamesReplaceTheDecimalIds) {
  const Universe universe = three_symbols();
  PhaseInputs named;
  // Once names are configured they are the sole way to refer to a symbol: "ETH" resolves to 7,
  // while the text "7" is refused below although symbol 7 is in the universe.
  named.config.symbol_names = {{"ETH", 7}};
  auto by_name = run_phase(
      strategy_of({{"lead", Expr::symbol_ref("ETH", col("close"))}}, col("lead")), universe,
      named);
  ASSERT_TRUE(by_name.ok()) << by_name.error().display();
  EXPECT_TRUE(same_values(values_of(*by_name->sizing.at(3)), {11, 19, 31, kNaN}));

  auto by_id = run_phase(
      strategy_of({{"lead", Expr::symbol_ref("7", col("close"))}}, col("lead")), universe, named);
  ASSERT_FALSE(by_id.ok());
  EXPECT_EQ(by_id.error().display(),
            "expression error: SymbolRef in signal 'lead' references symbol '7' which is not in "
            "the universe or symbol_names mapping");

  // A universe of one symbol referring to itself reads its own column.
  Universe single = three_symbols();
  // The bars of symbols 7 and 9 stay in the map; the symbol list alone decides what is evaluated.
  single.symbols = {3};
  auto own = run_phase(
      strategy_of({{"lead", Expr::symbol_ref("3", col("close"))}}, col("lead")), single);
  ASSERT_TRUE(own.ok()) << own.error().display();
  EXPECT_TRUE(same_values(values_of(*own->sizing.at(3)), {10, 20, 30, 40}));
}

TEST(SignalPhaseTest, ReportsTheElapsedTimeAndTheSignalCount) {
  auto capture = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Info);
  kx_common::log::replace_sink(capture);
  auto output = run_phase(strategy_of(every_class(), col("rank")), three_symbols());
  // Removed before the first fatal check, so a failure cannot leave the capture installed for
  // later tests.
  kx_common::log::replace_sink(nullptr);
  ASSERT_TRUE(output.ok()) << output.error().display();
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, kx_common::log::Level::Info);
  EXPECT_EQ(records[0].target, "kx_core::orchestrator");
  // The count is that of the strategy's six signals; the helper column made for spread is not
  // included. The microseconds are cut to whole milliseconds, as in the phase itself.
  EXPECT_EQ(records[0].text, "phase 3/6: signals evaluated elapsed_ms=" +
                                 std::to_string(output->signal_eval_us / 1000) + " signals=6");
}

TEST(SignalPhaseTest, CycleFailsBeforeAnythingIsEvaluated) {
  // The sizing is plain close and could be evaluated despite the cycle, so zero calls show that
  // the ordering is checked before any evaluation. The counter is read with load() because
  // evaluation may run on several threads.
  CountingEvaluator evaluator;
  auto output = run_phase(
      strategy_of({{"a", col("b")}, {"b", col("a")}}, col("close")), three_symbols(), {},
      &evaluator);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().display(), "strategy error: circular dependency detected among signals");
  EXPECT_EQ(evaluator.calls.load(), 0);
}

TEST(SignalPhaseTest, TheFirstMissingSymbolInUniverseOrderIsReported) {
  Universe universe = three_symbols();
  // Symbols 5 and 6 both lack bars, so there are two possible errors, and the one earlier in the
  // list has to win.
  universe.symbols = {3, 5, 6, 7};
  // Repeated because a report that depended on thread timing could come out right in a single run.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto output = run_phase(strategy_of({{"a", col("close")}}, col("a")), universe);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().display(), "data error: missing aligned bars for SymbolId(5)");
  }
}

TEST(SignalPhaseTest, RefusesSignalsThatCannotBeComputed) {
  // Apart from the last case, the sizing is a plain close that evaluates without trouble, so the
  // message has to come from the signals. The last case has no signals and a comparison as sizing,
  // which yields booleans instead of Float64.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Expr>> signals;
    Expr sizing;
    // When empty, the decimal ids apply; when filled, these names replace them. Mapping a name to
    // 42 gives a symbol that resolves but is not in the universe, which fails later and with a
    // different message than an unknown name.
    std::map<std::string, uint32_t> symbol_names;
    std::string message;
  };
  const Expr close = col("close");
  // Symbol 7 is in the universe, so with this helper the symbol resolves and the column is what
  // fails.
  const auto ref7 = [](const std::string& column) { return Expr::symbol_ref("7", col(column)); };
  // The messages are compared in full and the checks have an order, so a change that moves one
  // check ahead of another can alter which error a case reports.
  const std::vector<Case> cases = {
      // Multi-symbol signals come after every per-symbol one, so a per-symbol signal cannot
      // read them.
      {"per-symbol reads cross-sectional",
       {{"rank", unary(Kind::CrossSectionalRank, close)},
        {"use", binary(Kind::Add, col("rank"), lit(1.0))}},
       close, {}, "expression error: unknown input column 'rank'"},
      // Only the cross-sectional node would be computed: the factor would be dropped silently.
      {"cross-sectional inside an expression",
       {{"twice", binary(Kind::Mul, lit(2.0), unary(Kind::CrossSectionalMean, close))}}, close,
       {},
       "expression error: cross-sectional signal 'twice' must be a single cross-sectional mean or "
       "rank of a column or signal name; define the rest of the expression as a separate signal"},
      {"cross-sectional of a cross-sectional",
       {{"nested", unary(Kind::CrossSectionalMean, unary(Kind::CrossSectionalRank, close))}},
       close, {},
       "expression error: cross-sectional signal 'nested' must be a single cross-sectional mean "
       "or rank of a column or signal name; define the rest of the expression as a separate "
       "signal"},
      {"cross-sectional of a sub-expression",
       {{"x", unary(Kind::CrossSectionalMean, binary(Kind::Mul, close, lit(2.0)))}}, close, {},
       "expression error: cross-sectional op argument must be a column or signal name, not a "
       "sub-expression; define the sub-expression as a separate signal"},
      {"cross-sectional unknown column", {{"x", unary(Kind::CrossSectionalMean, col("nope"))}},
       close, {},
       "expression error: cross-sectional signal 'x' references column 'nope' which is not "
       "available in symbol SymbolId(3) env"},
      {"cross-sectional of integers", {{"x", unary(Kind::CrossSectionalRank, col("trade_count"))}},
       close, {}, "expression error: cross-sectional input 'trade_count' must be Float64Array"},
      {"symbol text unknown", {{"lead", Expr::symbol_ref("ETH", close)}}, close, {},
       "expression error: SymbolRef in signal 'lead' references symbol 'ETH' which is not in the "
       "universe or symbol_names mapping"},
      {"named symbol outside the universe", {{"lead", Expr::symbol_ref("ETH", close)}}, close,
       {{"ETH", 42}}, "data error: missing env for SymbolId(42)"},
      {"referenced column unknown", {{"lead", ref7("nope")}}, close, {},
       "expression error: SymbolRef signal 'lead' references column 'nope' which is not "
       "available in symbol '7' (SymbolId(7)) env"},
      {"composite symbol unknown",
       {{"spread", binary(Kind::Sub, close, Expr::symbol_ref("ETH", close))}}, close, {},
       "expression error: SymbolRef in composite signal 'spread' references symbol 'ETH' which "
       "is not in the universe or symbol_names mapping"},
      {"composite source outside the universe",
       {{"spread", binary(Kind::Sub, close, Expr::symbol_ref("X", close))}}, close, {{"X", 42}},
       "data error: missing env for source SymbolId(42)"},
      {"composite source column unknown",
       {{"spread", binary(Kind::Sub, close, ref7("nope"))}}, close, {},
       "expression error: source column 'nope' not found in SymbolId(7) env"},
      // "A_B" with "c" and "A" with "B_c" would both be read as __sr_A_B_c.
      {"composite source names coincide",
       {{"s1", binary(Kind::Sub, close, Expr::symbol_ref("A_B", col("c")))},
        {"s2", binary(Kind::Sub, close, Expr::symbol_ref("A", col("B_c")))}},
       close, {{"A_B", 3}, {"A", 7}},
       "expression error: SymbolRef source column '__sr_A_B_c' of composite signal 's2' stands "
       "for both symbol 'A_B' column 'c' and symbol 'A' column 'B_c'"},
      // A reference to a sub-expression is no symbol reference; evaluated as a composite, the
      // evaluator refuses it.
      {"reference to a sub-expression",
       {{"lead", Expr::symbol_ref("7", binary(Kind::Mul, close, lit(2.0)))}}, close, {},
       "expression error: SymbolRef requires orchestrator-level multi-symbol handling; this op "
       "should not be evaluated per-symbol"},
      {"sizing not Float64", {}, binary(Kind::Gt, close, lit(1.0)), {},
       "expression error: position sizing expression must evaluate to Float64Array"},
  };
  const Universe universe = three_symbols();
  for (const Case& c : cases) {
    PhaseInputs inputs;
    inputs.config.symbol_names = c.symbol_names;
    auto output = run_phase(strategy_of(c.signals, c.sizing), universe, inputs);
    // Fatal, since the error is read next; the label tells which row of the table stopped the
    // loop.
    ASSERT_FALSE(output.ok()) << c.label;
    EXPECT_EQ(output.error().display(), c.message) << c.label;
  }
}

TEST(SignalPhaseTest, EmptyEvaluationResultsAreErrors) {
  // Its evaluations succeed without giving an array, so the phase itself has to notice the absent
  // result and name the signal or the sizing.
  const EmptyEvaluator evaluator;
  const Universe universe = three_symbols();
  struct Case {
    std::vector<std::pair<std::string, Expr>> signals;
    std::string message;
  };
  // In the second case b is listed first, but levels are sorted by name, so a is reported
  // whichever evaluation ends first. The case without signals gets as far as the sizing, which has
  // its own message.
  const std::vector<Case> cases = {
      {{{"a", col("close")}}, "expression error: signal 'a' produced no output"},
      // Two signals of one level are evaluated in parallel; the first in level order reports.
      {{{"b", col("close")}, {"a", col("close")}},
       "expression error: signal 'a' produced no output"},
      {{{"spread", binary(Kind::Sub, col("close"), Expr::symbol_ref("7", col("close")))}},
       "expression error: signal 'spread' produced no output"},
      {{}, "expression error: position sizing produced no output"},
  };
  for (const Case& c : cases) {
    auto output = run_phase(strategy_of(c.signals, col("close")), universe, {}, &evaluator);
    ASSERT_FALSE(output.ok()) << c.message;
    EXPECT_EQ(output.error().display(), c.message);
  }
}

TEST(SignalPhaseTest, HybridModeEvaluatesOnCoarseBarsAndPlacesSizingAtBucketEnds) {
  const Universe universe = three_symbols();
  PhaseInputs inputs;
  inputs.intervals.native_interval_ns = 60'000'000'000;
  inputs.intervals.signal_interval_ns = 120'000'000'000;
  HybridState hybrid;
  // First and last grid row of each bucket, both included. Sizing lands on the last rows, 1 and 3,
  // and rows 0 and 2 stay missing.
  hybrid.buckets = {{0, 1}, {2, 3}};
  for (const SymbolId symbol : universe.symbols) {
    testing::BarSpec spec;
    spec.timestamp = {120'000'000'000, 240'000'000'000};
    // These closes, 103 and 203 for symbol 3, are far from the native 10 to 40, so reading the
    // wrong bars would show in the result.
    spec.close = {100.0 + symbol, 200.0 + symbol};
    spec.symbol_id = symbol;
    hybrid.coarse_batches[symbol] = testing::make_bars(spec);
  }
  inputs.timeframes.hybrid = hybrid;
  // A grid-long exogenous column is reduced to its value at each bucket's last row.
  inputs.exo_columns["exo.vix.close"] = testing::f64_array({1.0, 2.0, 3.0, 4.0});

  auto sizing = run_phase(
      strategy_of({{"c", binary(Kind::Add, col("close"), col("exo.vix.close"))}}, col("c")),
      universe, inputs);
  ASSERT_TRUE(sizing.ok()) << sizing.error().display();
  // The exogenous values at rows 1 and 3 are 2 and 4. Symbol 3 gives 103 + 2 = 105 and 203 + 4 =
  // 207; symbol 9 gives 109 + 2 = 111 and 209 + 4 = 213.
  EXPECT_TRUE(same_values(values_of(*sizing->sizing.at(3)), {kNaN, 105.0, kNaN, 207.0}));
  EXPECT_TRUE(same_values(values_of(*sizing->sizing.at(9)), {kNaN, 111.0, kNaN, 213.0}));

  // This edits the copy held by the inputs. The strategy below has no signals, yet a symbol
  // without coarse bars is still refused, because the sizing needs them too.
  inputs.timeframes.hybrid->coarse_batches.erase(7);
  auto missing = run_phase(strategy_of({}, col("close")), universe, inputs);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: missing coarse bars for SymbolId(7)");
}

// A position sizing that repeats a signal's expression takes the signal's array: it costs no
// more column memory than one that names the signal, and gives the same values.
TEST(SignalPhaseTest, ThePositionSizingTakesWhatTheSignalsComputedAlready) {
  const Universe universe = three_symbols();
  const Expr mean = Expr::make(Kind::RollingMean, {col("close")}, {uint64_t{2}});
  // Runs the same strategy with a given sizing and returns the bytes requested from the column
  // pool together with symbol 7's sizing.
  const auto column_bytes = [&](Expr sizing) {
    arrow::MemoryPool* pool = kx_common::column_pool();
    // This Arrow counter is cumulative and does not fall when memory is freed, so a second
    // computation of the mean would show even if its array were dropped before the phase returned.
    // Other users of the pool during the run would be counted as well.
    const int64_t before = pool->total_bytes_allocated();
    auto output = run_phase(strategy_of({{"m", mean}}, std::move(sizing)), universe);
    // A fatal check returns without a value, which a lambda with a result does not allow. The
    // failure is therefore recorded here, and the return below avoids reading the sizing of a
    // failed run.
    EXPECT_TRUE(output.ok()) << output.error().display();
    return std::pair(pool->total_bytes_allocated() - before,
                     output.ok() ? values_of(*output->sizing.at(7)) : std::vector<double>{});
  };
  const auto [repeated_bytes, repeated] = column_bytes(mean);
  const auto [named_bytes, named] = column_bytes(col("m"));
  // Naming m requires no evaluation beyond the signal, so equal totals mean that the repeated
  // expression was not computed a second time.
  EXPECT_EQ(repeated_bytes, named_bytes);
  EXPECT_TRUE(same_values(repeated, named));
}

}  // namespace
}  // namespace kx_core
