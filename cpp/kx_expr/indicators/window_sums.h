#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace kx_expr::indicators {

// out[r] = values[r - w + 1] + ... + values[r] for every r in [first, size), summed from the
// oldest value to the newest starting at +0.0, each window afresh. Rows are summed side by side
// in independent lanes, each in that same order, so every row equals the plain loop bit for bit.
// Requires 1 <= w <= first + 1 and out.size() >= values.size().
void fresh_window_sums(std::span<const double> values, size_t w, size_t first,
                       std::span<double> out);

// The same with weights: out[r] = values[r - w + 1] * 1 + ... + values[r] * w, oldest first.
void fresh_weighted_window_sums(std::span<const double> values, size_t w, size_t first,
                                std::span<double> out);

// `values` with every NaN replaced by +0.0: adding +0.0 to a sum that starts at +0.0 leaves it
// unchanged, so a fresh sum over the result equals a sum that passes over the NaN values.
void zero_nan_into(std::span<const double> values, std::span<double> out);

// Running sums over a sliding window in which only finite values enter the sums; NaN and the
// infinities are counted instead, so that one of them changes only the windows that hold it.
// `kSquares` also keeps the sum of squares (squares that overflow are counted the same way).
template <bool kSquares>
class RunningWindow {
 public:
  void add(double x) { update(x, +1); }
  void remove(double x) { update(x, -1); }
  // The same for a value known to be within plain_limit(): nothing to count, so no branch.
  void add_plain(double x) {
    sum_ += x;
    if constexpr (kSquares) sum_of_squares_ += x * x;
  }
  void remove_plain(double x) {
    sum_ -= x;
    if constexpr (kSquares) sum_of_squares_ -= x * x;
  }

  // The largest magnitude add_plain takes: with squares, the square is at most 1e300 too.
  // kPlainRun steps of such values from sums within plain_limit() stay far below the largest
  // double, so a run of that many plain steps cannot overflow and needs no settling.
  static constexpr double plain_limit() { return kSquares ? 1e150 : 1e300; }
  static constexpr size_t kPlainRun = 4096;
  bool sums_within_plain_limit() const {
    constexpr double kLimit = 1e300;
    if constexpr (kSquares) return std::fabs(sum_) <= kLimit && std::fabs(sum_of_squares_) <= kLimit;
    return std::fabs(sum_) <= kLimit;
  }

  bool has_nan() const { return nan_count_ != 0; }
  // Whether every value held is within plain_limit(), so that leaving values are plain too.
  bool holds_only_plain() const {
    return (nan_count_ | positive_infinities_ | negative_infinities_ | infinite_squares_ |
            large_values_) == 0;
  }

