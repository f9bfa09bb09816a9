#pragma once

// Marks and marked equity, row by row, as every simulation kernel computes them.

#include <cmath>
#include <cstddef>
#include <vector>

namespace kx_core {

// Marks every symbol at its close, or at its last finite close when this one is missing (NaN or
// infinite; NaN until it has had one), and returns the equity at the new marks (as
// marked_equity).
inline double mark_row_and_value(size_t row, const std::vector<const double*>& closes,
                                 std::vector<double>& marks, std::vector<double>& last_close,
                                 double cash, const std::vector<double>& holdings) {
  double equity = cash;
  for (size_t i = 0; i < closes.size(); ++i) {
    const double close = closes[i][row];
    if (std::isfinite(close)) last_close[i] = close;
    const double mark = last_close[i];
    marks[i] = mark;
    if (!std::isnan(mark)) equity += mark * holdings[i];
  }
  return equity;
}

// Cash plus every position at its mark; a symbol without a mark contributes nothing.
inline double marked_equity(double cash, const std::vector<double>& marks,
                            const std::vector<double>& holdings) {
  double equity = cash;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!std::isnan(marks[i])) equity += marks[i] * holdings[i];
  }
  return equity;
}

}  // namespace kx_core
