#include "kx_core/pipeline/runtime_inputs.h"

namespace kx_core {

F64View F64View::of(const arrow::DoubleArray& array) {
  F64View view;
  view.values = array.raw_values();
  view.length = static_cast<size_t>(array.length());
  if (array.null_count() > 0 && array.null_bitmap_data() != nullptr) {
    view.validity = array.null_bitmap_data();
    view.offset = array.offset();
  }
  return view;
}

}  // namespace kx_core
