#include "kx_expr/indicators/rolling_median.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kx_expr/total_order.h"

namespace kx_expr::indicators {
namespace {

// The first of n sorted keys for which `before(key_at_place, key)` is false, found without
// data-dependent branches (the window's keys are in cache; mispredicted branches are not).
template <typename Before>
size_t partition_point(const uint64_t* keys, size_t n, uint64_t key, Before before) {
  if (n == 0) return 0;
  const uint64_t* base = keys;
  while (n > 1) {
    const size_t half = n / 2;
    base = before(base[half], key) ? base + half : base;
    n -= half;
  }
  return static_cast<size_t>(base - keys) + (before(*base, key) ? 1 : 0);
}

// The first place holding a key not below `key`, and the first holding one above it.
size_t lower_place(const uint64_t* keys, size_t n, uint64_t key) {
  return partition_point(keys, n, key, [](uint64_t a, uint64_t b) { return a < b; });
}
size_t upper_place(const uint64_t* keys, size_t n, uint64_t key) {
  return partition_point(keys, n, key, [](uint64_t a, uint64_t b) { return a <= b; });
}

}  // namespace

ArrayResult rolling_median(InputArrays inputs, size_t input_count, uint64_t window) {
  KX_TRY(check_input_count("rolling_median", 1, inputs, input_count));
  if (window == 0) {
    return kx_common::DataError::expression("rolling_median window must be > 0");
  }
  KX_ASSIGN_OR_RETURN(const F64Input x, read_f64_input(inputs[0]));
  const size_t m = x.size();
  FloatList out(m, std::numeric_limits<double>::quiet_NaN());
  if (m < window) return wrap_f64_output(std::move(out));
  const size_t w = window;

  // The window in arrival order (a ring of keys) and the same values kept sorted, as
  // total-order keys so that -0 and +0 have one fixed order. Sorting a copy of each window
  // gives the same sequence; keeping it sorted moves only the keys between the leaving and the
  // entering value's places.
  std::vector<uint64_t> arrivals(w);
  size_t oldest = 0;
  size_t count = 0;
  std::vector<uint64_t> sorted(w);
  for (size_t i = 0; i < m; ++i) {
    const double value = x[i];
    if (std::isnan(value)) {
      count = 0;
      continue;
    }
    const uint64_t key = total_order_key(value);
    uint64_t* keys = sorted.data();
    if (count < w) {
      const size_t place = upper_place(keys, count, key);
      std::move_backward(keys + place, keys + count, keys + count + 1);
      keys[place] = key;
      arrivals[(oldest + count) % w] = key;
      ++count;
    } else {
      // The oldest value leaves and the new one enters in one shift of the keys between them.
      const size_t leaving = lower_place(keys, w, arrivals[oldest]);
      if (key >= keys[leaving]) {
        const size_t place = leaving + 1 + upper_place(keys + leaving + 1, w - leaving - 1, key);
        std::move(keys + leaving + 1, keys + place, keys + leaving);
        keys[place - 1] = key;
      } else {
        const size_t place = upper_place(keys, leaving, key);
        std::move_backward(keys + place, keys + leaving, keys + leaving + 1);
        keys[place] = key;
      }
      arrivals[oldest] = key;
      oldest = oldest + 1 == w ? 0 : oldest + 1;
    }
    if (count < w) continue;
    out[i] =
        w % 2 == 1
            ? from_total_order_key(sorted[w / 2])
            : (from_total_order_key(sorted[w / 2 - 1]) + from_total_order_key(sorted[w / 2])) * 0.5;
  }
  return wrap_f64_output(std::move(out));
}

}  // namespace kx_expr::indicators
