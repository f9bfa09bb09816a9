#pragma once

#include <arrow/result.h>
#include <arrow/status.h>

#include "kx_common/result.h"

// Passes an arrow::Status failure upward as DataError::Arrow.
#define KX_ARROW_TRY(expression)                                                   \
  do {                                                                             \
    ::arrow::Status kx_arrow_status = ::arrow::ToStatus(expression); \
    if (!kx_arrow_status.ok()) return ::kx_common::DataError::arrow(kx_arrow_status); \
  } while (false)

#define KX_ARROW_ASSIGN_IMPL(temporary, declaration, expression)              \
  auto temporary = (expression);                                              \
  if (!temporary.ok()) return ::kx_common::DataError::arrow(temporary.status()); \
  declaration = std::move(temporary).ValueUnsafe()

// KX_ARROW_ASSIGN(auto x, arrow_call()): binds the value or returns DataError::Arrow.
#define KX_ARROW_ASSIGN(declaration, expression) \
  KX_ARROW_ASSIGN_IMPL(KX_CONCAT(kx_arrow_result_, __LINE__), declaration, expression)

namespace kx_common {

// `error`, which quotes an Arrow failure in its own words, marked as out of memory when that
// failure is Arrow's OutOfMemory status.
inline DataError caused_by(DataError error, const arrow::Status& cause) {
  if (cause.IsOutOfMemory()) return std::move(error).as_out_of_memory();
  return error;
}

}  // namespace kx_common
