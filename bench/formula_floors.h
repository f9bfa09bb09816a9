// The recurrences that the engine's running-sum, exponential and Wilder kernels must follow,
// each alone in a plain loop over NaN-free inputs: the time a kernel cannot go below while it
// keeps its formula's order of operations. bench/compare_peers.py prints them beside the
// engine's times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include <arrow/array.h>

#include "kx_common/branchless.h"
#include "kx_common/float_list.h"
#include "kx_expr/indicators/building_blocks.h"

namespace velmora_bench {

using FloorArray = std::shared_ptr<arrow::Array>;

// A list of n rows whose first `warm_up` rows (at most n) are NaN, the others left to be set:
// the loops write each row once, as the kernels do.
inline kx_common::FloatList floor_list(size_t n, size_t warm_up) {
  kx_common::FloatList list(n);
  std::fill(list.data(), list.data() + std::min(n, warm_up),
            std::numeric_limits<double>::quiet_NaN());
  return list;
}

// The running sum of a w-row window, the entering value added before the leaving one is taken
// away, divided by w on every full window.
inline FloorArray sma_floor(std::span<const double> x, uint64_t w) {
  const size_t n = x.size();
  kx_common::FloatList out = floor_list(n, w - 1);
  if (w == 0 || n < w) return std::move(out).to_array();
  const double divisor = static_cast<double>(w);
  double sum = 0.0;
  for (size_t i = 0; i + 1 < w; ++i) sum += x[i];
  for (size_t i = w - 1; i < n; ++i) {
    sum += x[i];
    if (i >= w) sum -= x[i - w];
    out[i] = sum / divisor;
  }
  return std::move(out).to_array();
}

// e = (1 - a) * e + a * x with a = 2 / (span + 1), seeded by the first value.
inline FloorArray ema_floor(std::span<const double> x, double span) {
  kx_common::FloatList out(x.size());
  if (x.empty()) return std::move(out).to_array();
  const double alpha = kx_expr::indicators::ema_factor(span);
  const double keep = 1.0 - alpha;
  double state = x[0];
  out[0] = state;
  for (size_t i = 1; i < x.size(); ++i) {
    state = keep * state + alpha * x[i];
    out[i] = state;
  }
  return std::move(out).to_array();
}

// Wilder's step a = (a * (p - 1) + tr) / p over the true range, seeded by the mean of rows 1..p.
inline FloorArray atr_floor(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, uint64_t p) {
  const size_t n = close.size();
  kx_common::FloatList out = floor_list(n, p);
  if (n <= p) return std::move(out).to_array();
  const auto range = [&](size_t i) {
    return kx_expr::indicators::true_range_of(high[i], low[i], close[i - 1]);
  };
  double sum = 0.0;
  for (size_t i = 1; i <= p; ++i) sum += range(i);
  const double period = static_cast<double>(p);
  const double carried = static_cast<double>(p - 1);
  double average = sum / period;
  out[p] = average;
  for (size_t i = p + 1; i < n; ++i) {
    average = (average * carried + range(i)) / period;
    out[i] = average;
  }
  return std::move(out).to_array();
}

struct RsiFloor {
  FloorArray average_gain;
  FloorArray average_loss;
};

// Wilder's step on the gains and on the losses, the two chains RSI is made of, without the
// division that turns their averages into the index.
inline RsiFloor rsi_floor(std::span<const double> x, uint64_t p) {
  const size_t n = x.size();
  kx_common::FloatList gains = floor_list(n, p + 1);
  kx_common::FloatList losses = floor_list(n, p + 1);
  if (n <= p) return {std::move(gains).to_array(), std::move(losses).to_array()};
  // Row i's change as a gain and a loss, without a branch: a price move's sign is as good as
  // random.
  const auto change = [&x](size_t i) {
    const double d = x[i] - x[i - 1];
    return std::pair{kx_common::branchless_select(d > 0.0, d, 0.0),
                     kx_common::branchless_select(d > 0.0, 0.0, -d)};
  };
  double gain = 0.0;
  double loss = 0.0;
  for (size_t i = 1; i <= p; ++i) {
    const auto [up, down] = change(i);
    gain += up;
    loss += down;
  }
  const double period = static_cast<double>(p);
  const double carried = static_cast<double>(p - 1);
  gain /= period;
  loss /= period;
  for (size_t i = p + 1; i < n; ++i) {
    const auto [up, down] = change(i);
    gain = (gain * carried + up) / period;
    loss = (loss * carried + down) / period;
    gains[i] = gain;
    losses[i] = loss;
  }
  return {std::move(gains).to_array(), std::move(losses).to_array()};
}

struct MacdFloor {
  FloorArray line;
  FloorArray signal;
  FloorArray hist;
};

// The fast, slow and signal exponential means in one loop, their latencies overlapping.
inline MacdFloor macd_floor(std::span<const double> x, uint64_t fast, uint64_t slow,
                            uint64_t signal) {
  const size_t n = x.size();
  kx_common::FloatList line(n);
  kx_common::FloatList smoothed(n);
  kx_common::FloatList hist(n);
  if (n == 0) {
    return {std::move(line).to_array(), std::move(smoothed).to_array(),
            std::move(hist).to_array()};
  }
  const auto factor = [](uint64_t w) {
    return kx_expr::indicators::ema_factor(static_cast<double>(w));
  };
  const double fast_alpha = factor(fast);
  const double slow_alpha = factor(slow);
  const double signal_alpha = factor(signal);
  const double fast_keep = 1.0 - fast_alpha;
  const double slow_keep = 1.0 - slow_alpha;
  const double signal_keep = 1.0 - signal_alpha;
  // Row 0 seeds both means with its value: the line, signal and histogram are 0 there.
  double fast_mean = x[0];
  double slow_mean = x[0];
  double signal_mean = 0.0;
  line[0] = 0.0;
  smoothed[0] = 0.0;
  hist[0] = 0.0;
  for (size_t i = 1; i < n; ++i) {
    fast_mean = fast_keep * fast_mean + fast_alpha * x[i];
    slow_mean = slow_keep * slow_mean + slow_alpha * x[i];
    const double difference = fast_mean - slow_mean;
    signal_mean = signal_keep * signal_mean + signal_alpha * difference;
    line[i] = difference;
    smoothed[i] = signal_mean;
    hist[i] = difference - signal_mean;
  }
  return {std::move(line).to_array(), std::move(smoothed).to_array(),
          std::move(hist).to_array()};
}

}  // namespace velmora_bench
