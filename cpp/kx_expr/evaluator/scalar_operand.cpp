/*
 * Applies an element-wise operator to a column and a single number, so the number never has to be
 * spread into a column. numeric_literal tells whether a node supplies such a number, and
 * eval_with_scalar turns the operator's node type into an enum value and passes it to the
 * arithmetic or the comparison path. Both paths read the column as doubles, allocate the output,
 * run one loop over the rows and attach the validity last. Errors from those steps come back as
 * the result.
 */
#include "kx_expr/evaluator/scalar_operand.h"

#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/evaluator/bit_packing.h"
#include "kx_expr/evaluator/comparison.h"
#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

using kx_common::LiteralValue;

// The side is chosen once, outside the loops, so neither loop branches per row. Operand order
// matters for Sub and Div: with scalar 10 and a row value of 4, Sub gives 6 when `scalar_first`
// and -6 otherwise.
template <typename Combine>
void combine_with(const double* column, double scalar, bool scalar_first, double* out,
                  int64_t length, Combine combine) {
  if (scalar_first) {
    for (int64_t i = 0; i < length; ++i) out[i] = combine(scalar, column[i]);
  } else {
    for (int64_t i = 0; i < length; ++i) out[i] = combine(column[i], scalar);
  }
}

// Eight rows per byte, as the column-against-column masks pack them.
template <typename Compare>
void compare_with(const double* column, double scalar, bool scalar_first, uint8_t* out,
                  int64_t length, Compare compare) {
  pack_bits(out, length, [&](int64_t row) {
    return scalar_first ? compare(scalar, column[row]) : compare(column[row], scalar);
  });
}

OperatorResult arithmetic_with(ArithmeticOp op, const std::shared_ptr<arrow::Array>& column,
                               double scalar, bool scalar_first) {
  // A column that cannot be read as doubles ends the call here, before any output is allocated.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> values, as_float64_array(column));
  const int64_t length = values->length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> out, allocate_doubles(length));
  const double* in = values->raw_values();
  auto* target = reinterpret_cast<double*>(out->mutable_data());
  // Null rows are computed like the rest. Whatever value lands in them has no meaning, because the
  // validity buffer attached below marks them null.
  switch (op) {
    case ArithmeticOp::Add:
      combine_with(in, scalar, scalar_first, target, length,
                   [](double l, double r) { return l + r; });
      break;
    case ArithmeticOp::Sub:
      combine_with(in, scalar, scalar_first, target, length,
                   [](double l, double r) { return l - r; });
      break;
    case ArithmeticOp::Mul:
      combine_with(in, scalar, scalar_first, target, length,
                   [](double l, double r) { return l * r; });
      break;
    case ArithmeticOp::Div:
      // A zero divisor gives NaN rather than an infinity, and -0.0 counts as zero. With the scalar
      // on the right, a scalar of 0 turns the whole column into NaN; with it on the left, only
      // rows holding 0 become NaN.
      combine_with(in, scalar, scalar_first, target, length,
                   [](double l, double r) { return r == 0.0 ? kNaN : l / r; });
      break;
  }
  // The scalar cannot be null, so the column is the only source of nulls and no second array is
  // passed. A NaN scalar remains a value and does not make rows null.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*values, nullptr, length, false));
  return make_float64_array(length, std::move(out), std::move(validity));
}

OperatorResult comparison_with(ComparisonOp op, const std::shared_ptr<arrow::Array>& column,
                               double scalar, bool scalar_first) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> values, as_float64_array(column));
  const int64_t length = values->length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bits, allocate_bits(length));
  const double* in = values->raw_values();
  uint8_t* out = bits->mutable_data();
  // A NaN on either side makes all three comparisons false, giving a false bit and not a null.
  switch (op) {
    case ComparisonOp::Gt:
      compare_with(in, scalar, scalar_first, out, length, [](double l, double r) { return l > r; });
      break;
    case ComparisonOp::Lt:
      compare_with(in, scalar, scalar_first, out, length, [](double l, double r) { return l < r; });
      break;
    // Equality is exact here: a row holding 0.1 + 0.2 does not equal the scalar 0.3. The scan's
    // own Eq uses a tolerance instead, so the two can disagree.
    case ComparisonOp::Eq:
      compare_with(in, scalar, scalar_first, out, length,
                   [](double l, double r) { return l == r; });
      break;
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*values, nullptr, length, false));
  return make_boolean_array(length, std::move(bits), std::move(validity));
}

}  // namespace

std::optional<double> numeric_literal(const NodeOp& op) {
  const auto* literal = std::get_if<node::Literal>(&op);
  if (literal == nullptr) return std::nullopt;
  const LiteralValue& value = literal->value;
  switch (value.kind()) {
    case LiteralValue::Kind::Float64:
      return value.as_float64();
    case LiteralValue::Kind::NaN:
      return kNaN;
    case LiteralValue::Kind::Int64:
      // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes
      // 9007199254740992.
      return static_cast<double>(value.as_int64());
    default:
      return std::nullopt;
  }
}

std::optional<OperatorResult> eval_with_scalar(const NodeOp& op,
                                               const std::shared_ptr<arrow::Array>& column,
                                               double scalar, bool scalar_first) {
  const auto arithmetic = [&](ArithmeticOp kind) {
    return arithmetic_with(kind, column, scalar, scalar_first);
  };
  const auto comparison = [&](ComparisonOp kind) {
    return comparison_with(kind, column, scalar, scalar_first);
  };
  // A node holds exactly one alternative, so the order of these tests does not affect the outcome.
  if (std::holds_alternative<node::Add>(op)) return arithmetic(ArithmeticOp::Add);
  if (std::holds_alternative<node::Sub>(op)) return arithmetic(ArithmeticOp::Sub);
  if (std::holds_alternative<node::Mul>(op)) return arithmetic(ArithmeticOp::Mul);
  if (std::holds_alternative<node::Div>(op)) return arithmetic(ArithmeticOp::Div);
  if (std::holds_alternative<node::Gt>(op)) return comparison(ComparisonOp::Gt);
  if (std::holds_alternative<node::Lt>(op)) return comparison(ComparisonOp::Lt);
  if (std::holds_alternative<node::Eq>(op)) return comparison(ComparisonOp::Eq);
  // An empty optional means the operator is not handled here. That differs from a filled optional
  // carrying an error, which means it was handled and failed.
  return std::nullopt;
}

}  // namespace kx_expr
