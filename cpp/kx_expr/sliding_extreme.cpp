#include "kx_expr/sliding_extreme.h"

#include "kx_common/float_list.h"

namespace kx_expr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Running extremes of one block from its last row back: suffix[k] covers rows k .. len - 1.
// Returns whether the block holds NaN.
template <typename Pick>
inline bool block_suffixes(const double* x, size_t len, double* suffix, Pick pick) {
  double running = x[len - 1];
  suffix[len - 1] = running;
  bool nan = std::isnan(running);
  for (size_t k = len - 1; k-- > 0;) {
    running = pick(x[k], running);
    nan |= std::isnan(x[k]);
    suffix[k] = running;
  }
  return nan;
}

// The windows ending on the rows of one block: the previous block's suffix from the window's
// first row joined to the block's prefix. previous_suffix[w] is NaN, which no pick takes, so the
// block's last full row (whose window is the block itself) needs no case of its own.
template <typename Pick>
inline void block_windows(const double* x, size_t len, const double* previous_suffix,
                          double* out, Pick pick) {
  double prefix = kNaN;
  for (size_t k = 0; k < len; ++k) {
    prefix = pick(prefix, x[k]);
    out[k] = pick(previous_suffix[k + 1], prefix);
  }
}

// The block method of BlockExtreme, written for whole columns: each block is read twice while it
// sits in the first-level cache, with no branch per row. Every block first takes the plain picks,
// which differ from the NaN-aware ones only when their later operand is NaN, and every later
// operand there is a value of that block or a running extreme of such values; the suffix pass
// notes NaN on the values it loads anyway, and only a block that holds one is taken again. A
// separate test ahead of the passes, even over a few values per block, costs as much as the
// passes themselves.
template <typename Pick, typename PickOfNumbers>
void window_extreme(std::span<const double> x, uint64_t window, std::span<double> out) {
  const size_t n = x.size();
  if (window == 0 || window > n) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  const size_t w = window;
  // Two suffix rows of w + 1 (the last one NaN), the first standing for the block before row 0.
  kx_common::FloatList suffixes(2 * (w + 1), kNaN);
  double* previous = suffixes.data();
  double* current = previous + (w + 1);
  const double* values = x.data();
  double* rows = out.data();
  for (size_t start = 0; start < n; start += w) {
    const size_t len = std::min(w, n - start);
    if (block_suffixes(values + start, len, current, PickOfNumbers{})) [[unlikely]] {
      block_suffixes(values + start, len, current, Pick{});
      block_windows(values + start, len, previous, rows + start, Pick{});
    } else {
      block_windows(values + start, len, previous, rows + start, PickOfNumbers{});
    }
    std::swap(previous, current);
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w - 1), kNaN);
}

}  // namespace

void window_max_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  window_extreme<PickMax, PickMaxOfNumbers>(x, w, out);
}

void window_min_into(std::span<const double> x, uint64_t w, std::span<double> out) {
  window_extreme<PickMin, PickMinOfNumbers>(x, w, out);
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
