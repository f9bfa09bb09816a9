/*
 * Turns Arrow Float64 arrays into raw pointers the simulation can read by row, with nulls either
 * tracked in a validity bitmap or rewritten as NaN.
 */
#include "kx_core/pipeline/runtime_inputs.h"

#include <limits>
#include <utility>

#include "kx_common/f64_buffer.h"

namespace kx_core {

F64View F64View::of(const arrow::DoubleArray& array) {
  F64View view;
  view.values = array.raw_values();
  view.length = static_cast<size_t>(array.length());
  if (array.null_count() > 0 && array.null_bitmap_data() != nullptr) {
    view.validity = array.null_bitmap_data();
    // raw_values() already starts at the slice, but the bitmap does not: in a slice at offset 3,
    // row 0 is values[0] and validity bit 3.
    view.offset = array.offset();
  }
  return view;
}

kx_common::Result<const double*> close_values(
    const std::shared_ptr<arrow::DoubleArray>& close,
    std::vector<std::shared_ptr<arrow::Array>>& keep_alive) {
  if (close->null_count() == 0) return close->raw_values();
  const int64_t rows = close->length();
  KX_ASSIGN_OR_RETURN(std::unique_ptr<arrow::Buffer> buffer,
                      kx_common::alloc_f64_buffer(static_cast<size_t>(rows) * sizeof(double)));
  auto* values = reinterpret_cast<double*>(buffer->mutable_data());
  for (int64_t row = 0; row < rows; ++row) {
    values[row] = close->IsNull(row) ? std::numeric_limits<double>::quiet_NaN() : close->Value(row);
  }
  // Moving the buffer transfers ownership without moving its bytes, so `values` still points at
  // them.
  keep_alive.push_back(std::make_shared<arrow::DoubleArray>(
      rows, std::shared_ptr<arrow::Buffer>(std::move(buffer))));
  return values;
}

}  // namespace kx_core
