#include "kx_expr/indicators/rolling_median.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kx_expr/total_order.h"

namespace kx_expr::indicators {

ArrayResult rolling_median(InputArrays inputs, size_t input_count, uint64_t window) {
  KX_TRY(check_input_count("rolling_median", 1, inputs, input_count));
  if (window == 0) {
    return kx_common::DataError::expression("rolling_median window must be > 0");
  }
  KX_ASSIGN_OR_RETURN(const F64Input x, read_f64_input(inputs[0]));
  const size_t m = x.size();
  std::vector<double> out(m, std::numeric_limits<double>::quiet_NaN());
  if (m < window) return wrap_f64_output(std::move(out));
  const size_t w = window;

  // The window in arrival order (a ring) and the same values kept sorted, as total-order keys
  // so that -0 and +0 have one fixed order. Sorting a copy of each window gives the same
  // sequence; keeping it sorted costs one insertion and one removal per row.
  std::vector<double> arrivals(w);
  size_t oldest = 0;
  size_t count = 0;
  std::vector<uint64_t> sorted;
  sorted.reserve(w);
  for (size_t i = 0; i < m; ++i) {
    const double value = x[i];
    if (std::isnan(value)) {
      count = 0;
      sorted.clear();
      continue;
    }
    if (count == w) {
      const uint64_t leaving = total_order_key(arrivals[oldest]);
      sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), leaving));
      oldest = oldest + 1 == w ? 0 : oldest + 1;
      --count;
    }
    const uint64_t key = total_order_key(value);
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), key), key);
    const size_t slot = oldest + count < w ? oldest + count : oldest + count - w;
    arrivals[slot] = value;
    ++count;
    if (count < w) continue;
    out[i] =
        w % 2 == 1
            ? from_total_order_key(sorted[w / 2])
            : (from_total_order_key(sorted[w / 2 - 1]) + from_total_order_key(sorted[w / 2])) * 0.5;
  }
  return wrap_f64_output(std::move(out));
}

}  // namespace kx_expr::indicators
