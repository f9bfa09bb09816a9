#include "kx_expr/series/linreg.h"

#include <algorithm>
#include <cmath>

namespace kx_expr {
namespace {

// Running sums over the window's finite values. A missing or infinite value is counted
// instead: either leaves the fit undefined for every window holding it, and keeping an
// infinity out of the sums keeps the windows after it exact.
struct FitSums {
  double sum_y = 0.0;
  double sum_yy = 0.0;
  double sum_ky = 0.0;
  uint64_t unusable = 0;

  void enter(double y, double abscissa) {
    if (!std::isfinite(y)) {
      ++unusable;
      return;
    }
    sum_y += y;
    sum_yy += y * y;
    sum_ky += abscissa * y;
  }

  void leave(double y) {
    if (!std::isfinite(y)) {
      --unusable;
    } else {
      sum_y -= y;
      sum_yy -= y * y;
    }
    // Every remaining value moves one abscissa closer to the window's start.
    sum_ky -= sum_y;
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
    if (i < window) {
      sums.enter(values[i], static_cast<double>(i));
    } else {
      sums.leave(values[i - window]);
      sums.enter(values[i], last_abscissa);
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
        const double spread = w * sums.sum_yy - sums.sum_y * sums.sum_y;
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
