/*
 * Fits a line by least squares in two passes, means first and then centred sums, with a third over
 * the residuals only when a slope was fitted.
 */
#include "kx_analytics/regression.h"

#include <algorithm>
#include <cmath>

namespace kx_analytics {

namespace {
// Below this the benchmark is treated as constant and no slope is fitted.
constexpr double kTiny = 1e-30;
}  // namespace

AlphaBeta regress_alpha_beta(std::span<const double> y, std::span<const double> x,
                             double annualisation) {
  const size_t n = std::min(y.size(), x.size());
  // The residual variance below divides by count - 2, which two pairs would make zero.
  if (n < 3) return {};
  const double count = static_cast<double>(n);
  double sum_x = 0.0;
  double sum_y = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sum_x += x[i];
    sum_y += y[i];
  }
  const double mean_x = sum_x / count;
  const double mean_y = sum_y / count;
  double sxy = 0.0;
  double sxx = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = x[i] - mean_x;
    sxy += dx * (y[i] - mean_y);
    sxx += dx * dx;
  }
  const bool has_slope = sxx > kTiny;
  const double beta = has_slope ? sxy / sxx : 0.0;
  // The line passes through both means: x = 1, 2, 3 and y = 1, 2, 6 give slope 5 / 2 = 2.5 and
  // intercept 3 - 2 * 2.5 = -2.
  const double intercept = mean_y - mean_x * beta;
  double tstat = 0.0;
  if (has_slope) {
    double ssr = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double residual = y[i] - intercept - beta * x[i];
      ssr += residual * residual;
    }
    const double se = std::sqrt((mean_x * mean_x / sxx + 1.0 / count) * ssr / (count - 2.0));
    // An exact fit leaves se at or near zero, so the statistic is reported as 0 rather than a huge
    // or infinite ratio.
    tstat = se > kTiny ? intercept / se : 0.0;
  }
  return {annualisation * intercept, beta, tstat};
}

}  // namespace kx_analytics
