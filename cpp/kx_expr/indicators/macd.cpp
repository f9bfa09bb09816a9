#include <cmath>
#include <limits>
#include <optional>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Kind = SharedSeries::Kind;

// One row of ema_into at a time: NaN rows give NaN and leave the state alone, a NaN state is
// seeded by the next usable row, and w = 0 gives NaN throughout.
class MeanStep {
 public:
  explicit MeanStep(uint64_t w)
      : alpha_(ema_factor(static_cast<double>(w))), keep_(1.0 - alpha_), none_(w == 0) {}

  double next(double value) {
    if (none_ || std::isnan(value)) return kNaN;
    state_ = std::isnan(state_) ? value : keep_ * state_ + alpha_ * value;
    return state_;
  }

  // The step next() takes from a seeded state and a usable value.
  double next_plain(double value) {
    state_ = keep_ * state_ + alpha_ * value;
    return state_;
  }

 private:
  double alpha_;
  double keep_;
  bool none_;
  double state_ = kNaN;
};

// Inputs without NaN and within this bound keep every mean finite (each is a mean of finite
// values), so after the first row the steps need no test; rows of other inputs are tested.
bool plain_input(std::span<const double> x) {
  return end_of_bounded_run(x, 0, x.size(), 1e300) == x.size();
}

// a - b, NaN where either is NaN.
inline double guarded_difference(double a, double b) {
  const double difference = a - b;
  return !std::isnan(a) && !std::isnan(b) ? difference : kNaN;
}

struct MacdRequest {
  const arrow::Array* identity;
  std::span<const double> x;
  uint64_t fast;
  uint64_t slow;
  uint64_t signal;

  SharedSeries::Key key(Kind kind) const {
    const uint64_t third = kind == Kind::MacdLine ? 0 : signal;
    return SharedSeries::Key{kind, {fast, slow, third}, {identity, nullptr, nullptr}};
  }
  // Whether every row after the first may take the untested steps.
  bool plain() const { return fast != 0 && slow != 0 && signal != 0 && plain_input(x); }
};

// The line alone in one pass over both means.
void fill_line(const MacdRequest& request, std::span<double> line) {
  MeanStep fast(request.fast);
  MeanStep slow(request.slow);
  const size_t n = line.size();
  const bool plain = request.fast != 0 && request.slow != 0 && plain_input(request.x);
  size_t i = 0;
  for (; i < n && (i == 0 || !plain); ++i) {
    const double value = request.x[i];
    line[i] = guarded_difference(fast.next(value), slow.next(value));
  }
  for (; i < n; ++i) {
    const double value = request.x[i];
    line[i] = fast.next_plain(value) - slow.next_plain(value);
  }
}

// The signal line and the histogram of a given line.
void fill_signal_of(const MacdRequest& request, std::span<const double> line,
                    std::span<double> signal, std::span<double> hist) {
  MeanStep smoothing(request.signal);
  const size_t n = line.size();
  // The line of a plain input is plain too: a difference of two finite means.
  const bool plain = request.plain();
  size_t i = 0;
  for (; i < n && (i == 0 || !plain); ++i) {
    signal[i] = smoothing.next(line[i]);
    hist[i] = guarded_difference(line[i], signal[i]);
  }
  for (; i < n; ++i) {
    signal[i] = smoothing.next_plain(line[i]);
    hist[i] = line[i] - signal[i];
  }
}

// All three lines in one pass over the input.
void fill_all(const MacdRequest& request, std::span<double> line, std::span<double> signal,
              std::span<double> hist) {
  MeanStep fast(request.fast);
  MeanStep slow(request.slow);
  MeanStep smoothing(request.signal);
  const size_t n = line.size();
  const bool plain = request.plain();
  size_t i = 0;
  for (; i < n && (i == 0 || !plain); ++i) {
    const double value = request.x[i];
    line[i] = guarded_difference(fast.next(value), slow.next(value));
    signal[i] = smoothing.next(line[i]);
    hist[i] = guarded_difference(line[i], signal[i]);
  }
  for (; i < n; ++i) {
    const double value = request.x[i];
    line[i] = fast.next_plain(value) - slow.next_plain(value);
    signal[i] = smoothing.next_plain(line[i]);
    hist[i] = line[i] - signal[i];
  }
}

