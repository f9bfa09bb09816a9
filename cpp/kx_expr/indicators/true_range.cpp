#include "kx_expr/indicators/true_range.h"

#include "kx_expr/indicators/building_blocks.h"

namespace kx_expr::indicators {

ArrayResult true_range(InputArrays inputs, size_t input_count) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("true_range", 3, inputs, input_count));
  FloatList out(in[0].size());
  true_range_into(in[0], in[1], in[2], out);
  return wrap_f64_output(std::move(out));
}

}  // namespace kx_expr::indicators
