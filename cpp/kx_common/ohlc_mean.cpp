/*
 * Averages four price columns row by row into a newly allocated vector, after checking that their
 * lengths agree. A mismatch returns an error listing all four lengths, and empty columns give an
 * empty vector.
 */
#include "kx_common/ohlc_mean.h"

#include <string>

namespace kx_common {

Result<std::vector<double>> collect_f64_vec(const arrow::DoubleArray& open,
                                            const arrow::DoubleArray& high,
                                            const arrow::DoubleArray& low,
                                            const arrow::DoubleArray& close) {
  const int64_t rows = open.length();
  if (high.length() != rows || low.length() != rows || close.length() != rows) {
    return DataError::data("open, high, low and close differ in length: " + std::to_string(rows) +
                           ", " + std::to_string(high.length()) + ", " +
                           std::to_string(low.length()) + ", " + std::to_string(close.length()));
  }
  const double* o = open.raw_values();
  const double* h = high.raw_values();
  const double* l = low.raw_values();
  const double* c = close.raw_values();
  std::vector<double> out(static_cast<size_t>(rows));
  // Floating-point addition is not associative, so regrouping the sum could change the last bits.
  // Values 10, 12, 8 and 11 add to 41 and give 10.25.
  for (int64_t i = 0; i < rows; ++i) out[i] = ((o[i] + h[i]) + l[i] + c[i]) * 0.25;
  return out;
}

}  // namespace kx_common