  // The window's sum as a fresh sum of its values would be: infinite or NaN when it holds
  // infinities, else the running sum of its finite values.
  double sum() const {
    if (positive_infinities_ != 0 && negative_infinities_ != 0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (positive_infinities_ != 0) return std::numeric_limits<double>::infinity();
    if (negative_infinities_ != 0) return -std::numeric_limits<double>::infinity();
    return sum_;
  }

  double sum_of_squares() const {
    static_assert(kSquares);
    if (infinite_squares_ != 0) return std::numeric_limits<double>::infinity();
    return sum_of_squares_;
  }

  // False once finite values have overflowed a running sum: subtracting them cannot take the
  // infinity out again, so the sums must be set afresh (`resum`).
  bool sums_finite() const {
    // x - x is 0 for a finite x and NaN for an infinite one: one test for both sums.
    if constexpr (kSquares) return (sum_ - sum_) + (sum_of_squares_ - sum_of_squares_) == 0.0;
    return sum_ - sum_ == 0.0;
  }

  // Sets the running sums afresh from the values the window holds, oldest first; the counts of
  // NaN and infinities stay as they are.
  void resum(std::span<const double> values) {
    sum_ = 0.0;
    sum_of_squares_ = 0.0;
    for (double x : values) {
      if (!std::isfinite(x)) continue;
      sum_ += x;
      if constexpr (kSquares) {
        const double square = x * x;
        if (!std::isinf(square)) sum_of_squares_ += square;
      }
    }
  }

 private:
  void update(double x, int direction) {
    if (std::isnan(x)) {
      nan_count_ += direction;
      return;
    }
    if (std::isinf(x)) {
      (x > 0 ? positive_infinities_ : negative_infinities_) += direction;
      if constexpr (kSquares) infinite_squares_ += direction;
      return;
    }
    if (std::fabs(x) > plain_limit()) large_values_ += direction;
    if (direction > 0) {
      sum_ += x;
    } else {
      sum_ -= x;
    }
    if constexpr (kSquares) {
      const double square = x * x;
      if (std::isinf(square)) {
        infinite_squares_ += direction;
      } else if (direction > 0) {
        sum_of_squares_ += square;
      } else {
        sum_of_squares_ -= square;
      }
    }
  }

  double sum_ = 0.0;
  double sum_of_squares_ = 0.0;
  int64_t nan_count_ = 0;
  int64_t positive_infinities_ = 0;
  int64_t negative_infinities_ = 0;
  int64_t infinite_squares_ = 0;
  // Finite values beyond plain_limit(), which enter the sums but keep the window off plain runs.
  int64_t large_values_ = 0;
};

// Population deviation of a full window of `divisor` values; a variance that is negative by
// rounding, or NaN, counts as 0.
inline double window_deviation(const RunningWindow<true>& window, double divisor) {
  const double mean_square = window.sum_of_squares() / divisor;
  const double mean = window.sum() / divisor;
  const double variance = mean_square - mean * mean;
  return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

// The end of the run of rows from `from` (at most `count` of them) whose values have a magnitude
// of at most `limit`; NaN ends a run. Whole blocks are tested without a branch per value.
inline size_t end_of_bounded_run(std::span<const double> x, size_t from, size_t count,
                                 double limit) {
  // Four values per step as vectors: the compiler leaves the plain loop scalar.
  using Lanes = double __attribute__((vector_size(32)));
  using Masks = int64_t __attribute__((vector_size(32)));
  constexpr size_t kBlock = 64;
  constexpr int64_t kMagnitude = 0x7FFF'FFFF'FFFF'FFFF;
  const size_t end = from + std::min(count, x.size() - from);
  size_t i = from;
  for (; i + kBlock <= end; i += kBlock) {
    Masks within = ~Masks{};
    for (size_t k = 0; k < kBlock; k += 4) {
      Masks bits;
      std::memcpy(&bits, x.data() + i + k, sizeof bits);
      Lanes magnitude;
      const Masks cleared = bits & kMagnitude;
      std::memcpy(&magnitude, &cleared, sizeof magnitude);
      within &= magnitude <= limit;  // false for NaN
    }
    if ((within[0] & within[1] & within[2] & within[3]) != -1) break;
  }
  while (i < end && std::fabs(x[i]) <= limit) ++i;
  return i;
}

// Calls step(row) for every row from `from` on, at most `count` of them, while the values are
// within `limit` (as end_of_bounded_run), and returns the first row not taken. The values of
// the next block are tested while the rows of the current one are taken: the steps of a kernel
// wait on their own dependency chain, so the test costs nothing there, where a separate pass
// ahead of the steps would read the input from memory on its own.
template <typename Step>
size_t take_bounded_run(std::span<const double> x, size_t from, size_t count, double limit,
                        Step&& step) {
  constexpr size_t kBlock = 64;
  const size_t end = from + std::min(count, x.size() - from);
  size_t i = from;
  // Rows [i, tested) are within the limit; `open` while no row past them is known not to be.
  size_t tested = end_of_bounded_run(x, i, std::min(kBlock, end - i), limit);
  bool open = tested == std::min(i + kBlock, end);
  while (open && tested - i == kBlock && tested + kBlock <= end) {
    const double* ahead = x.data() + tested;
    bool within = true;
    for (size_t k = 0; k < kBlock; ++k) {
      step(i + k);
      within &= std::fabs(ahead[k]) <= limit;
    }
    i = tested;
    if (within) {
      tested += kBlock;
    } else {
      tested = end_of_bounded_run(x, i, kBlock, limit);
      open = false;
    }
  }
  for (; i < tested; ++i) step(i);
  if (!open) return i;
  for (const size_t last = end_of_bounded_run(x, i, end - i, limit); i < last; ++i) step(i);
  return i;
}

// Calls emit(row, window) for every row whose full window of w values holds no NaN, in row
// order. The entering value is added before the leaving one is removed; sums that overflowed are
// set afresh from the window, so an overflow changes only the windows whose values cause it.
// Runs of plain values take the same steps without the counting branches.
template <bool kSquares, typename Emit>
void for_each_full_window(std::span<const double> x, uint64_t w, Emit&& emit) {
  const size_t n = x.size();
  if (w == 0 || w > n) return;
  using Window = RunningWindow<kSquares>;
  constexpr size_t kRun = Window::kPlainRun;
  constexpr double kLimit = Window::plain_limit();
  Window window;
  const auto settle = [&](size_t i) {
    if (!window.sums_finite()) [[unlikely]] {
      const size_t held = std::min<size_t>(i + 1, w);
      window.resum(x.subspan(i + 1 - held, held));
    }
  };
  size_t i = 0;
  while (i < n) {
    // A run of bounded values from bounded sums cannot overflow, so it needs no settling: the
    // only work per row is the two steps of the sum and the row's value.
    if (window.holds_only_plain() && window.sums_within_plain_limit()) {
      i = take_bounded_run(x, i, kRun, kLimit, [&](size_t row) {
        window.add_plain(x[row]);
        if (row >= w) window.remove_plain(x[row - w]);
        if (row + 1 >= w) emit(row, window);
      });
      if (i == n) break;
    }
    window.add(x[i]);
    if (i >= w) window.remove(x[i - w]);
    settle(i);
    if (i + 1 >= w && !window.has_nan()) emit(i, window);
    ++i;
  }
}

// Writes value(window) on every row that for_each_full_window emits and NaN on every other row
// of `out` (whose length is at least that of x).
template <bool kSquares, typename Value>
void fill_full_windows(std::span<const double> x, uint64_t w, std::span<double> out,
                       Value&& value) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The row after the last one written; rows skipped before the next written one are NaN.
  // Written rows follow each other on every plain run, so the gap test is all a row pays.
  double* const data = out.data();
  size_t filled = 0;
  for_each_full_window<kSquares>(x, w, [&](size_t row, const RunningWindow<kSquares>& window) {
    if (filled != row) [[unlikely]] std::fill(data + filled, data + row, kNaN);
    data[row] = value(window);
    filled = row + 1;
  });
  std::fill(data + filled, data + out.size(), kNaN);
}

}  // namespace kx_expr::indicators
