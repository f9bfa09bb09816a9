#include "kx_expr/sliding_extreme.h"

#include "kx_expr/indicators/window_sums.h"

namespace kx_expr {
namespace {

template <typename Pick>
void window_extreme(std::span<const double> x, uint64_t window, std::span<double> out) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const size_t n = x.size();
  if (window == 0 || window > n) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  const size_t w = window;
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w - 1), kNaN);
  BlockExtreme extreme(x, w, Pick{});
  for_each_row_in_blocks(
      n, w,
      [&](size_t i) {
        const double value = extreme.next(i);
        if (i + 1 >= w) out[i] = value;
      },
      extreme);
}

// Without NaN the plain picks give the same values (the later one on ties) in one instruction.
bool holds_nan(std::span<const double> x) {
  return indicators::end_of_bounded_run(x, 0, x.size(), std::numeric_limits<double>::infinity()) !=
         x.size();
}

}  // namespace

void window_max_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  if (holds_nan(x)) return window_extreme<PickMax>(x, w, out);
  window_extreme<PickMaxOfNumbers>(x, w, out);
}

void window_min_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  if (holds_nan(x)) return window_extreme<PickMin>(x, w, out);
  window_extreme<PickMinOfNumbers>(x, w, out);
}

std::vector<double> window_max(std::span<const double> x, uint64_t w) {
  std::vector<double> out(x.size());
  window_max_into(x, w, out);
  return out;
}

std::vector<double> window_min(std::span<const double> x, uint64_t w) {
  std::vector<double> out(x.size());
  window_min_into(x, w, out);
  return out;
}

}  // namespace kx_expr
