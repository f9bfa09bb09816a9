#pragma once

#include <arrow/array.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// An intermediate series as kernels read it: the array that owns it and its values.
struct SharedColumn {
  std::shared_ptr<arrow::Array> array;
  std::span<const double> values;
};

// Intermediate series that several kernels of one evaluation derive from the same inputs (the
// exponential means of a column, its true range, a MACD line), computed by the first kernel
// that needs one and read as it is by the others. Entries are keyed by what computes them and
// by the identities of their input arrays, which the evaluation keeps alive while the store
// lives. One store serves one evaluation on one thread.
class SharedSeries {
 public:
  enum class Kind : uint8_t {
    ExponentialMean,
    TrueRange,
    SimpleAtr,
    MacdLine,
    MacdSignal,
    MacdHist,
  };

  struct Key {
    Kind kind = Kind::ExponentialMean;
    std::array<uint64_t, 3> settings{};
    std::array<const arrow::Array*, 3> inputs{};
    bool operator==(const Key&) const = default;
  };

  // Tells the store that the evaluation has a MACD signal line or histogram of these means,
  // so that a kernel computing their line can compute those in the same pass.
  void announce_macd_signal(uint64_t fast, uint64_t slow, uint64_t signal);
  // The signal period announced for these means, if any (the first one announced).
  std::optional<uint64_t> announced_signal(uint64_t fast, uint64_t slow) const;

  // The series kept under `key`, or an empty column.
  SharedColumn find(const Key& key) const;
  // Keeps `list` under `key` (replacing nothing: a key is computed once) and returns it.
  SharedColumn keep(const Key& key, FloatList list);

 private:
  std::vector<std::pair<Key, SharedColumn>> entries_;
  std::vector<std::array<uint64_t, 3>> macd_signals_;
};

// `list` kept under `key` when there is a store, else only made a column.
SharedColumn keep_if_shared(SharedSeries* shared, const SharedSeries::Key& key, FloatList list);

// The series under `key` when `shared` keeps it; otherwise a list of `rows` rows filled by
// `fill`, kept in `shared` when there is one.
template <typename Fill>
SharedColumn shared_or_computed(SharedSeries* shared, const SharedSeries::Key& key, size_t rows,
                                Fill&& fill) {
  if (shared != nullptr) {
    SharedColumn found = shared->find(key);
    if (found.array != nullptr) return found;
  }
  FloatList list(rows);
  fill(list.span());
  return keep_if_shared(shared, key, std::move(list));
}

// The exponential mean of `x` (whose array is `identity`) with factor `alpha`, as
// exponential_mean_into gives it.
SharedColumn shared_exponential_mean(SharedSeries* shared, const arrow::Array* identity,
                                     std::span<const double> x, double alpha);

// ema_into of `x` over w rows: the shared exponential mean, all NaN for w = 0.
SharedColumn shared_ema(SharedSeries* shared, const arrow::Array* identity,
                        std::span<const double> x, uint64_t w);

// true_range_into and simple_atr_into of the inputs (whose arrays are high, low and close).
SharedColumn shared_true_range(SharedSeries* shared, InputArrays arrays,
                               std::span<const double> high, std::span<const double> low,
                               std::span<const double> close);
SharedColumn shared_simple_atr(SharedSeries* shared, InputArrays arrays,
                               std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, uint64_t w);

}  // namespace kx_expr::indicators
