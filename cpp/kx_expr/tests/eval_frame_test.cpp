/*
 * Tests how ExprEvaluator walks a compiled graph, using small graphs built by hand. Nodes name
 * their inputs by position and outputs pair a position with a name, so the tests can break those
 * links on purpose and compare the exact refusal. One table runs single operators through the
 * evaluator and compares them with direct kernel calls on the same arrays. The cache tests compare
 * array pointers to tell a reused result from a recomputed one, and values to show that both are
 * right.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "eval_test_support.h"
#include "kx_common/log.h"
#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/comparison.h"
#include "kx_expr/evaluator/datetime_part.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/evaluator/if_else.h"
#include "kx_expr/evaluator/literal_broadcast.h"
#include "kx_expr/evaluator/logic.h"
#include "kx_expr/indicators/crossover.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/oscillators.h"
#include "kx_expr/indicators/rolling_median.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/volatility.h"
#include "kx_expr/indicators/volume.h"
#include "kx_expr/series/atr.h"
#include "kx_expr/series/cumulative.h"
#include "kx_expr/series/difference.h"
#include "kx_expr/series/ewm.h"
#include "kx_expr/series/linreg.h"
#include "kx_expr/series/rank.h"
#include "kx_expr/series/rolling.h"
#include "kx_expr/series/rsi.h"
#include "kx_expr/series/shift.h"
#include "kx_expr/series/zscore.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::LiteralValue;
using namespace kx_expr::testing;
using kx_expr::testing::kNaN;
namespace ind = indicators;

// Splits the output pairs into the two parallel lists of CompiledExpr, where entry i of one
// belongs to entry i of the other. Nodes keep their order, so the numbers in inputs and outputs
// are positions in the given list.
CompiledExpr graph(std::vector<CompiledNode> nodes,
                   std::vector<std::pair<uint64_t, std::string>> outputs) {
  CompiledExpr compiled;
  compiled.nodes = std::move(nodes);
  for (auto& [index, name] : outputs) {
    compiled.output_indices.push_back(index);
    compiled.output_names.push_back(std::move(name));
  }
  return compiled;
}

::testing::AssertionResult fails_with(const kx_common::Result<OutputColumns>& result,
                                      const std::string& message) {
  // Passes only for an Expression error whose detail equals the message in full. An error of
  // another kind fails here even with the same text, so such errors need their own check.
  if (result.ok()) return ::testing::AssertionFailure() << "succeeded, expected " << message;
  if (result.error().kind() != DataError::Kind::Expression || result.error().detail() != message) {
    return ::testing::AssertionFailure() << "got " << result.error().debug();
  }
  return ::testing::AssertionSuccess();
}

// NaN rows count as equal, since the kernels compared here may give NaN and a plain comparison
// would then reject identical results.
bool same_values(const arrow::Array& a, const arrow::Array& b) {
  return a.Equals(b, arrow::EqualOptions::Defaults().nans_equal(true));
}

TEST(EvalFrame, RefusalsOfTheFrame) {
  const ExprEvaluator evaluator;
  const InputColumns columns = {{"close", f64_values({1.0, 2.0, 3.0})}};
  const CompiledNode close{node::Column{"close"}, {}};

  EXPECT_TRUE(fails_with(evaluator.evaluate(CompiledExpr{}, columns, {}),
                         "cannot evaluate empty compiled expression"));
  // The Add is node 1 and names itself as its second input. Its own result does not exist while
  // its inputs are gathered, so the index is refused although it lies inside the graph: inputs
  // must come from earlier nodes.
  EXPECT_TRUE(fails_with(
      evaluator.evaluate(graph({close, {node::Add{}, {0, 1}}}, {{1, "output"}}), columns, {}),
      "invalid compiled graph: missing input node 1"));
  // Here the index lies outside the graph of two nodes, and the refusal has the same form.
  EXPECT_TRUE(fails_with(
      evaluator.evaluate(graph({close, {node::Not{}, {7}}}, {{1, "output"}}), columns, {}),
      "invalid compiled graph: missing input node 7"));
  // The single node has index 0, so output 1 has no result behind it. The message gives both the
  // index and the output's name.
  EXPECT_TRUE(fails_with(evaluator.evaluate(graph({close}, {{1, "output"}}), columns, {}),
                         "missing output node 1 for 'output'"));
  EXPECT_TRUE(fails_with(
      evaluator.evaluate(graph({{node::Column{"volume"}, {}}}, {{0, "output"}}), columns, {}),
      "unknown input column 'volume'"));
  EXPECT_TRUE(fails_with(
      evaluator.evaluate(graph({{node::Parameter{"k"}, {}}}, {{0, "output"}}), columns, {}),
      "missing expression parameter 'k'"));
  // A kernel's own failure passes unchanged, of whatever variant.
  EXPECT_TRUE(fails_with(
      evaluator.evaluate(graph({close, {node::RollingMean{0}, {0}}}, {{1, "output"}}), columns, {}),
      "rolling window must be > 0"));
  // The unknown function is compared through display, whose text begins with "unsupported
  // operation", and not through fails_with, which accepts only Expression errors.
  const auto unknown = evaluator.evaluate(
      graph({close, {node::Function{"Abs"}, {0}}}, {{1, "output"}}), columns, {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(), "unsupported operation: unknown expression function 'Abs'");
}

TEST(EvalFrame, ColumnsOfDifferentLengthsNameTheSecondMet) {
  const ExprEvaluator evaluator;
  const InputColumns columns = {{"a", f64_values({1, 2, 3, 4, 5})},
                                {"b", f64_values({1, 2, 3, 4, 5, 6})}};
  // The expected message is built from the container's own iteration order, so the test does not
  // depend on which column comes first. If "a" is met first, "b" is reported with length 6,
  // expected 5; in the other order "a" is reported with length 5, expected 6.
  const auto& [first_name, first] = *columns.begin();
  const auto& [second_name, second] = *std::next(columns.begin());
  // The graph holds only a literal and reads neither column, so the lengths must be compared for
  // the inputs as given and not just for those in use.
  EXPECT_TRUE(fails_with(
      evaluator.evaluate(graph({{node::Literal{LiteralValue::float64(1.0)}, {}}}, {{0, "x"}}),
                         columns, {}),
      "input column '" + second_name + "' has length " + std::to_string(second->length()) +
          ", expected " + std::to_string(first->length())));
}

TEST(EvalFrame, MultiSymbolOpsAreRefusedEvenWhenNotAnOutput) {
  const ExprEvaluator evaluator;
  const InputColumns columns = {{"close", f64_values({1.0, 2.0})}};
  const std::vector<std::pair<NodeOp, std::string>> refused = {
      {node::CrossSectionalMean{}, "CrossSectionalMean"},
      {node::CrossSectionalRank{}, "CrossSectionalRank"},
      {node::SymbolRef{"BTC"}, "SymbolRef"},
  };
  for (const auto& [op, name] : refused) {
    // The only output is node 0, the plain column. The refused op at node 1 feeds nothing, yet the
    // evaluation must still fail, so unused nodes cannot be skipped silently.
    const auto compiled = graph({{node::Column{"close"}, {}}, {op, {0}}}, {{0, "output"}});
    EXPECT_TRUE(fails_with(evaluator.evaluate(compiled, columns, {}),
                           name +
                               " requires orchestrator-level multi-symbol handling; this op should "
                               "not be evaluated per-symbol"));
  }
}

TEST(EvalFrame, LengthsOfLiteralsParametersAndEmptyColumns) {
  const ExprEvaluator evaluator;
  const CompiledExpr literals = graph({{node::Literal{LiteralValue::float64(2.0)}, {}},
                                       {node::Parameter{"n"}, {}},
                                       {node::Parameter{"missing_value"}, {}},
                                       {node::Add{}, {0, 1}}},
                                      {{3, "sum"}, {1, "n"}, {2, "null"}});
  const ParameterValues params = {{"n", LiteralValue::int64(5)},
                                  {"missing_value", LiteralValue::null()}};
  // With no input columns there is no length to take over, and literals and parameters become one
  // row. The sum is 2.0 + 5 = 7.0 as a float, while "n" on its own stays int64, and a null
  // parameter becomes a double array with one null.
  auto one_row = evaluator.evaluate(literals, {}, params);
  ASSERT_TRUE(one_row.ok()) << one_row.error().display();
  EXPECT_TRUE(same_values(*one_row->at("sum"), *f64_values({7.0})));
  EXPECT_TRUE(one_row->at("n")->Equals(*int64s({5})));
  EXPECT_EQ(one_row->at("null")->type_id(), arrow::Type::DOUBLE);
  EXPECT_EQ(one_row->at("null")->null_count(), 1);

  // A column of length zero is not the same as no column: the length is then 0, not 1, and each
  // output has to be empty.
  auto empty = evaluator.evaluate(literals, {{"close", f64_values({})}}, params);
  ASSERT_TRUE(empty.ok());
  for (const auto& [name, array] : *empty) EXPECT_EQ(array->length(), 0) << name;

  auto four = evaluator.evaluate(literals, {{"close", f64_values({1, 2, 3, 4})}}, params);
  ASSERT_TRUE(four.ok());
  EXPECT_TRUE(four->at("n")->Equals(*int64s({5, 5, 5, 5})));
}

TEST(EvalFrame, ColumnsAndOutputsAreSharedNotCopied) {
  const ExprEvaluator evaluator;
  const auto counts = int64s({1, 2, 3});
  // Four outputs under three names: "a" is given first to the column and then to the sum, "b"
  // shares node 0 with the first "a", and "c" loses its name below.
  const CompiledExpr compiled =
      graph({{node::Column{"n"}, {}}, {node::Add{}, {0, 0}}},
            {{0, "a"}, {1, "a"}, {0, "b"}, {1, "c"}});
  CompiledExpr uneven = compiled;
  uneven.output_names.pop_back();  // the walk stops at the shorter list
  auto outputs = evaluator.evaluate(uneven, {{"n", counts}}, {});
  ASSERT_TRUE(outputs.ok());
  // After the last name is removed, the pairs left are a, a and b. They make two entries, and "c"
  // must not appear.
  EXPECT_EQ(outputs->size(), 2u);
  // Pointer equality, not equal values, shows that the caller's own array came through the column
  // node and the output map uncopied.
  EXPECT_EQ(outputs->at("b").get(), counts.get());
  // A repeated name keeps the later pair.
  EXPECT_TRUE(same_values(*outputs->at("a"), *f64_values({2.0, 4.0, 6.0})));
}

TEST(EvalFrame, OpensTheEvaluateSpan) {
  auto capture = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Trace);
  kx_common::log::replace_sink(capture);
  const ExprEvaluator evaluator;
  const auto result = evaluator.evaluate(graph({{node::Column{"x"}, {}}}, {{0, "output"}}),
                                         {{"x", f64_values({1.0})}}, {});
  // Replaced before the first ASSERT, because a failing ASSERT returns from the test and would
  // leave the capturing sink in place for later tests. The local pointer keeps the records
  // readable.
  kx_common::log::replace_sink(nullptr);
  ASSERT_TRUE(result.ok());
  std::vector<std::string> texts;
  for (const auto& record : capture->records()) {
    // Records of other targets are skipped, so logging elsewhere does not disturb the exact
    // sequence below.
    if (record.target == "kx_expr::evaluator") texts.push_back(record.text);
  }
  const std::vector<std::string> expected = {"evaluate;", "-> evaluate;", "<- evaluate;",
                                             "-- evaluate;"};
  EXPECT_EQ(texts, expected);
}

// One symbol's columns for the dispatch table.
struct Bars {
  // Set before the constructor body runs, which uses it as the loop bound. The longest window in
  // the dispatch table is 6, so 48 rows leave plenty of values beyond the first windows.
  int64_t rows = 48;
  InputColumns columns;

  Bars() {
    std::vector<double> high, low, close, volume;
    std::vector<std::optional<bool>> up, wide;
    std::vector<std::optional<int64_t>> stamps;
    for (int64_t i = 0; i < rows; ++i) {
      // Low stays below close and close below high in each row: high is at least mid + 0.7, close
      // lies within mid ± 0.5, and low is at most mid - 0.8. The waves have different frequencies,
      // so columns passed in the wrong order should give different results.
      const double mid = 100.0 + 10.0 * std::sin(0.3 * double(i)) + 0.1 * double(i);
      close.push_back(mid + 0.5 * std::cos(1.7 * double(i)));
      high.push_back(mid + 1.0 + 0.3 * std::sin(2.1 * double(i)));
      low.push_back(mid - 1.0 - 0.2 * std::cos(0.9 * double(i)));
      volume.push_back(1000.0 + 100.0 * std::sin(0.5 * double(i)));
      // The two flags repeat together every 15 rows and meet in all four combinations: rows 0, 1,
      // 2 and 3 give true/true, false/true, false/false and true/false. That separates And from
      // Or.
      up.push_back(i % 3 == 0);
      wide.push_back(i % 5 < 2);
      stamps.push_back(1'700'000'000'000'000'000 + i * 3'700'000'000'000);
    }
    columns = {{"high", f64_values(high)},     {"low", f64_values(low)},
               {"close", f64_values(close)},   {"volume", f64_values(volume)},
               {"up", boolean(up)},            {"wide", boolean(wide)},
               {"ts", timestamps(stamps)}};
  }
  // Uses at, so a misspelt column name throws instead of yielding an empty pointer. The pointer
  // returned is the one held in columns, so direct kernel calls and the evaluator work on the same
  // arrays.
  std::shared_ptr<arrow::Array> operator[](const std::string& name) const {
    return columns.at(name);
  }
};

// One operator run two ways: as a node fed by the named columns, and through direct, which calls
// the kernel itself. The names must be in the kernel's argument order, because both ways take
// their arrays in that order.
struct DispatchCase {
  NodeOp op;
  std::vector<std::string> inputs;  // column names
  std::function<OperatorResult(const Arrays&)> direct;
};

// The Column case keeps a reference to bars, so bars must outlive the returned list; the row count
// is copied into the closures instead.
std::vector<DispatchCase> dispatch_cases(const Bars& bars) {
  const std::vector<std::string> c = {"close"};
  const std::vector<std::string> ch = {"close", "high"};
  const std::vector<std::string> hlc = {"high", "low", "close"};
  const std::vector<std::string> hlcv = {"high", "low", "close", "volume"};
  const std::vector<std::string> flags = {"up", "wide"};
  const int64_t rows = bars.rows;
  // Settings are mostly chosen so that a mix-up shows: Macd takes 3 and 6, its signal adds 2, and
  // Lag and Lead differ in both distance and direction flag. In the ind calls and builtin_max, the
  // first number after the arrays is the count of inputs, as 3 for high, low and close.
  return {
      {node::Column{"close"}, {},
       [&bars](const Arrays&) -> OperatorResult { return bars["close"]; }},
      {node::Literal{LiteralValue::float64(2.5)}, {},
       [rows](const Arrays&) { return broadcast_literal(LiteralValue::float64(2.5), rows); }},
      {node::Parameter{"k"}, {},
       [rows](const Arrays&) { return broadcast_literal(LiteralValue::int64(3), rows); }},
      {node::Add{}, ch, eval_add},
      {node::Sub{}, ch, eval_sub},
      {node::Mul{}, ch, eval_mul},
      {node::Div{}, ch, eval_div},
      {node::Gt{}, ch, eval_gt},
      {node::Lt{}, ch, eval_lt},
      {node::Eq{}, ch, eval_eq},
      {node::And{}, flags, eval_and},
      {node::Or{}, flags, eval_or},
      {node::Not{}, {"up"}, eval_not},
      {node::Lag{3}, c, [](const Arrays& in) { return eval_shift(in, 3, true); }},
      {node::Lead{2}, c, [](const Arrays& in) { return eval_shift(in, 2, false); }},
      {node::RollingMean{5}, c,
       [](const Arrays& in) { return eval_rolling(in, 5, RollingKind::Mean); }},
      {node::RollingStd{5}, c,
       [](const Arrays& in) { return eval_rolling(in, 5, RollingKind::Std); }},
      {node::RollingSum{5}, c,
       [](const Arrays& in) { return eval_rolling(in, 5, RollingKind::Sum); }},
      {node::RollingMin{5}, c,
       [](const Arrays& in) { return eval_rolling(in, 5, RollingKind::Min); }},
      {node::RollingMax{5}, c,
       [](const Arrays& in) { return eval_rolling(in, 5, RollingKind::Max); }},
      {node::EwmMean{3.0}, c, [](const Arrays& in) { return eval_ewm_mean(in, 3.0); }},
      {node::Diff{2}, c, [](const Arrays& in) { return eval_diff(in, 2); }},
      {node::PctChange{1}, c, [](const Arrays& in) { return eval_pct_change(in, 1); }},
      {node::CumSum{}, c, eval_cumsum},
      {node::CumProd{}, c, eval_cumprod},
      {node::Rank{}, c, eval_rank},
      {node::ZScore{5}, c, [](const Arrays& in) { return eval_zscore(in, 5); }},
      {node::Rsi{5}, c, [](const Arrays& in) { return eval_rsi(in, 5); }},
      {node::Atr{5}, hlc, [](const Arrays& in) { return eval_atr(in, 5); }},
      {node::LinRegSlope{5}, c,
       [](const Arrays& in) { return eval_linreg(in, 5, LinRegKind::Slope); }},
      {node::LinRegValue{5}, c,
       [](const Arrays& in) { return eval_linreg(in, 5, LinRegKind::Value); }},
      {node::LinRegR2{5}, c, [](const Arrays& in) { return eval_linreg(in, 5, LinRegKind::R2); }},
      {node::Dema{4}, c, [](const Arrays& in) { return ind::eval_dema(in, 1, 4); }},
      {node::Tema{4}, c, [](const Arrays& in) { return ind::eval_tema(in, 1, 4); }},
      {node::Wma{4}, c, [](const Arrays& in) { return ind::eval_wma(in, 1, 4); }},
      {node::Hma{4}, c, [](const Arrays& in) { return ind::eval_hma(in, 1, 4); }},
      {node::Kama{4}, c, [](const Arrays& in) { return ind::eval_kama(in, 1, 4); }},
      {node::Roc{3}, c, [](const Arrays& in) { return ind::eval_roc(in, 1, 3); }},
      {node::Macd{3, 6}, c, [](const Arrays& in) { return ind::eval_macd(in, 1, 3, 6); }},
      {node::MacdSignal{3, 6, 2}, c,
       [](const Arrays& in) { return ind::eval_macd_signal(in, 1, 3, 6, 2); }},
      {node::MacdHist{3, 6, 2}, c,
       [](const Arrays& in) { return ind::eval_macd_hist(in, 1, 3, 6, 2); }},
      {node::StochK{5}, hlc, [](const Arrays& in) { return ind::stoch_k(in, 3, 5); }},
      {node::WilliamsR{5}, hlc, [](const Arrays& in) { return ind::williams_r(in, 3, 5); }},
      {node::Cci{5}, hlc, [](const Arrays& in) { return ind::cci(in, 3, 5); }},
      {node::Adx{5}, hlc, [](const Arrays& in) { return ind::adx(in, 3, 5); }},
      {node::TrueRange{}, hlc, [](const Arrays& in) { return ind::true_range(in, 3); }},
      {node::Natr{5}, hlc, [](const Arrays& in) { return ind::natr(in, 3, 5); }},
      {node::BollingerUpper{5, 2.0}, c,
       [](const Arrays& in) { return ind::bollinger_upper(in, 1, 5, 2.0); }},
      {node::BollingerLower{5, 2.0}, c,
       [](const Arrays& in) { return ind::bollinger_lower(in, 1, 5, 2.0); }},
      {node::BollingerWidth{5, 2.0}, c,
       [](const Arrays& in) { return ind::bollinger_width(in, 1, 5, 2.0); }},
      {node::KeltnerUpper{5, 1.5}, hlc,
       [](const Arrays& in) { return ind::keltner_upper(in, 3, 5, 1.5); }},
      {node::KeltnerLower{5, 1.5}, hlc,
       [](const Arrays& in) { return ind::keltner_lower(in, 3, 5, 1.5); }},
      {node::SuperTrend{5, 1.5}, hlc,
       [](const Arrays& in) { return ind::supertrend(in, 3, 5, 1.5); }},
      {node::Obv{}, {"close", "volume"}, [](const Arrays& in) { return ind::eval_obv(in, 2); }},
      {node::Vwap{}, hlcv, [](const Arrays& in) { return ind::eval_vwap(in, 4); }},
      {node::AdLine{}, hlcv, [](const Arrays& in) { return ind::eval_ad_line(in, 4); }},
      {node::Mfi{5}, hlcv, [](const Arrays& in) { return ind::eval_mfi(in, 4, 5); }},
      {node::CrossAbove{}, {"close", "low"},
       [](const Arrays& in) { return ind::cross_above(in, 2); }},
      {node::CrossBelow{}, {"close", "high"},
       [](const Arrays& in) { return ind::cross_below(in, 2); }},
      {node::RollingMedian{5}, c, [](const Arrays& in) { return ind::rolling_median(in, 1, 5); }},
      {node::ParabolicSar{0.02, 0.2}, {"high", "low"},
       [](const Arrays& in) { return ind::parabolic_sar(in, 2, 0.02, 0.2); }},
      {node::IfElse{}, {"up", "close", "high"}, eval_if_else},
      {node::Hour{}, {"ts"},
       [](const Arrays& in) { return eval_datetime_part(in, DatetimePart::Hour); }},
      {node::Minute{}, {"ts"},
       [](const Arrays& in) { return eval_datetime_part(in, DatetimePart::Minute); }},
      {node::DayOfWeek{}, {"ts"},
       [](const Arrays& in) { return eval_datetime_part(in, DatetimePart::DayOfWeek); }},
      {node::Month{}, {"ts"},
       [](const Arrays& in) { return eval_datetime_part(in, DatetimePart::Month); }},
      {node::DayOfMonth{}, {"ts"},
       [](const Arrays& in) { return eval_datetime_part(in, DatetimePart::DayOfMonth); }},
      {node::Function{"max"}, ch, [](const Arrays& in) { return builtin_max(in, 2); }},
  };
}

// Every op reaches its own kernel with its own settings in their order, with and without a
// cache; only the multi-symbol refusals and Scan are left out here.
TEST(EvalFrame, EveryOpDispatchesToItsKernel) {
  const Bars bars;
  // Must hold the same value that the Parameter case broadcasts directly, the integer 3.
  const ParameterValues params = {{"k", LiteralValue::int64(3)}};
  const ExprEvaluator plain;
  // One cache serves the whole table, and many cases read the very same close array. Entries must
  // therefore be told apart by operator and settings too, or one case would receive another's
  // result.
  const ExprEvaluator cached = ExprEvaluator::with_handle(new_eval_cache());
  std::set<size_t> covered;
  for (const DispatchCase& c : dispatch_cases(bars)) {
    SCOPED_TRACE(std::string(node_op_name(c.op)));
    covered.insert(c.op.index());
    // Builds the smallest graph for the case: its columns take positions 0 to n-1 and the operator
    // comes last. For high, low and close the operator is node 3 with inputs {0, 1, 2}. A case
    // without inputs leaves the operator alone at 0.
    std::vector<CompiledNode> nodes;
    std::vector<uint64_t> inputs;
    Arrays arrays;
    for (const auto& name : c.inputs) {
      inputs.push_back(nodes.size());
      nodes.push_back({node::Column{name}, {}});
      arrays.push_back(bars[name]);
    }
    nodes.push_back({c.op, inputs});
    const CompiledExpr compiled = graph(nodes, {{nodes.size() - 1, "output"}});
    // Computed without the evaluator, and required to succeed before the comparison dereferences
    // it.
    const auto expected = c.direct(arrays);
    ASSERT_TRUE(expected.ok()) << expected.error().display();
    // The cached evaluator runs twice on purpose: the first run can store the result, and the
    // second can be answered from the cache. Both must equal the direct result.
    for (const ExprEvaluator* evaluator : {&plain, &cached, &cached}) {
      const auto outputs = evaluator->evaluate(compiled, bars.columns, params);
      ASSERT_TRUE(outputs.ok()) << outputs.error().display();
      EXPECT_TRUE(same_values(*outputs->at("output"), **expected));
    }
  }
  for (size_t index = 0; index < kNodeOpCount; ++index) {
    // Positions in the operator variant of the four ops left out of the table. The check works
    // both ways: a new operator without a case fails it, and so does a case for one of these four.
    // Inserting an alternative before them shifts the numbers.
    const bool elsewhere = index == 62 || index == 63 || index == 64 || index == 71;
    EXPECT_EQ(covered.count(index) == 1, !elsewhere) << "op index " << index;
  }
}

TEST(EvalFrame, ScanWithoutAnExecutorIsAnInternalError) {
  const ExprEvaluator evaluator;
  const CompiledExpr compiled =
      graph({{node::Scan{std::make_shared<const CompiledScan>()}, {}}}, {{0, "output"}});
  // The failure arrives as an exception, unlike the refusals above, which come back as error
  // results.
  EXPECT_THROW((void)evaluator.evaluate(compiled, {{"x", f64_values({1.0})}}, {}), InternalError);
}

// close -> Lag 1 -> RollingMean 3 ("chained"), close + close -> RollingMean 3 ("fed").
CompiledExpr cache_probe_graph() {
  // Node 1 is both an output and the input of node 2, so a test can see whether the lagged array
  // was reused and whether that reuse carried on to the mean. Node 4 has the same window but reads
  // the Add, whose result is new on each call.
  return graph({{node::Column{"close"}, {}},
                {node::Lag{1}, {0}},
                {node::RollingMean{3}, {1}},
                {node::Add{}, {0, 0}},
                {node::RollingMean{3}, {3}}},
               {{2, "chained"}, {4, "fed"}, {1, "lagged"}});
}

TEST(EvalFrameCache, CachedNodesAreReusedByIdentity) {
  const ExprEvaluator evaluator = ExprEvaluator::with_handle(new_eval_cache());
  const InputColumns symbol_a = {{"close", f64_values({1, 2, 3, 4, 5, 6})}};
  // Equal values in a separate array: a cache keyed by contents would share results between the
  // two symbols, while one keyed by identity must not.
  const InputColumns symbol_b = {{"close", f64_values({1, 2, 3, 4, 5, 6})}};
  const CompiledExpr compiled = cache_probe_graph();

  auto first = evaluator.evaluate(compiled, symbol_a, {});
  auto second = evaluator.evaluate(compiled, symbol_a, {});
  auto other = evaluator.evaluate(compiled, symbol_b, {});
  ASSERT_TRUE(first.ok() && second.ok() && other.ok());
  EXPECT_EQ(first->at("lagged").get(), second->at("lagged").get());
  // Follows from the reuse above it: the second call gets the same lagged array back, so the
  // rolling mean sees an identical input and hits as well.
  EXPECT_EQ(first->at("chained").get(), second->at("chained").get());
  // Fed by an intermediate that is new on every call: never a hit.
  EXPECT_NE(first->at("fed").get(), second->at("fed").get());
  // Other column arrays share nothing, though their values are equal.
  EXPECT_NE(first->at("chained").get(), other->at("chained").get());
  // The arrays differ as objects, but recomputing them must still give the same values.
  EXPECT_TRUE(same_values(*first->at("chained"), *other->at("chained")));
  EXPECT_TRUE(same_values(*first->at("fed"), *second->at("fed")));
}

TEST(EvalFrameCache, WithoutACacheEveryCallComputes) {
  const ExprEvaluator evaluator;
  const InputColumns columns = {{"close", f64_values({1, 2, 3, 4})}};
  auto first = evaluator.evaluate(cache_probe_graph(), columns, {});
  auto second = evaluator.evaluate(cache_probe_graph(), columns, {});
  ASSERT_TRUE(first.ok() && second.ok());
  // Both results are still held here, so the two addresses cannot coincide through freed memory
  // being used again; different pointers mean that the lag was computed twice.
  EXPECT_NE(first->at("lagged").get(), second->at("lagged").get());
}

TEST(EvalFrameCache, CachedResultsPassTheLengthTest) {
  auto cache = new_eval_cache();
  const ExprEvaluator evaluator = ExprEvaluator::with_handle(cache);
  // Kept in a variable because the planted entry and the evaluation must use the same array
  // object; an equal copy would miss the cache.
  const auto close = f64_values({1, 2, 3, 4, 5});
  const Arrays inputs = {close};
  // Plants a result of two rows under the operator number and setting that the lag node looks up.
  // Node 1 then takes it from the cache, and its length has to be checked against the five input
  // rows like a computed one.
  cache->insert(make_eval_cache_key(13, 1, inputs), 13, 1, inputs, f64_values({1, 2}));
  EXPECT_TRUE(fails_with(evaluator.evaluate(cache_probe_graph(), {{"close", close}}, {}),
                         "expression node 1 produced length 2, expected 5"));
}

TEST(EvalFrameCache, ABrokenCacheIsBypassed) {
  auto cache = new_eval_cache();
  const ExprEvaluator evaluator = ExprEvaluator::with_handle(cache);
  const ExprEvaluator reference;
  const InputColumns columns = {{"close", f64_values({4, 3, 5, 1, 2, 6})}};
  // Must be armed before the first evaluation, whose first insert then fails. That evaluation
  // still has to deliver its results.
  cache->fail_next_insert_for_testing();
  auto broken = evaluator.evaluate(cache_probe_graph(), columns, {});
  // Runs after the failure, when the cache is already broken, and so has to compute its nodes
  // without it.
  auto again = evaluator.evaluate(cache_probe_graph(), columns, {});
  auto expected = reference.evaluate(cache_probe_graph(), columns, {});
  ASSERT_TRUE(broken.ok() && again.ok() && expected.ok());
  // Checked after both calls: the cache stays broken, and the second evaluation has not put
  // entries back into it.
  EXPECT_TRUE(cache->broken());
  EXPECT_EQ(cache->size(), 0u);
  // The reference evaluator has no cache, so its values show what both calls should give, for each
  // output of the probe graph.
  for (const auto& [name, array] : *expected) {
    EXPECT_TRUE(same_values(*broken->at(name), *array)) << name;
    EXPECT_TRUE(same_values(*again->at(name), *array)) << name;
  }
  // Equal values could still come from a stored entry; different pointers show that the second
  // call did not reuse the first one's lagged array.
  EXPECT_NE(broken->at("lagged").get(), again->at("lagged").get());
}

}  // namespace
}  // namespace kx_expr
