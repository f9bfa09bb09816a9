#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace kx_expr {

// The extreme of the non-NaN values among the last w rows by the block method (van Herk, Gil
// and Werman): rows are cut into blocks of w; the window ending at row i either is one whole
// block (its running prefix) or joins the suffix of the previous block to the prefix of i's
// block. Three branch-free picks per row, whatever w, and two buffers of w values.
//
// `Pick(earlier, later)` gives the extreme of two values, NaN meaning no value, and the later
// one on ties; that makes it associative over (value, row) pairs, so every window gets the
// answer of a monotonic queue that drops kept values not ahead of an entering one: the newest
// of equal extremes (of -0 and +0, the later), NaN when the window holds no value.
template <typename Pick>
class BlockExtreme {
 public:
  // Requires 1 <= w <= x.size().
  BlockExtreme(std::span<const double> x, size_t w, Pick pick)
      : x_(x), w_(w), pick_(pick), previous_suffix_(w), suffix_(w) {}

  // Enters the block of rows [start, end); blocks are entered in order, each w rows long
  // except the last.
  void enter_block(size_t start, size_t end) {
    std::swap(previous_suffix_, suffix_);
    double running = x_[end - 1];
    suffix_[end - 1 - start] = running;
    for (size_t i = end - 1; i-- > start;) {
      running = pick_(x_[i], running);
      suffix_[i - start] = running;
    }
    start_ = start;
    prefix_ = std::numeric_limits<double>::quiet_NaN();
  }

  // The extreme of the window ending at row i (i >= w - 1); rows of the block in order.
  double next(size_t i) {
    prefix_ = pick_(prefix_, x_[i]);
    if (i + 1 < w_) return prefix_;
    const size_t first = i + 1 - w_;
    // The previous block starts at start_ - w_.
    return first == start_ ? prefix_ : pick_(previous_suffix_[first + w_ - start_], prefix_);
  }

 private:
  std::span<const double> x_;
  size_t w_;
  Pick pick_;
  std::vector<double> previous_suffix_;
  std::vector<double> suffix_;
  size_t start_ = 0;
  double prefix_ = 0.0;
};

// Written as two selects so that they compile to max/min and a blend, without branches: the
// first select already gives the later value on ties and when the earlier one is NaN.
struct PickMax {
  double operator()(double earlier, double later) const {
    const double larger = earlier > later ? earlier : later;
    return std::isnan(later) ? earlier : larger;
  }
};

struct PickMin {
  double operator()(double earlier, double later) const {
    const double smaller = earlier < later ? earlier : later;
    return std::isnan(later) ? earlier : smaller;
  }
};

// The same picks for values without NaN: one max or min instruction each.
struct PickMaxOfNumbers {
  double operator()(double earlier, double later) const {
    return earlier > later ? earlier : later;
  }
};

struct PickMinOfNumbers {
  double operator()(double earlier, double later) const {
    return earlier < later ? earlier : later;
  }
};

// Calls emit(i) after every row i has been entered into all the given extremes, block by
// block; `extremes` share w and the row count n (w <= n).
template <typename Emit, typename... Extremes>
void for_each_row_in_blocks(size_t n, size_t w, Emit emit, Extremes&... extremes) {
  for (size_t start = 0; start < n; start += w) {
    const size_t end = std::min(start + w, n);
    (extremes.enter_block(start, end), ...);
    for (size_t i = start; i < end; ++i) emit(i);
  }
}

// For every row i >= w - 1, the largest (smallest) non-NaN value among rows i - w + 1 .. i, or
// NaN when that window has none; earlier rows are NaN.
std::vector<double> window_max(std::span<const double> x, uint64_t w);
std::vector<double> window_min(std::span<const double> x, uint64_t w);
// The same written into every row of `out` (as long as x).
void window_max_into(std::span<const double> x, uint64_t w, std::span<double> out);
void window_min_into(std::span<const double> x, uint64_t w, std::span<double> out);

}  // namespace kx_expr
