/*
 * Checks literal broadcasting and the elementwise arithmetic, comparison and logic kernels, first
 * on rows written by hand and then on random operands. In the random part path_cases lists the
 * kernels, draw makes operands for one of them, and row_bits turns a result into bit patterns.
 * These are compared between the two null paths, or with reference_row, which states each
 * operation's meaning one row at a time. Each property test uses one seeded generator throughout,
 * so adding or moving a case changes what later cases draw.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_common/literal_value.h"
#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/boolean_input.h"
#include "kx_expr/evaluator/comparison.h"
#include "kx_expr/evaluator/literal_broadcast.h"
#include "kx_expr/evaluator/logic.h"

namespace kx_expr {
namespace {

using kx_common::LiteralValue;
using namespace kx_expr::testing;
using kx_expr::testing::kNaN;

// For literals that must broadcast, as the column is read right after the check; refusals are
// tested on broadcast_literal itself.
std::shared_ptr<arrow::Array> literal_column(const LiteralValue& value, int64_t length) {
  auto column = broadcast_literal(value, length);
  EXPECT_TRUE(column.ok());
  return *column;
}

TEST(EvalBroadcast, EveryKindBecomesAColumnOfItsType) {
  const auto null_column = literal_column(LiteralValue::null(), 3);
  // A null literal has no type of its own; as a Float64 column of nulls it is accepted wherever a
  // numeric operand is.
  EXPECT_EQ(null_column->type_id(), arrow::Type::DOUBLE);
  EXPECT_EQ(null_column->null_count(), 3);

  const auto nan_column = literal_column(LiteralValue::nan(), 3);
  ASSERT_EQ(nan_column->type_id(), arrow::Type::DOUBLE);
  // NaN is a value here and not a missing row, so no validity bitmap is expected.
  EXPECT_FALSE(has_validity_bitmap(*nan_column));
  for (int64_t i = 0; i < 3; ++i) {
    // Compared as bits because NaN is unequal even to itself, and to fix one pattern: a positive
    // quiet NaN with an empty payload.
    EXPECT_EQ(std::bit_cast<uint64_t>(static_cast<const arrow::DoubleArray&>(*nan_column).Value(i)),
              0x7FF8000000000000u);
  }

  EXPECT_TRUE(bool_result(broadcast_literal(LiteralValue::boolean(true), 3), {true, true, true}));
  EXPECT_TRUE(bool_result(broadcast_literal(LiteralValue::boolean(false), 2), {false, false}));
  EXPECT_TRUE(literal_column(LiteralValue::int64(-7), 2)->Equals(*int64s({-7, -7})));
  EXPECT_TRUE(float_result(broadcast_literal(LiteralValue::float64(-0.0), 2), {-0.0, -0.0}));
  EXPECT_TRUE(literal_column(LiteralValue::utf8("ab"), 3)->Equals(*utf8({"ab", "ab", "ab"})));
  EXPECT_TRUE(literal_column(LiteralValue::utf8(""), 2)->Equals(*utf8({"", ""})));

  for (const LiteralValue& value :
       {LiteralValue::null(), LiteralValue::nan(), LiteralValue::boolean(true),
        LiteralValue::int64(1), LiteralValue::float64(1.5), LiteralValue::utf8("x")}) {
    // With zero rows the column must still be a well-formed array of its type; full validation
    // also covers the text offsets.
    const auto empty = literal_column(value, 0);
    EXPECT_EQ(empty->length(), 0);
    EXPECT_TRUE(empty->ValidateFull().ok());
    EXPECT_TRUE(literal_column(value, 5)->ValidateFull().ok());
  }
}

TEST(EvalBroadcast, TextBeyondTheOffsetRangeIsRefusedBeforeAllocating) {
  // 1000 bytes times 3,000,000 rows is 3,000,000,000 bytes, beyond the 2,147,483,647 that a 32-bit
  // offset can hold.
  const auto refused = broadcast_literal(LiteralValue::utf8(std::string(1000, 'x')), 3'000'000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), kx_common::DataError::Kind::Expression);
  // 2^31 bytes: one more than 32-bit offsets can address.
  EXPECT_FALSE(broadcast_literal(LiteralValue::utf8("ab"), int64_t{1} << 30).ok());
}

// One kernel run on the operands shared by all the cases, with one expected cell per row.
struct ArithmeticCase {
  const char* name;
  std::function<OperatorResult(InputArrays)> kernel;
  std::vector<Cell> expected;
};

TEST(EvalArithmetic, RowValuesAndNullRules) {
  // Rows: plain, division by +0, null operand, NaN operand, times -0, divided by -0, 0 / 0.
  const auto left = f64({1.0, 2.0, null, kNaN, 6.0, -1.0, 0.0});
  const auto right = f64({2.0, 0.0, 3.0, 1.0, -0.0, -0.0, 0.0});
  // A zero divisor of either sign gives NaN, so 2.0 / 0.0 is not infinity as in plain IEEE
  // division. The products follow IEEE signs: 6.0 * -0.0 is -0.0, and -1.0 * -0.0 is 0.0.
  const std::vector<ArithmeticCase> cases = {
      {"add", eval_add, {3.0, 2.0, null, kNaN, 6.0, -1.0, 0.0}},
      {"sub", eval_sub, {-1.0, 2.0, null, kNaN, 6.0, -1.0, 0.0}},
      {"mul", eval_mul, {2.0, 0.0, null, kNaN, -0.0, 0.0, 0.0}},
      {"div", eval_div, {0.5, kNaN, null, kNaN, kNaN, kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(nullable_float_result(c.kernel({left, right}), c.expected));
  }
  // The divisor decides only when it is zero; a NaN divisor reaches the result by ordinary
  // division.
  EXPECT_TRUE(float_result(eval_div({f64_values({1.0, -3.0}), f64_values({kNaN, 2.0})}),
                           {kNaN, -1.5}));
}

TEST(EvalArithmetic, OperandsAreConvertedToFloat64) {
  // 2^53 + 1 has no double; it becomes 2^53 before the addition.
  const int64_t above_exact = (int64_t{1} << 53) + 1;
  EXPECT_TRUE(float_result(
      eval_add({int64s({above_exact, -2}), literal_column(LiteralValue::float64(0.0), 2)}),
      {9007199254740992.0, -2.0}));
  // A timestamp counts as its plain int64 number, so 5 less 1.0 is 4.0; no unit is applied.
  EXPECT_TRUE(float_result(eval_sub({timestamps({5, -1'000'000'000}), f64_values({1.0, 0.0})}),
                           {4.0, -1e9}));
  // The null literal arrives as a Float64 column, so it passes the type check and makes each row
  // null. The NaN literal below gives NaN rows instead, even when multiplied by 0.0.
  EXPECT_TRUE(nullable_float_result(
      eval_add({literal_column(LiteralValue::null(), 2), f64_values({1.0, 2.0})}), {null, null}));
  EXPECT_TRUE(float_result(
      eval_mul({literal_column(LiteralValue::nan(), 2), f64_values({1.0, 0.0})}), {kNaN, kNaN}));
}

// The argument count is checked first, then the operand types from left to right, then the
// lengths. With text and flags given to eval_add, for instance, the message names Utf8, the first
// operand's type.
TEST(EvalElementwise, RefusalsInCheckOrder) {
  const auto numbers = f64_values({1.0, 2.0});
  const auto longer = f64_values({1.0, 2.0, 3.0});
  const auto flags = boolean({true, false});
  const auto text = utf8({"a", "b"});
  // Int8 is an integer type to Arrow, but the numeric kernels do not take it.
  const auto int8s = [] {
    arrow::Int8Builder builder;
    EXPECT_TRUE(builder.AppendValues({1, 2}).ok());
    return builder.Finish().ValueOrDie();
  }();
  struct Case {
    OperatorResult result;
    std::string message;
  };
  // The kernels run while this table is being built; the loop below only looks at their outcomes.
  // Booleans are refused by eval_gt, and by eval_eq when the other side is a number, although
  // eval_eq takes a pair of Booleans.
  const std::vector<Case> cases = {
      {eval_add({numbers}), "binary operation expected 2 arguments, got 1"},
      {eval_div({numbers, numbers, numbers}), "binary operation expected 2 arguments, got 3"},
      {eval_gt({}), "binary operation expected 2 arguments, got 0"},
      {eval_eq({numbers}), "binary operation expected 2 arguments, got 1"},
      {eval_or({flags, flags, flags}), "binary operation expected 2 arguments, got 3"},
      {eval_not({}), "NOT expects one argument"},
      {eval_add({text, flags}), "expected numeric array, got Utf8"},
      {eval_mul({numbers, flags}), "expected numeric array, got Boolean"},
      {eval_sub({int8s, numbers}), "expected numeric array, got Int8"},
      {eval_gt({flags, flags}), "expected numeric array, got Boolean"},
      {eval_eq({flags, literal_column(LiteralValue::float64(1.0), 2)}),
       "expected numeric array, got Boolean"},
      {eval_eq({text, numbers}), "expected numeric array, got Utf8"},
      {eval_and({numbers, flags}), "expected boolean array, got Float64"},
      {eval_or({flags, int64s({1, 0})}), "expected boolean array, got Int64"},
      {eval_not({text}), "expected boolean array, got Utf8"},
      {eval_add({numbers, longer}), "numeric binary op length mismatch: 2 vs 3"},
      {eval_lt({longer, numbers}), "comparison length mismatch: 3 vs 2"},
      {eval_eq({int64s({1}), int64s({1, 2})}), "comparison length mismatch: 1 vs 2"},
      {eval_and({flags, boolean({true})}), "bool binary op length mismatch: 2 vs 1"},
  };
  for (const auto& c : cases) EXPECT_TRUE(fails_with(c.result, c.message));
}

TEST(EvalComparison, NaNComparesFalseAndNullStaysNull) {
  const auto left = f64({1.0, kNaN, null, 2.0, -0.0, kNaN});
  const auto right = f64({0.0, 1.0, 1.0, 2.0, 0.0, kNaN});
  // Row 3 holds equal numbers and row 4 the two zeros, which are equal, so neither is greater or
  // less. Row 5 pairs NaN with NaN, which is false even for eval_eq.
  EXPECT_TRUE(bool_result(eval_gt({left, right}), {true, false, null, false, false, false}));
  EXPECT_TRUE(bool_result(eval_lt({left, right}), {false, false, null, false, false, false}));
  EXPECT_TRUE(bool_result(eval_eq({left, right}), {false, false, null, true, true, false}));
  EXPECT_TRUE(bool_result(eval_lt({int64s({1, 5}), f64_values({1.5, 4.0})}), {true, false}));
}

TEST(EvalComparison, EqualityOfSameTypedOperands) {
  // Two Booleans are compared as truth values, so false with false is true; a null on either side
  // makes the row null.
  EXPECT_TRUE(bool_result(eval_eq({boolean({true, false, null, true, false}),
                                   boolean({true, true, false, null, false})}),
                          {true, false, null, null, true}));
  // Rows 1 and 4 pair a text with a longer and a shorter one that share a prefix, so comparing
  // only the common part would wrongly give true.
  EXPECT_TRUE(bool_result(eval_eq({utf8({"ab", "ab", "a", "", "abc"}),
                                   utf8({"ab", "abc", "a", "", "ab"})}),
                          {true, false, true, true, false}));
  EXPECT_TRUE(bool_result(eval_eq({literal_column(LiteralValue::utf8("same"), 3),
                                   literal_column(LiteralValue::utf8("same"), 3)}),
                          {true, true, true}));
  arrow::StringBuilder with_null;
  ASSERT_TRUE(with_null.Append("x").ok());
  ASSERT_TRUE(with_null.AppendNull().ok());
  EXPECT_TRUE(bool_result(eval_eq({with_null.Finish().ValueOrDie(), utf8({"x", "y"})}),
                          {true, null}));
  // Int64 pairs go through the numeric view, as doubles.
  EXPECT_TRUE(bool_result(eval_eq({int64s({(int64_t{1} << 53) + 1, 3}),
                                   int64s({int64_t{1} << 53, 4})}),
                          {true, false}));
  // Timestamps of different zones are different types and are compared as numbers.
  EXPECT_TRUE(bool_result(eval_eq({timestamps({1, 2}, "UTC"), timestamps({1, 3}, "Europe/Paris")}),
                          {true, false}));
}

TEST(EvalLogic, NullIsNeverShortCircuited) {
  const auto left = boolean({true, false, null, true, false, null});
  const auto right = boolean({true, null, true, false, false, null});
  // Three-valued logic as in SQL would give false for false AND null in row 1. Here a null operand
  // makes the row null whatever the other side holds, and likewise for null OR true in row 2
  // below.
  EXPECT_TRUE(bool_result(eval_and({left, right}), {true, null, null, false, false, null}));
  EXPECT_TRUE(bool_result(eval_or({left, right}), {true, null, null, true, false, null}));
  EXPECT_TRUE(bool_result(eval_not({boolean({true, null, false})}), {false, null, true}));
  // Only the first operand is read; a further one is not even checked for its type.
  EXPECT_TRUE(bool_result(eval_not({boolean({true, false}), utf8({"ignored", "too"})}),
                          {false, true}));
  EXPECT_TRUE(bool_result(eval_and({boolean({true, true, false}), boolean({true, false, false})}),
                          {true, false, false}));
}

TEST(EvalLogic, BooleanViewSharesBuffers) {
  const auto flags = boolean({true, null, false});
  auto view = as_boolean_array(flags);
  ASSERT_TRUE(view.ok());
  // An input that is already Boolean comes back as the very same array object, so no bits are
  // copied.
  EXPECT_EQ(view->get(), flags.get());
}

TEST(EvalElementwise, SlicedOperandsReadFromTheirOffset) {
  // Both operands have ten rows starting at offset 1, so their validity bits 1 to 10 are unaligned
  // and span two bytes. Row 1 is null from the left operand and row 2 from the right.
  const auto left = f64({9.0, 1.0, null, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0})->Slice(1);
  const auto right = f64({0.0, 0.0, 1.0, null, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0})->Slice(1, 10);
  EXPECT_TRUE(nullable_float_result(eval_add({left, right}),
                                    {1.0, null, null, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0}));
  // Seven rows at bits 3 to 9, again across a byte boundary; a kernel that forgot the offset would
  // start with false, true, false.
  const auto flags = boolean({false, true, false, true, true, false, true, true, true, true})
                         ->Slice(3);
  EXPECT_TRUE(bool_result(eval_not({flags}), {false, false, true, false, false, false, false}));
  EXPECT_TRUE(bool_result(eval_and({flags, flags}), {true, true, false, true, true, true, true}));
}

// Random operands drawn from values that stress IEEE rules, sliced at random offsets.
class Operands {
 public:
  // The fixed seed makes a failure repeatable, though the standard leaves the distributions'
  // algorithms open, so another standard library may draw other values.
  explicit Operands(uint32_t seed) : random_(seed) {}

  // Nine of the thirteen picks are special values, so pairs such as 0.0 with -0.0 or infinity with
  // infinity turn up even in short columns. 1e308 is there for overflow: added to itself it gives
  // infinity. The 9 below must match the length of kSpecial, and the upper bound must leave picks
  // beyond it for ordinary numbers.
  double value() {
    static const double kSpecial[] = {0.0, -0.0, 1.0, -1.0, kNaN, kInf, -kInf, 2.5, 1e308};
    std::uniform_int_distribution<int> pick(0, 12);
    const int k = pick(random_);
    if (k < 9) return kSpecial[k];
    return std::uniform_real_distribution<double>(-100.0, 100.0)(random_);
  }

  // With `null_share` 0 the column has no validity bitmap at all.
  std::shared_ptr<arrow::Array> doubles(int64_t length, double null_share) {
    // Offsets 0 to 9 cover the aligned cases 0 and 8 and the unaligned ones around them. The cells
    // cut away are drawn like the rest, so reading from the wrong offset is likely to give other
    // values.
    const int64_t offset = std::uniform_int_distribution<int64_t>(0, 9)(random_);
    std::vector<Cell> cells;
    for (int64_t i = 0; i < length + offset; ++i) cells.push_back(cell(null_share));
    return f64(cells)->Slice(offset, length);
  }

  std::shared_ptr<arrow::Array> flags(int64_t length, double null_share) {
    const int64_t offset = std::uniform_int_distribution<int64_t>(0, 9)(random_);
    std::vector<BoolCell> cells;
    for (int64_t i = 0; i < length + offset; ++i) {
      // With a share of 0 the test stops before the draw, so no random number is used up and no
      // null can appear.
      if (null_share > 0 && std::bernoulli_distribution(null_share)(random_)) {
        cells.push_back(std::nullopt);
      } else {
        cells.push_back(std::bernoulli_distribution(0.5)(random_));
      }
    }
    return boolean(cells)->Slice(offset, length);
  }

  // Unlike the other two kinds, text columns are not sliced and so start at offset 0.
  std::shared_ptr<arrow::Array> texts(int64_t length, double null_share) {
    // The empty text and texts that are prefixes of others make both length and content matter.
    // The index range 0 to 4 below must match this list.
    static const char* kTexts[] = {"", "a", "ab", "abc", "b"};
    arrow::StringBuilder builder;
    for (int64_t i = 0; i < length; ++i) {
      if (null_share > 0 && std::bernoulli_distribution(null_share)(random_)) {
        EXPECT_TRUE(builder.AppendNull().ok());
      } else {
        EXPECT_TRUE(builder.Append(kTexts[std::uniform_int_distribution<int>(0, 4)(random_)]).ok());
      }
    }
    return builder.Finish().ValueOrDie();
  }

 private:
  Cell cell(double null_share) {
    if (null_share > 0 && std::bernoulli_distribution(null_share)(random_)) return std::nullopt;
    return value();
  }

  std::mt19937 random_;
};

using PathKernel = std::function<OperatorResult(InputArrays, NullPath)>;

// The name is more than a label: reference_row picks the expected operation by it, so the two must
// be changed together. The operand letter is what draw goes by.
struct PathCase {
  const char* name;
  PathKernel kernel;
  char operands;  // 'f' doubles, 'b' Booleans, 't' texts
  size_t arity;
};

std::vector<PathCase> path_cases() {
  // The returned lambdas capture op by value because they are stored in the cases and outlive this
  // call.
  auto arithmetic = [](ArithmeticOp op) {
    return [op](InputArrays in, NullPath path) { return eval_arithmetic(op, in, path); };
  };
  auto comparison = [](ComparisonOp op) {
    return [op](InputArrays in, NullPath path) { return eval_comparison(op, in, path); };
  };
  auto logic = [](LogicOp op) {
    return [op](InputArrays in, NullPath path) { return eval_logic(op, in, path); };
  };
  return {
      {"add", arithmetic(ArithmeticOp::Add), 'f', 2},
      {"sub", arithmetic(ArithmeticOp::Sub), 'f', 2},
      {"mul", arithmetic(ArithmeticOp::Mul), 'f', 2},
      {"div", arithmetic(ArithmeticOp::Div), 'f', 2},
      {"gt", comparison(ComparisonOp::Gt), 'f', 2},
      {"lt", comparison(ComparisonOp::Lt), 'f', 2},
      {"eq", comparison(ComparisonOp::Eq), 'f', 2},
      {"eq bool", comparison(ComparisonOp::Eq), 'b', 2},
      {"eq text", comparison(ComparisonOp::Eq), 't', 2},
      {"and", logic(LogicOp::And), 'b', 2},
      {"or", logic(LogicOp::Or), 'b', 2},
      {"not", logic(LogicOp::Not), 'b', 1},
  };
}

// Each operand is drawn on its own, so the two sides usually have different offsets and nulls in
// different rows. A letter other than the three adds no operand.
Arrays draw(Operands& operands, const PathCase& c, int64_t length, double null_share) {
  Arrays inputs;
  for (size_t i = 0; i < c.arity; ++i) {
    if (c.operands == 'f') inputs.push_back(operands.doubles(length, null_share));
    if (c.operands == 'b') inputs.push_back(operands.flags(length, null_share));
    if (c.operands == 't') inputs.push_back(operands.texts(length, null_share));
  }
  return inputs;
}

// Row values of a result as 64-bit patterns (doubles) or truth values, nulls as absent.
std::vector<std::optional<uint64_t>> row_bits(const arrow::Array& array) {
  std::vector<std::optional<uint64_t>> rows;
  for (int64_t i = 0; i < array.length(); ++i) {
    // Nulls are taken out first, since the value stored under a null row means nothing and may
    // differ between two paths.
    if (array.IsNull(i)) {
      rows.push_back(std::nullopt);
    } else if (array.type_id() == arrow::Type::BOOL) {
      rows.push_back(static_cast<const arrow::BooleanArray&>(array).Value(i) ? 1 : 0);
    } else {
      // An array that is not Boolean is read as doubles without a check. As bits, -0.0 and 0.0
      // differ, so a wrong sign of zero shows up, which == would hide.
      const double v = static_cast<const arrow::DoubleArray&>(array).Value(i);
      // All NaNs are alike; their payload is not part of any result's meaning.
      rows.push_back(std::isnan(v) ? 0x7FF8000000000000u : std::bit_cast<uint64_t>(v));
    }
  }
  return rows;
}

TEST(EvalElementwiseProperty, FastAndNullAwarePathsAgreeWithoutNulls) {
  Operands operands(20240611);
  for (const PathCase& c : path_cases()) {
    SCOPED_TRACE(c.name);
    // The lengths lie on and beside the edges of a byte and of a 64-bit word, where bitmap code
    // changes from whole units to leftover bits; 0 covers empty columns.
    for (int64_t length : {0, 1, 7, 8, 9, 63, 64, 65, 300}) {
      for (int round = 0; round < 5; ++round) {
        const Arrays inputs = draw(operands, c, length, 0.0);
        auto fast = c.kernel(inputs, NullPath::Auto);
        // Forces the null-aware code on operands without nulls, which Auto is free to handle by
        // the shorter way.
        auto general = c.kernel(inputs, NullPath::NullAware);
        ASSERT_TRUE(fast.ok() && general.ok());
        ASSERT_TRUE((*fast)->ValidateFull().ok());
        ASSERT_TRUE((*general)->ValidateFull().ok());
        // The result on Auto must carry no bitmap at all, while the general path may have one as
        // long as it marks no row null.
        EXPECT_FALSE(has_validity_bitmap(**fast));
        EXPECT_EQ((*general)->null_count(), 0);
        EXPECT_TRUE((*fast)->type()->Equals(*(*general)->type()));
        EXPECT_EQ(row_bits(**fast), row_bits(**general)) << "length " << length;
      }
    }
  }
}

// The meaning of each operation row by row, written without any bitmap arithmetic.
std::optional<uint64_t> reference_row(const std::string& name, const Arrays& in, int64_t i) {
  // Comes before any value is read, and holds for "and" and "or" too: a null is not overruled by
  // the other operand.
  for (const auto& operand : in) {
    if (operand->IsNull(i)) return std::nullopt;
  }
  // These casts are unchecked, so the operation's name must fit the types that draw made for it.
  auto num = [&](size_t k) { return static_cast<const arrow::DoubleArray&>(*in[k]).Value(i); };
  auto flag = [&](size_t k) { return static_cast<const arrow::BooleanArray&>(*in[k]).Value(i); };
  // Maps each NaN to the same pattern as row_bits, so that rows can be compared as integers.
  auto bits = [](double v) {
    return std::isnan(v) ? 0x7FF8000000000000u : std::bit_cast<uint64_t>(v);
  };
  if (name == "add") return bits(num(0) + num(1));
  if (name == "sub") return bits(num(0) - num(1));
  if (name == "mul") return bits(num(0) * num(1));
  // -0.0 == 0.0 holds, so this covers both zeros.
  if (name == "div") return bits(num(1) == 0.0 ? kNaN : num(0) / num(1));
  // A truth value becomes 1 or 0 here, the same numbers row_bits gives for Boolean rows.
  if (name == "gt") return num(0) > num(1);
  if (name == "lt") return num(0) < num(1);
  if (name == "eq") return num(0) == num(1);
  if (name == "eq bool") return flag(0) == flag(1);
  if (name == "eq text") {
    const auto& l = static_cast<const arrow::StringArray&>(*in[0]);
    const auto& r = static_cast<const arrow::StringArray&>(*in[1]);
    return l.GetView(i) == r.GetView(i);
  }
  if (name == "and") return flag(0) && flag(1);
  if (name == "or") return flag(0) || flag(1);
  // Any name not handled above ends here, so a new case needs its own branch before this line.
  return !flag(0);  // not
}

TEST(EvalElementwiseProperty, NullAwarePathMatchesTheRowByRowMeaning) {
  Operands operands(7);
  for (const PathCase& c : path_cases()) {
    SCOPED_TRACE(c.name);
    // 64 rows fill one word of a bitmap exactly; 130 fill two and leave two rows over.
    for (int64_t length : {1, 9, 64, 130}) {
      // A share of 1.0 gives columns of nulls only. With 0.1, short columns often have no null at
      // all, or only in the part sliced away.
      for (double null_share : {0.1, 0.5, 1.0}) {
        const Arrays inputs = draw(operands, c, length, null_share);
        // Auto has to find out by itself whether the operands have nulls. The comparison goes by
        // rows and not by whether a bitmap exists, as either may be right here.
        auto result = c.kernel(inputs, NullPath::Auto);
        ASSERT_TRUE(result.ok());
        ASSERT_TRUE((*result)->ValidateFull().ok());
        std::vector<std::optional<uint64_t>> expected;
        for (int64_t i = 0; i < length; ++i) expected.push_back(reference_row(c.name, inputs, i));
        EXPECT_EQ(row_bits(**result), expected) << "length " << length;
      }
    }
  }
}

}  // namespace
}  // namespace kx_expr
