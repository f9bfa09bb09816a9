#include "kx_expr/series/rsi.h"

#include <algorithm>
#include <cstring>

#include "kx_common/branchless.h"
#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

using kx_common::branchless_select;

// Both sides are computed (a zero loss divides harmlessly) and one is selected.
double relative_strength(double average_gain, double average_loss) {
  const double strength = 100.0 - 100.0 / (average_gain / average_loss + 1.0);
  return branchless_select(average_loss == 0.0, 100.0, strength);
}

// Four rows of relative_strength side by side, each lane taking the scalar steps in their order.
void relative_strengths(const double* gains, const double* losses, double* out) {
  using Lanes = double __attribute__((vector_size(32)));
  using Masks = int64_t __attribute__((vector_size(32)));
  Lanes gain;
  Lanes loss;
  std::memcpy(&gain, gains, sizeof gain);
  std::memcpy(&loss, losses, sizeof loss);
  const Lanes strength = 100.0 - 100.0 / (gain / loss + 1.0);
  const Lanes hundred = {100.0, 100.0, 100.0, 100.0};
  const Masks no_loss = loss == 0.0;
  Masks bits;
  Masks hundred_bits;
  std::memcpy(&bits, &strength, sizeof bits);
  std::memcpy(&hundred_bits, &hundred, sizeof hundred_bits);
  bits = (bits & ~no_loss) | (hundred_bits & no_loss);
  std::memcpy(out, &bits, sizeof bits);
}

// A change counts as a gain only when positive; anything else, NaN included, is a loss of -d.
struct Change {
  double gain;
  double loss;
  explicit Change(double d)
      : gain(branchless_select(d > 0.0, d, 0.0)), loss(branchless_select(d > 0.0, 0.0, -d)) {}
};

template <bool kHasNulls>
void wilder_rsi(const ColumnView& x, uint64_t p, indicators::FloatList& out) {
  const size_t n = x.length;
  const auto has_change = [&x](size_t i) {
    if constexpr (kHasNulls) return x.valid(i) && x.valid(i - 1);
    return true;
  };
  double gains = 0.0;
  double losses = 0.0;
  for (size_t i = 1; i <= p; ++i) {
    if (!has_change(i)) continue;
    const Change change(x.values[i] - x.values[i - 1]);
    gains += change.gain;
    losses += change.loss;
  }
  const double period = static_cast<double>(p);
  const double carried = static_cast<double>(p - 1);
  double average_gain = gains / period;
  double average_loss = losses / period;
  out[p] = relative_strength(average_gain, average_loss);
  const auto smooth = [&](const Change& change) {
    average_gain = (average_gain * carried + change.gain) / period;
    average_loss = (average_loss * carried + change.loss) / period;
  };
  size_t i = p + 1;
  if constexpr (!kHasNulls) {
    // The two divisions of a row's output would queue on the divider with those of the
    // smoothing chains; kept aside for a block and done four rows at a time, they fit in the
    // chains' latency.
    constexpr size_t kBlock = 8;
    for (; i + kBlock <= n; i += kBlock) {
      double gain_block[kBlock];
      double loss_block[kBlock];
      for (size_t k = 0; k < kBlock; ++k) {
        smooth(Change(x.values[i + k] - x.values[i + k - 1]));
        gain_block[k] = average_gain;
        loss_block[k] = average_loss;
      }
      relative_strengths(gain_block, loss_block, &out[i]);
      relative_strengths(gain_block + 4, loss_block + 4, &out[i + 4]);
    }
  }
  for (; i < n; ++i) {
    if (!has_change(i)) continue;
    smooth(Change(x.values[i] - x.values[i - 1]));
    out[i] = relative_strength(average_gain, average_loss);
  }
}

}  // namespace

OperatorResult eval_rsi(InputArrays inputs, uint64_t period) {
  if (inputs.empty()) return kx_common::DataError::expression("rsi expects one argument");
  if (period == 0) return kx_common::DataError::expression("rsi period must be > 0");
  KX_ASSIGN_OR_RETURN(auto array, as_float64_array(inputs[0]));
  const ColumnView x(*array);
  if (x.length <= period) {
    return indicators::wrap_f64_output(indicators::FloatList(x.length, kNaN));
  }
  if (x.has_nulls()) {
    indicators::FloatList out(x.length, kNaN);
    wilder_rsi<true>(x, period, out);
    return indicators::wrap_f64_output(std::move(out));
  }
  // Every row from the period on is written: only the warm-up needs its NaN beforehand, where
  // filling the whole list first would be a pass over the output of its own.
  indicators::FloatList out(x.length);
  std::fill(out.data(), out.data() + period, kNaN);
  wilder_rsi<false>(x, period, out);
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
