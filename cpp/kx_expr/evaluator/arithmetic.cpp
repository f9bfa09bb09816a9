/*
 * Computes add, subtract, multiply and divide row by row over two operands read as Float64. An
 * evaluation checks the operand count, converts both sides, compares their lengths, fills a value
 * buffer in one loop and then attaches the combined validity. The operand count check is also used
 * by the comparison operators.
 */
#include "kx_expr/evaluator/arithmetic.h"

#include <string>

#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

using kx_common::DataError;

// The operation is a template argument, so each instance's loop contains just its own formula and
// no per-row choice of operation.
template <ArithmeticOp op>
void apply(const double* left, const double* right, double* out, int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    const double l = left[i];
    const double r = right[i];
    if constexpr (op == ArithmeticOp::Add) {
      out[i] = l + r;
    } else if constexpr (op == ArithmeticOp::Sub) {
      out[i] = l - r;
    } else if constexpr (op == ArithmeticOp::Mul) {
      out[i] = l * r;
    } else {
      // The test matches both zeros, so 6 / 0 gives NaN instead of infinity. A NaN divisor fails
      // the test and yields NaN through the division itself.
      out[i] = r == 0.0 ? kNaN : l / r;
    }
  }
}

void apply(ArithmeticOp op, const double* left, const double* right, double* out,
           int64_t length) {
  // Chooses the instance once per call, outside the row loop.
  switch (op) {
    case ArithmeticOp::Add:
      return apply<ArithmeticOp::Add>(left, right, out, length);
    case ArithmeticOp::Sub:
      return apply<ArithmeticOp::Sub>(left, right, out, length);
    case ArithmeticOp::Mul:
      return apply<ArithmeticOp::Mul>(left, right, out, length);
    case ArithmeticOp::Div:
      return apply<ArithmeticOp::Div>(left, right, out, length);
  }
}

}  // namespace

kx_common::Status check_binary_arity(InputArrays inputs) {
  if (inputs.size() == 2) return kx_common::ok_status();
  return DataError::expression("binary operation expected 2 arguments, got " +
                               std::to_string(inputs.size()));
}

OperatorResult eval_arithmetic(ArithmeticOp op, InputArrays inputs, NullPath path) {
  KX_TRY(check_binary_arity(inputs));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> left, as_float64_array(inputs[0]));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> right, as_float64_array(inputs[1]));
  // The loop runs to the left length and reads both operands, so unequal lengths have to be
  // refused before it starts.
  if (left->length() != right->length()) {
    return DataError::expression("numeric binary op length mismatch: " +
                                 std::to_string(left->length()) + " vs " +
                                 std::to_string(right->length()));
  }
  const int64_t length = left->length();
  // The buffer starts uninitialised, which is another reason the loop has to write every row, null
  // ones included.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  // Null rows are computed too (their bytes are arbitrary but harmless for doubles), so both
  // paths share one branch-free loop; the null-aware path differs only by its validity.
  apply(op, left->raw_values(), right->raw_values(),
        reinterpret_cast<double*>(values->mutable_data()), length);
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*left, right.get(), length, path == NullPath::NullAware));
  return make_float64_array(length, std::move(values), std::move(validity));
}

OperatorResult eval_add(InputArrays inputs) { return eval_arithmetic(ArithmeticOp::Add, inputs); }
OperatorResult eval_sub(InputArrays inputs) { return eval_arithmetic(ArithmeticOp::Sub, inputs); }
OperatorResult eval_mul(InputArrays inputs) { return eval_arithmetic(ArithmeticOp::Mul, inputs); }
OperatorResult eval_div(InputArrays inputs) { return eval_arithmetic(ArithmeticOp::Div, inputs); }

}  // namespace kx_expr
