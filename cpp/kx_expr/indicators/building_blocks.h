#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace kx_expr::indicators {

// Shared series of the indicator kernels. Each returns a new list of the length of its first
// input; rows without a value are NaN. None fails: a window it cannot use gives NaN rows. The
// inputs of one call have equal lengths (the kernel frame checks it); rows past a shorter input
// are left NaN.
//
// Every series also has an `_into` form that writes every row of `out` (whose length is that of
// the first input) instead of allocating; `out` may be the input itself only for ema_into and
// typical_price_into.

// The larger operand, the first on ties; a NaN operand is passed over (NaN only when both are).
// Two selects rather than `||`, so that it compiles to a max and a blend without a branch: which
// candidate wins is as random as the prices.
inline double max_passing_nan(double a, double b) {
  const double larger = b > a ? b : a;
  return std::isnan(a) ? b : larger;
}

// The largest of high - low, |high - previous close| and |low - previous close|, passing over
// NaN candidates.
inline double true_range_of(double high, double low, double previous_close) {
  return max_passing_nan(max_passing_nan(high - low, std::fabs(high - previous_close)),
                         std::fabs(low - previous_close));
}

// Row 0 is high - low; row i is the largest of high - low, |high - previous close| and
// |low - previous close|, NaN when high, low or the previous close is NaN.
std::vector<double> true_range_series(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close);
void true_range_into(std::span<const double> high, std::span<const double> low,
                     std::span<const double> close, std::span<double> out);

// The plain mean of true range over w rows, from row w on (row 0 unused); every window is
// summed afresh, NaN true ranges counting as nothing while the divisor stays w.
std::vector<double> simple_atr_series(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close, uint64_t w);
void simple_atr_into(std::span<const double> high, std::span<const double> low,
                     std::span<const double> close, uint64_t w, std::span<double> out);
// The same from the true range series `tr` (as long as out).
void simple_atr_of_true_range_into(std::span<const double> tr, uint64_t w, std::span<double> out);

// The factor of an exponential mean over w rows: 2 / (w + 1).
inline double ema_factor(double w) { return 2.0 / (w + 1.0); }

// Exponential mean with factor 2 / (w + 1), seeded by the first non-NaN value, no warm-up;
// NaN rows stay NaN and leave the state alone. w = 0 gives all NaN.
std::vector<double> ema_series(std::span<const double> x, uint64_t w);
void ema_into(std::span<const double> x, uint64_t w, std::span<double> out);
// The same with any factor `alpha` (1 - alpha keeps the state); out may be x.
void exponential_mean_into(std::span<const double> x, double alpha, std::span<double> out);

// Mean over a full window of w rows by running sums; a window holding a NaN is NaN.
std::vector<double> sma_series(std::span<const double> x, uint64_t w);
void sma_into(std::span<const double> x, uint64_t w, std::span<double> out);

// Population standard deviation over the windows of sma_series, by running sums of values and
// squares; a variance that rounds below zero gives 0.
std::vector<double> rolling_std_series(std::span<const double> x, uint64_t w);
void rolling_std_into(std::span<const double> x, uint64_t w, std::span<double> out);

// Linearly weighted mean over w rows (weight 1 for the oldest, w for the newest), each window
// summed afresh; a window holding a NaN is NaN.
std::vector<double> wma_series(std::span<const double> x, uint64_t w);
void wma_into(std::span<const double> x, uint64_t w, std::span<double> out);

// ((high + low) + close) / 3, NaN when any of the three is NaN.
inline double typical_price(double high, double low, double close) {
  return ((high + low) + close) / 3.0;
}
std::vector<double> typical_price_series(std::span<const double> high,
                                         std::span<const double> low,
                                         std::span<const double> close);
void typical_price_into(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out);

}  // namespace kx_expr::indicators
