/*
 * Gives operators a typed Boolean view of an array; the type id is checked before the cast,
 * because a static pointer cast does no check of its own.
 */
#include "kx_expr/evaluator/boolean_input.h"

#include "kx_common/arrow_debug.h"

namespace kx_expr {

kx_common::Result<std::shared_ptr<arrow::BooleanArray>> as_boolean_array(
    const std::shared_ptr<arrow::Array>& array) {
  if (array->type_id() == arrow::Type::BOOL) {
    return std::static_pointer_cast<arrow::BooleanArray>(array);
  }
  return kx_common::DataError::expression("expected boolean array, got " +
                                          kx_common::arrow_type_debug(*array->type()));
}

}  // namespace kx_expr
