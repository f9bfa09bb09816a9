#include "kx_expr/series/linreg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace kx_expr {
namespace {

// Running sums over the window's finite values. A missing or infinite value is counted
// instead: either leaves the fit undefined for every window holding it, and keeping an
// infinity out of the sums keeps the windows after it exact. A finite value whose square
// overflows is counted too (the window's sum of squares is infinite while it stays); when it
// leaves, and whenever a sum overflows from finite terms, the sums are set afresh from the
// window: an infinity once in a running sum cannot be subtracted out again.
struct FitSums {
  double sum_y = 0.0;
  double sum_yy = 0.0;
  double sum_ky = 0.0;
  uint64_t unusable = 0;
  int64_t infinite_squares = 0;

  void enter(double y, double abscissa) {
    if (!std::isfinite(y)) {
      ++unusable;
      return;
    }
    sum_y += y;
    add_square(y, +1);
    sum_ky += abscissa * y;
  }

  // True when the value's square overflowed: a value that large also swamped the other terms
  // of the sums, so taking it out again leaves only rounding behind, and the sums must be set
  // afresh.
  bool leave(double y) {
    bool swamped = false;
    if (!std::isfinite(y)) {
      --unusable;
    } else {
      sum_y -= y;
      swamped = add_square(y, -1);
    }
    // Every remaining value moves one abscissa closer to the window's start.
    sum_ky -= sum_y;
    return swamped;
  }

  double squares() const {
    return infinite_squares != 0 ? std::numeric_limits<double>::infinity() : sum_yy;
  }

  // x - x is 0 for a finite x and NaN for an infinite one: one test for the three sums.
  bool finite() const { return (sum_y - sum_y) + (sum_yy - sum_yy) + (sum_ky - sum_ky) == 0.0; }

  // The sums of the window's values, oldest at abscissa 0; the counts stay as they are.
  void resum(std::span<const double> window) {
    sum_y = sum_yy = sum_ky = 0.0;
    for (size_t k = 0; k < window.size(); ++k) {
      const double y = window[k];
      if (!std::isfinite(y)) continue;
      sum_y += y;
      const double square = y * y;
      if (!std::isinf(square)) sum_yy += square;
      sum_ky += static_cast<double>(k) * y;
    }
  }

 private:
  bool add_square(double y, int direction) {
    const double square = y * y;
    if (std::isinf(square)) {
      infinite_squares += direction;
      return true;
    }
    sum_yy += direction * square;
    return false;
  }
};

}  // namespace

std::shared_ptr<arrow::Array> linreg_series(std::span<const double> values, uint64_t window,
                                            LinRegKind kind) {
  const size_t n = values.size();
  indicators::FloatList out(n, kNaN);
  // A window below 2 has no line to fit: NaN rows rather than a division by a zero denominator.
  if (window < 2 || n < window) return indicators::wrap_f64_output(std::move(out));
  const double w = static_cast<double>(window);
  const double sum_x = w * (w - 1.0) / 2.0;
  const double sum_xx = (w - 1.0) * w * (2.0 * w - 1.0) / 6.0;
  const double denominator = w * sum_xx - sum_x * sum_x;
  const double last_abscissa = static_cast<double>(window - 1);
  FitSums sums;
  for (size_t i = 0; i < n; ++i) {
    bool swamped = false;
    if (i < window) {
      sums.enter(values[i], static_cast<double>(i));
    } else {
      swamped = sums.leave(values[i - window]);
      sums.enter(values[i], last_abscissa);
    }
    if (swamped || !sums.finite()) {
      const size_t held = std::min<size_t>(i + 1, window);
      sums.resum(values.subspan(i + 1 - held, held));
    }
    if (i + 1 < window || sums.unusable != 0) continue;
    const double numerator = w * sums.sum_ky - sum_x * sums.sum_y;
    const double slope = numerator / denominator;
    switch (kind) {
      case LinRegKind::Slope:
        out[i] = slope;
        break;
      case LinRegKind::Value:
        out[i] = sums.sum_y / w + slope * last_abscissa / 2.0;
        break;
      case LinRegKind::R2: {
        const double spread = w * sums.squares() - sums.sum_y * sums.sum_y;
        if (std::fabs(spread) >= 1e-30) {
          out[i] = std::clamp(numerator * numerator / (spread * denominator), 0.0, 1.0);
        }
        break;
      }
    }
  }
  return indicators::wrap_f64_output(std::move(out));
}

OperatorResult eval_linreg(InputArrays inputs, uint64_t window, LinRegKind kind) {
  if (inputs.empty()) return kx_common::DataError::expression("linreg expects one argument");
  if (window < 2) return kx_common::DataError::expression("linreg window must be >= 2");
  KX_ASSIGN_OR_RETURN(const indicators::F64Input x, indicators::read_f64_input(inputs[0]));
  return linreg_series(x, window, kind);
}

}  // namespace kx_expr
