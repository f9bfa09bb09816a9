/*
 * Runs Arrow's compute initialisation in a function-local static, so concurrent first callers
 * share one run and its outcome.
 */
#include "kx_data/store_support/compute_kernels.h"

#include <arrow/compute/initialize.h>

namespace kx_data {

kx_common::Status ensure_compute_kernels() {
  static const arrow::Status initialized = arrow::compute::Initialize();
  if (!initialized.ok()) return kx_common::DataError::arrow(initialized);
  return kx_common::ok_status();
}

}  // namespace kx_data
