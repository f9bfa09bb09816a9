/*
 * Checks the expression model with small trees that are built and inspected but not evaluated, so
 * the column names need no data behind them. The shape table comes first because the builders
 * accept or refuse operands, periods and factors by kind. Equality, child order and the collection
 * of names are then tested on trees from the support header's helpers.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_expr/model/expr.h"
#include "kx_expr/model/references.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;

TEST(ExprShapes, CountsOfFormsAndSettings) {
  size_t single = 0, tuple = 0, scan = 0, periods = 0, factors = 0;
  for (size_t i = 0; i < kExprKindCount; ++i) {
    const ExprShape& shape = expr_shapes()[i];
    // The table is indexed by the enum's numeric value, so an entry out of order, or two kinds
    // sharing a name, fails here.
    EXPECT_EQ(find_expr_kind(shape.name), static_cast<ExprKind>(i)) << shape.name;
    periods += shape.period_count;
    factors += shape.factor_count;
    switch (shape.form) {
      case PayloadForm::Value: ++single; EXPECT_EQ(shape.slot_count, 1) << shape.name; break;
      case PayloadForm::Tuple:
        ++tuple;
        EXPECT_GE(shape.slot_count, 2) << shape.name;
        EXPECT_LE(shape.slot_count, 5) << shape.name;
        break;
      case PayloadForm::Scan: ++scan; break;
    }
    // Resolution relies on periods standing before factors in every shape.
    bool factor_seen = false;
    for (size_t s = 0; s < shape.slot_count; ++s) {
      if (shape.slots[s] == Slot::Factor) factor_seen = true;
      EXPECT_FALSE(factor_seen && shape.slots[s] == Slot::Period) << shape.name;
    }
  }
  // Every entry has one form, so these three totals add up to 74, and a new kind changes one of
  // them.
  EXPECT_EQ(single, 16u);
  EXPECT_EQ(tuple, 57u);
  EXPECT_EQ(scan, 1u);
  EXPECT_EQ(periods, 42u);
  EXPECT_EQ(factors, 9u);
  EXPECT_EQ(expr_kind_name(K::ScanVar), "ScanVar");
  EXPECT_FALSE(find_expr_kind("rsi").has_value());
  EXPECT_EQ(expr_shape(K::Macd).roles[2], "slow");
  EXPECT_EQ(expr_shape(K::ParabolicSar).roles[3], "af_max");
}

TEST(ExprModel, BuildersCheckTheShape) {
  // Rsi lacks its period, Add has one operand of two, Column is built by Expr::column instead, and
  // EwmMean does not take a lone period.
  EXPECT_THROW(Expr::make(K::Rsi, {col("c")}), std::invalid_argument);
  EXPECT_THROW(Expr::make(K::Add, {col("c")}), std::invalid_argument);
  EXPECT_THROW(Expr::make(K::Column, {}), std::invalid_argument);
  EXPECT_THROW(Expr::make(K::EwmMean, {col("c")}, {3}), std::invalid_argument);
  ExprNode node(K::Rsi);
  // A bad index throws out_of_range, not invalid_argument. Rsi has one operand, so index 1 is past
  // the end, and no factor, so even 0 is.
  EXPECT_THROW(node.set_operand(1, col("c")), std::out_of_range);
  EXPECT_THROW(node.set_factor(0, 1.0), std::out_of_range);

  const Expr bands = Expr::make(K::BollingerUpper, {col("c")}, {20}, {named_factor("k")});
  EXPECT_EQ(bands.operands().size(), 1u);
  // Periods and factors are numbered separately, each from 0. The period is fixed at 20, but one
  // named factor is enough to make the parameters dynamic.
  EXPECT_EQ(bands.period(0).value(), 20u);
  EXPECT_EQ(bands.factor(0).name(), "k");
  EXPECT_TRUE(bands.has_dynamic_params());
}

TEST(ExprModel, DefaultIsNullLiteral) {
  const Expr empty;
  EXPECT_EQ(empty.kind(), K::Literal);
  EXPECT_TRUE(empty.literal().is_null());
  EXPECT_TRUE(empty == null_lit());
  // A literal has neither operands nor a scan body, yet both can be read and come back empty.
  EXPECT_TRUE(empty.operands().empty());
  EXPECT_TRUE(empty.scan().init_exprs.empty());
}

TEST(ExprModel, EqualityIsStructural) {
  const Expr a = binary(K::Add, col("a"), int_lit(2));
  EXPECT_TRUE(a == binary(K::Add, col("a"), int_lit(2)));
  EXPECT_FALSE(a == binary(K::Add, col("a"), float_lit(2.0)));
  EXPECT_FALSE(a == binary(K::Sub, col("a"), int_lit(2)));
  // The two zeros are equal as doubles, so a plain == on the values would not tell these literals
  // apart.
  EXPECT_FALSE(float_lit(0.0) == float_lit(-0.0));
  EXPECT_FALSE(Expr::make(K::Lag, {col("a")}, {1}) == Expr::make(K::Lag, {col("a")}, {2}));
  // A named period stays a name even when its text is a number.
  EXPECT_FALSE(Expr::make(K::Lag, {col("a")}, {1}) ==
               Expr::make(K::Lag, {col("a")}, {named_period("1")}));
  EXPECT_FALSE(Expr::function("max", {col("a")}) == Expr::function("min", {col("a")}));
  EXPECT_FALSE(Expr::function("max", {col("a")}) == Expr::function("max", {col("a"), col("a")}));
  EXPECT_FALSE(Expr::symbol_ref("A", col("a")) == Expr::symbol_ref("B", col("a")));
  const Expr copy = a;
  EXPECT_TRUE(copy.same_node(a));
}

TEST(ExprModel, ChildrenAreVisitedInDeclaredOrder) {
  ScanBody body;
  body.init_exprs = {col("i0"), col("i1")};
  body.update_exprs = {col("u0")};
  std::vector<std::string> seen;
  const auto record = [&](const Expr& child) { seen.push_back(child.name()); };
  for_each_child(Expr::scan(body), record);
  for_each_child(Expr::function("f", {col("a0"), col("a1")}), record);
  // The period 3 is a setting, not a child, so only the four operands are recorded.
  for_each_child(Expr::make(K::Mfi, {col("h"), col("l"), col("c"), col("v")}, {3}), record);
  EXPECT_EQ(seen, (std::vector<std::string>{"i0", "i1", "u0", "a0", "a1", "h", "l", "c", "v"}));
}

TEST(ExprReferences, ColumnsSkipSymbolRefParametersEnterIt) {
  ScanBody body;
  body.init_exprs = {col("init")};
  body.update_exprs = {binary(K::Add, Expr::scan_prev("s"), col("update"))};
  const Expr expr = Expr::make(
      K::IfElse,
      {binary(K::Gt, col("close"), param("threshold")),
       Expr::function("max", {col("high"), Expr::symbol_ref("BTC", binary(K::Mul, col("btc_only"),
                                                                          param("inner")))}),
       Expr::make(K::RollingMean, {Expr::scan(body)}, {named_period("window")})});
  std::set<std::string> columns;
  // This walk stops at the symbol reference, leaving out btc_only, but enters the scan body for
  // init and update. The parameter walk below does enter the reference and finds inner.
  collect_column_refs(expr, columns);
  EXPECT_EQ(columns, (std::set<std::string>{"close", "high", "init", "update"}));
  std::set<std::string> parameters;
  collect_parameter_refs(expr, parameters);
  // The named period is a setting, not a Parameter node.
  EXPECT_EQ(parameters, (std::set<std::string>{"inner", "threshold"}));
  // Literals and scan variables add nothing.
  std::set<std::string> none;
  collect_column_refs(binary(K::Add, Expr::scan_var("c"), text_lit("close")), none);
  collect_parameter_refs(binary(K::Add, Expr::scan_var("p"), text_lit("p")), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kx_expr
