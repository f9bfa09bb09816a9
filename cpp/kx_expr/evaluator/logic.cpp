/*
 * Computes And, Or and Not on packed Boolean columns. Value bits and validity are worked out
 * separately: the values are combined as if nothing were null, and combined_validity then decides
 * which rows count. Operands may be slices with different offsets, while the results start at bit
 * 0.
 */
#include "kx_expr/evaluator/logic.h"

#include <arrow/util/bitmap_ops.h>

#include <string>

#include "kx_common/arrow_util.h"
#include "kx_common/column_pool.h"
#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/boolean_input.h"

namespace kx_expr {
namespace {

using kx_common::DataError;

// Inputs after the first are ignored. The null second operand of combined_validity makes the
// result's nulls depend on this operand alone.
OperatorResult negation(InputArrays inputs, NullPath path) {
  if (inputs.empty()) return DataError::expression("NOT expects one argument");
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> operand, as_boolean_array(inputs[0]));
  const int64_t length = operand->length();
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> values,
                  arrow::internal::InvertBitmap(kx_common::column_pool(),
                                                value_bits(*operand), operand->offset(),
                                                length));
  KX_ASSIGN_OR_RETURN(
      std::shared_ptr<arrow::Buffer> validity,
      combined_validity(*operand, nullptr, length, path == NullPath::NullAware));
  return make_boolean_array(length, std::move(values), std::move(validity));
}

}  // namespace

OperatorResult eval_logic(LogicOp op, InputArrays inputs, NullPath path) {
  // Has to come before the arity check, which would refuse Not's single operand.
  if (op == LogicOp::Not) return negation(inputs, path);
  KX_TRY(check_binary_arity(inputs));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> left, as_boolean_array(inputs[0]));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> right, as_boolean_array(inputs[1]));
  // The bitmap functions take one length for both sides, so a shorter operand would be read past
  // its end without this test.
  if (left->length() != right->length()) {
    return DataError::expression("bool binary op length mismatch: " +
                                 std::to_string(left->length()) + " vs " +
                                 std::to_string(right->length()));
  }
  const int64_t length = left->length();
  arrow::MemoryPool* pool = kx_common::column_pool();
  const uint8_t* l = value_bits(*left);
  const uint8_t* r = value_bits(*right);
  std::shared_ptr<arrow::Buffer> values;
  // The two offsets are passed separately because the operands can be sliced differently; the
  // final 0 is the bit offset of the output.
  if (op == LogicOp::And) {
    KX_ARROW_ASSIGN(values, arrow::internal::BitmapAnd(pool, l, left->offset(), r,
                                                       right->offset(), length, 0));
  } else {
    KX_ARROW_ASSIGN(values, arrow::internal::BitmapOr(pool, l, left->offset(), r,
                                                      right->offset(), length, 0));
  }
  // Under a null operand the value bit computed above may be anything. For false And null it is
  // false, yet the row still comes out null.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*left, right.get(), length, path == NullPath::NullAware));
  return make_boolean_array(length, std::move(values), std::move(validity));
}

OperatorResult eval_and(InputArrays inputs) { return eval_logic(LogicOp::And, inputs); }
OperatorResult eval_or(InputArrays inputs) { return eval_logic(LogicOp::Or, inputs); }
OperatorResult eval_not(InputArrays inputs) { return eval_logic(LogicOp::Not, inputs); }

}  // namespace kx_expr
