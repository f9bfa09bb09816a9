#pragma once

#include <span>

namespace kx_analytics {

struct AlphaBeta {
  double alpha = 0.0;  // annualised intercept
  double beta = 0.0;
  double tstat_alpha = 0.0;  // t-statistic of the intercept, not annualised
};

// Ordinary least squares of y (strategy returns) on x (benchmark returns) over the first
// min(len(y), len(x)) pairs; all zeros with fewer than three pairs.
AlphaBeta regress_alpha_beta(std::span<const double> y, std::span<const double> x,
                             double annualisation);

}  // namespace kx_analytics
