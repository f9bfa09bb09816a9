#include "kx_expr/sliding_extreme.h"

namespace kx_expr {
namespace {

template <typename Pick>
std::vector<double> window_extreme(std::span<const double> x, uint64_t window) {
  const size_t n = x.size();
  std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
  if (window == 0 || window > n) return out;
  const size_t w = window;
  BlockExtreme extreme(x, w, Pick{});
  for_each_row_in_blocks(
      n, w,
      [&](size_t i) {
        const double value = extreme.next(i);
        if (i + 1 >= w) out[i] = value;
      },
      extreme);
  return out;
}

}  // namespace

std::vector<double> window_max(std::span<const double> x, uint64_t w) {
  return window_extreme<PickMax>(x, w);
}

std::vector<double> window_min(std::span<const double> x, uint64_t w) {
  return window_extreme<PickMin>(x, w);
}

}  // namespace kx_expr