struct MacdLines {
  SharedColumn line;
  SharedColumn signal;
  SharedColumn hist;
};

// All three lines in one pass, kept in the store when there is one.
MacdLines all_lines(SharedSeries* shared, const MacdRequest& request) {
  const size_t n = request.x.size();
  FloatList line(n);
  FloatList signal(n);
  FloatList hist(n);
  fill_all(request, line, signal, hist);
  return {keep_if_shared(shared, request.key(Kind::MacdLine), std::move(line)),
          keep_if_shared(shared, request.key(Kind::MacdSignal), std::move(signal)),
          keep_if_shared(shared, request.key(Kind::MacdHist), std::move(hist))};
}

// The MACD line, from the store or computed: with the signal line and histogram in the same
// pass when the evaluation will ask for a signal line of these means.
SharedColumn macd_line(SharedSeries* shared, MacdRequest request) {
  if (shared != nullptr) {
    const SharedColumn kept = shared->find(request.key(Kind::MacdLine));
    if (kept.array != nullptr) return kept;
    if (const std::optional<uint64_t> signal =
            shared->announced_signal(request.fast, request.slow)) {
      request.signal = *signal;
      return all_lines(shared, request).line;
    }
  }
  return shared_or_computed(shared, request.key(Kind::MacdLine), request.x.size(),
                            [&](std::span<double> line) { fill_line(request, line); });
}

struct SignalAndHist {
  SharedColumn signal;
  SharedColumn hist;
};

// The signal line and the histogram, from the store or in one pass: over the kept line when
// there is one, else over the input, keeping the line it gives on the way.
SignalAndHist macd_signal_and_hist(SharedSeries* shared, const MacdRequest& request) {
  if (shared != nullptr) {
    SharedColumn signal = shared->find(request.key(Kind::MacdSignal));
    if (signal.array != nullptr) return {signal, shared->find(request.key(Kind::MacdHist))};
  }
  const SharedColumn kept_line =
      shared != nullptr ? shared->find(request.key(Kind::MacdLine)) : SharedColumn{};
  if (kept_line.array == nullptr) {
    MacdLines lines = all_lines(shared, request);
    return {std::move(lines.signal), std::move(lines.hist)};
  }
  const size_t n = request.x.size();
  FloatList signal(n);
  FloatList hist(n);
  fill_signal_of(request, kept_line.values, signal, hist);
  return {keep_if_shared(shared, request.key(Kind::MacdSignal), std::move(signal)),
          keep_if_shared(shared, request.key(Kind::MacdHist), std::move(hist))};
}

}  // namespace

ArrayResult eval_macd_shared(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow,
                             SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("macd", 1, inputs, input_count));
  return macd_line(shared, MacdRequest{inputs[0].get(), in[0], fast, slow, 0}).array;
}

ArrayResult eval_macd_signal_shared(InputArrays inputs, size_t input_count, uint64_t fast,
                                    uint64_t slow, uint64_t signal, SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("macd_signal", 1, inputs, input_count));
  return macd_signal_and_hist(shared, MacdRequest{inputs[0].get(), in[0], fast, slow, signal})
      .signal.array;
}

ArrayResult eval_macd_hist_shared(InputArrays inputs, size_t input_count, uint64_t fast,
                                  uint64_t slow, uint64_t signal, SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("macd_hist", 1, inputs, input_count));
  return macd_signal_and_hist(shared, MacdRequest{inputs[0].get(), in[0], fast, slow, signal})
      .hist.array;
}

ArrayResult eval_macd(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow) {
  return eval_macd_shared(inputs, input_count, fast, slow, nullptr);
}

ArrayResult eval_macd_signal(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow,
                             uint64_t signal) {
  return eval_macd_signal_shared(inputs, input_count, fast, slow, signal, nullptr);
}

ArrayResult eval_macd_hist(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow,
                           uint64_t signal) {
  return eval_macd_hist_shared(inputs, input_count, fast, slow, signal, nullptr);
}

}  // namespace kx_expr::indicators
