#include <cmath>
#include <limits>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/shared_series.h"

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

 private:
  double alpha_;
  double keep_;
  bool none_;
  double state_ = kNaN;
};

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
};

// The MACD line, from the store or in one pass over both means.
SharedColumn macd_line(SharedSeries* shared, const MacdRequest& request) {
  return shared_or_computed(shared, request.key(Kind::MacdLine), request.x.size(),
                            [&](std::span<double> line) {
                              MeanStep fast(request.fast);
                              MeanStep slow(request.slow);
                              for (size_t i = 0; i < line.size(); ++i) {
                                const double value = request.x[i];
                                line[i] = guarded_difference(fast.next(value), slow.next(value));
                              }
                            });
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
  const size_t n = request.x.size();
  const SharedColumn kept_line =
      shared != nullptr ? shared->find(request.key(Kind::MacdLine)) : SharedColumn{};
  FloatList signal(n);
  FloatList hist(n);
  MeanStep smoothing(request.signal);
  if (kept_line.array != nullptr) {
    for (size_t i = 0; i < n; ++i) {
      const double line = kept_line.values[i];
      signal[i] = smoothing.next(line);
      hist[i] = guarded_difference(line, signal[i]);
    }
  } else {
    FloatList line(n);
    MeanStep fast(request.fast);
    MeanStep slow(request.slow);
    for (size_t i = 0; i < n; ++i) {
      const double value = request.x[i];
      line[i] = guarded_difference(fast.next(value), slow.next(value));
      signal[i] = smoothing.next(line[i]);
      hist[i] = guarded_difference(line[i], signal[i]);
    }
    if (shared != nullptr) shared->keep(request.key(Kind::MacdLine), std::move(line));
  }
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
