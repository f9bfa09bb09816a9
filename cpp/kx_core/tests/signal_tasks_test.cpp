/*
 * Checks the two halves of signal evaluation: building the named columns one symbol's expressions
 * read, and running compiled signals over them. The environment tests feed aligned bars, extra
 * timeframe columns and exogenous data through env_of, then look up the resulting names, so both
 * precedence and omission show in the map. The task tests hand run_signal_eval_task a strategy
 * split into levels, where a later level may read what an earlier one produced. Inputs travel as
 * plain pointers, so the universe, sources, levels and strategy must outlive the call that uses
 * them.
 */
#include "kx_core/orchestrator/signal_tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kx_core/tests/support/column_edits.h"
#include "kx_core/tests/support/signal_fixtures.h"

namespace kx_core {
namespace {

using testing::binary;
using testing::col;
using testing::f64_array;
using testing::Kind;
using testing::lit;
using testing::same_values;
using testing::strategy_of;
using testing::three_symbols;
using testing::Universe;
using testing::values_of;

// Marks a row with no value in expected results. NaN is unequal to itself under ==, so such rows
// are compared through same_values.
constexpr double kNaN = NAN;

// Owns the maps that env_of passes on by address. A default-constructed one means no extra columns
// and no exogenous data.
struct EnvSources {
  MtfColumns mtf;
  ExoColumns exo;
  ExoSourceBatches exo_sources;
};

kx_common::Result<SymbolEnv> env_of(const Universe& universe, SymbolId symbol,
                                     const EnvSources& sources) {
  SymbolEnvInputs inputs;
  // The inputs borrow the caller's maps without copying them, so they are only good for the
  // duration of this call.
  inputs.aligned_bars = &universe.aligned.bars;
  inputs.mtf_columns = &sources.mtf;
  inputs.exo_columns = &sources.exo;
  inputs.exo_sources = &sources.exo_sources;
  return build_symbol_env(symbol, inputs);
}

// Exogenous source rows at 90 s and 200 s: as of the minute grid, row 0 sees none of them, rows
// 1 and 2 the first and row 3 the second.
BatchPtr exo_source_rows() {
  testing::BarSpec spec;
  spec.timestamp = {90'000'000'000, 200'000'000'000};
  spec.close = {5.0, 6.0};
  return testing::make_bars(spec);
}

TEST(SymbolEnvTest, BarColumnsThenExtraTimeframesThenExogenousColumns) {
  const Universe universe = three_symbols();
  EnvSources sources;
  const auto hourly = std::static_pointer_cast<arrow::DoubleArray>(f64_array({1, 2, 3, 4}));
  const auto replaced = std::static_pointer_cast<arrow::DoubleArray>(f64_array({9, 9, 9, 9}));
  // The name "close" collides with a bar column on purpose, while "1h.close" is new. Both belong
  // to symbol 3 only.
  sources.mtf[3] = {{"1h.close", hourly}, {"close", replaced}};
  // This map has no symbol key, so its columns reach symbol 7 as well, as checked below.
  sources.exo["exo.vix.close"] = f64_array({7, 7, 7, 7});
  sources.exo_sources[3] = exo_source_rows();

  auto env = env_of(universe, 3, sources);
  ASSERT_TRUE(env.ok()) << env.error().display();
  // Every bar column enters as the batch's own array.
  const auto& batch = universe.aligned.bars.at(3);
  // These are shared pointers, so equality means the same array object and not merely equal
  // values.
  EXPECT_EQ(env->at("open"), batch->GetColumnByName("open"));
  EXPECT_EQ(env->at("timestamp"), batch->GetColumnByName("timestamp"));
  EXPECT_EQ(env->at("1h.close"), hourly);
  EXPECT_EQ(env->at("close"), replaced);  // an extra column replaces the bar column
  EXPECT_TRUE(same_values(values_of(*env->at("exo.vix.close")), {7, 7, 7, 7}));
  ASSERT_TRUE(env->contains("exo.close"));
  EXPECT_TRUE(same_values(values_of(*env->at("exo.close")), {kNaN, 5, 5, 6}));
  // The source's timestamp serves only as the join key and is not published under the "exo."
  // prefix.
  EXPECT_FALSE(env->contains("exo.timestamp"));

  // Symbol 7 has no extra columns and no exogenous source.
  auto other = env_of(universe, 7, sources);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->contains("1h.close"));
  EXPECT_FALSE(other->contains("exo.close"));
  EXPECT_TRUE(other->contains("exo.vix.close"));
}

TEST(SymbolEnvTest, AnUnjoinableExogenousSourceIsLeftOut) {
  const Universe universe = three_symbols();
  EnvSources sources;
  sources.exo_sources[3] = exo_source_rows()->RemoveColumn(0).ValueOrDie();  // no timestamp
  auto env = env_of(universe, 3, sources);
  ASSERT_TRUE(env.ok()) << env.error().display();
  EXPECT_FALSE(env->contains("exo.close"));

  // Without a nanosecond timestamp in the environment the join has no rows to fill.
  EnvSources untimed;
  // The double array displaces the bar timestamp by the same precedence that replaced "close" in
  // the test above.
  untimed.mtf[3] = {{"timestamp", std::static_pointer_cast<arrow::DoubleArray>(
                                      f64_array({1, 2, 3, 4}))}};
  untimed.exo_sources[3] = exo_source_rows();
  auto joined = env_of(universe, 3, untimed);
  ASSERT_TRUE(joined.ok()) << joined.error().display();
  ASSERT_TRUE(joined->contains("exo.close"));
  // The column is present but has no rows, unlike a source lacking its own timestamp, which adds
  // no column.
  EXPECT_EQ(joined->at("exo.close")->length(), 0);
}

TEST(SymbolEnvTest, MissingBatchNamesTheSymbol) {
  const Universe universe = three_symbols();
  auto env = env_of(universe, 5, {});
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().display(), "data error: missing aligned bars for SymbolId(5)");
}

