/*
 * Returns the true range column itself as the kernel's output, so with a store the result is the
 * very array that other kernels read as an intermediate.
 */
#include "kx_expr/indicators/true_range.h"

#include "kx_expr/indicators/shared_series.h"

namespace kx_expr::indicators {

ArrayResult true_range_shared(InputArrays inputs, size_t input_count, SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("true_range", 3, inputs, input_count));
  return shared_true_range(shared, inputs, in[0], in[1], in[2]).array;
}

ArrayResult true_range(InputArrays inputs, size_t input_count) {
  return true_range_shared(inputs, input_count, nullptr);
}

}  // namespace kx_expr::indicators
