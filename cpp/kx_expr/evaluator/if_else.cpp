/*
 * Selects between two numeric branches row by row under a Boolean condition, with a second entry
 * point for branches that are plain numbers. Both first fill the values without regard to nulls,
 * and build a validity bitmap in a second pass only when some input has nulls. A null row
 * therefore holds an arbitrary selected number that the bitmap hides.
 */
#include "kx_expr/evaluator/if_else.h"

#include <arrow/util/bit_util.h>

#include <string>

#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/evaluator/boolean_input.h"
#include "kx_expr/float_input.h"

namespace kx_expr {

using kx_common::DataError;

OperatorResult eval_if_else(InputArrays inputs) {
  if (inputs.size() != 3) {
    return DataError::expression("if_else expects 3 arguments, got " +
                                 std::to_string(inputs.size()));
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> condition,
                      as_boolean_array(inputs[0]));
  // The branch results are kept unopened so that a failure of either is reported with the single
  // message below instead of its own conversion error.
  auto when_true = as_float64_array(inputs[1]);
  auto when_false = as_float64_array(inputs[2]);
  if (!when_true.ok() || !when_false.ok()) {
    return DataError::expression("if_else currently supports numeric branches only");
  }
  const arrow::DoubleArray& yes = **when_true;
  const arrow::DoubleArray& no = **when_false;
  const int64_t length = condition->length();
  if (yes.length() != length || no.length() != length) {
    return DataError::expression("if_else argument length mismatch");
  }

  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  // The condition's bits are addressed from the start of their buffer, so a sliced condition needs
  // its offset added to each index. The raw_values pointers already include the offset of their
  // arrays.
  const uint8_t* chosen = value_bits(*condition);
  const int64_t chosen_offset = condition->offset();
  const double* yes_values = yes.raw_values();
  const double* no_values = no.raw_values();
  for (int64_t i = 0; i < length; ++i) {
    out[i] = arrow::bit_util::GetBit(chosen, chosen_offset + i) ? yes_values[i] : no_values[i];
  }
  if (!has_nulls(*condition) && !has_nulls(yes) && !has_nulls(no)) {
    return make_float64_array(length, std::move(values), nullptr);
  }

  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity, allocate_bits(length));
  uint8_t* valid = validity->mutable_data();
  for (int64_t i = 0; i < length; ++i) {
    // Bits are only ever set here, which relies on the bitmap starting out clear. With a true
    // condition, a valid first branch and a null second one, the row is valid; swap the two
    // branches and it is null.
    if (!condition->IsValid(i)) continue;
    const bool take_true = arrow::bit_util::GetBit(chosen, chosen_offset + i);
    if ((take_true ? yes : no).IsValid(i)) arrow::bit_util::SetBit(valid, i);
  }
  return make_float64_array(length, std::move(values), std::move(validity));
}

// Needs no length check, as the condition alone determines the row count.
OperatorResult eval_if_else_of_numbers(const std::shared_ptr<arrow::Array>& condition_input,
                                       double when_true, double when_false) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::BooleanArray> condition,
                      as_boolean_array(condition_input));
  const int64_t length = condition->length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  const uint8_t* chosen = value_bits(*condition);
  const int64_t chosen_offset = condition->offset();
  for (int64_t i = 0; i < length; ++i) {
    out[i] = arrow::bit_util::GetBit(chosen, chosen_offset + i) ? when_true : when_false;
  }
  if (!has_nulls(*condition)) return make_float64_array(length, std::move(values), nullptr);

  // A number is never null: only the condition's nulls remain.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity, allocate_bits(length));
  uint8_t* valid = validity->mutable_data();
  for (int64_t i = 0; i < length; ++i) {
    if (condition->IsValid(i)) arrow::bit_util::SetBit(valid, i);
  }
  return make_float64_array(length, std::move(values), std::move(validity));
}

}  // namespace kx_expr