TEST(SignalTaskTest, OutputEntryPrefersOutputThenTheSmallestName) {
  const auto a = f64_array({1});
  const auto b = f64_array({2});
  const auto out = f64_array({3});
  // "a" sorts before "output", so this passes only if the special name is looked for first.
  EXPECT_EQ(*output_entry({{"a", a}, {"output", out}}), out);
  // "b" is listed first, yet "a" wins, so the order of listing does not matter.
  EXPECT_EQ(*output_entry({{"b", b}, {"a", a}}), a);
  // An empty map gives a null pointer, so callers have to test the result before dereferencing it.
  EXPECT_EQ(output_entry({}), nullptr);
}

TEST(SignalTaskTest, LevelsSeeEarlierLevelsAndUnknownNamesFail) {
  const Universe universe = three_symbols();
  const auto strategy = strategy_of({{"a", binary(Kind::Mul, col("close"), lit(2.0))},
                                     {"b", binary(Kind::Add, col("a"), lit(1.0))},
                                     {"c", binary(Kind::Add, col("close"), lit(1.0))}},
                                    col("close"));
  const kx_expr::ExprEvaluator evaluator;
  // "b" reads "a" and must therefore sit in a later level. The empty level in between has to be
  // passed over without ending the run.
  const SignalLevels levels = {{"a", "c"}, {}, {"b"}};
  SignalTaskContext context;
  context.env_inputs.aligned_bars = &universe.aligned.bars;
  context.levels = &levels;
  context.strategy = &strategy;
  context.evaluator = &evaluator;
  auto result = run_signal_eval_task(9, context);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->first, 9u);
  // The closes are 12, 18, 29 and 41. "a" doubles them and "b" adds one, so the first row is 12 *
  // 2 + 1 = 25.
  EXPECT_TRUE(same_values(values_of(*result->second.at("b")), {25, 37, 59, 83}));
  EXPECT_TRUE(same_values(values_of(*result->second.at("c")), {13, 19, 30, 42}));

  // "a" is a valid signal, so this also shows that one unknown name fails the whole task and no
  // partial result is returned.
  const SignalLevels unknown = {{"a", "zz"}};
  context.levels = &unknown;
  auto failed = run_signal_eval_task(9, context);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "strategy error: missing compiled signal for 'zz'");
}

}  // namespace
}  // namespace kx_core
