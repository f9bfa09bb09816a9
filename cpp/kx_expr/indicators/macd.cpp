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

// Rows of input within this bound (and without NaN) keep every mean finite, each being a mean
// of finite values: from a plain first row on, their steps need no test. Row 0 and every row
// from the first other one on take `tested`; the rows between take `plain`.
constexpr double kPlainBound = 1e300;

template <typename Tested, typename Plain>
void take_rows(std::span<const double> x, bool settings_plain, Tested&& tested, Plain&& plain) {
  const size_t n = x.size();
  if (n == 0) return;
  tested(0);
  size_t i = 1;
  if (settings_plain && std::fabs(x[0]) <= kPlainBound) {
    i = take_bounded_run(x, 1, n - 1, kPlainBound, plain);
  }
  for (; i < n; ++i) tested(i);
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
  // Whether rows of plain input may take the untested steps.
  bool settings_plain() const { return fast != 0 && slow != 0 && signal != 0; }
};

// The line alone in one pass over both means.
void fill_line(const MacdRequest& request, std::span<double> line) {
  MeanStep fast(request.fast);
  MeanStep slow(request.slow);
  const double* const x = request.x.data();
  double* const out = line.data();
  take_rows(
      request.x, request.fast != 0 && request.slow != 0,
      [&](size_t i) { out[i] = guarded_difference(fast.next(x[i]), slow.next(x[i])); },
      [&](size_t i) { out[i] = fast.next_plain(x[i]) - slow.next_plain(x[i]); });
}

// The signal line and the histogram of a given line.
void fill_signal_of(const MacdRequest& request, std::span<const double> line,
                    std::span<double> signal, std::span<double> hist) {
  MeanStep smoothing(request.signal);
  const double* const in = line.data();
  double* const signal_out = signal.data();
  double* const hist_out = hist.data();
  // The line of plain input rows is plain too: a difference of two finite means.
  take_rows(
      request.x, request.settings_plain(),
      [&](size_t i) {
        signal_out[i] = smoothing.next(in[i]);
        hist_out[i] = guarded_difference(in[i], signal_out[i]);
      },
      [&](size_t i) {
        signal_out[i] = smoothing.next_plain(in[i]);
        hist_out[i] = in[i] - signal_out[i];
      });
}

// All three lines in one pass over the input.
void fill_all(const MacdRequest& request, std::span<double> line, std::span<double> signal,
              std::span<double> hist) {
  MeanStep fast(request.fast);
  MeanStep slow(request.slow);
  MeanStep smoothing(request.signal);
  const double* const x = request.x.data();
  double* const line_out = line.data();
  double* const signal_out = signal.data();
  double* const hist_out = hist.data();
  take_rows(
      request.x, request.settings_plain(),
      [&](size_t i) {
        line_out[i] = guarded_difference(fast.next(x[i]), slow.next(x[i]));
        signal_out[i] = smoothing.next(line_out[i]);
        hist_out[i] = guarded_difference(line_out[i], signal_out[i]);
      },
      [&](size_t i) {
        line_out[i] = fast.next_plain(x[i]) - slow.next_plain(x[i]);
        signal_out[i] = smoothing.next_plain(line_out[i]);
        hist_out[i] = line_out[i] - signal_out[i];
      });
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
