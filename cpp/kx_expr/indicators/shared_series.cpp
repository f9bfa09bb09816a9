/*
 * Lets kernels reuse intermediate columns through a store, and computes them directly when the
 * store pointer is null. Requests lead to a key made of the kind of series, its settings and the
 * input array pointers; shared_or_computed looks that key up and otherwise fills and keeps a new
 * list. The simple average true range is itself built on the shared true range, so one request can
 * add two entries.
 */
#include "kx_expr/indicators/shared_series.h"

#include <bit>
#include <limits>

namespace kx_expr::indicators {

void SharedSeries::announce_macd_signal(uint64_t fast, uint64_t slow, uint64_t signal) {
  // A later announcement for the same two means is dropped even when its signal period differs:
  // after 12, 26, 9 a call with 12, 26, 5 changes nothing.
  if (!announced_signal(fast, slow)) macd_signals_.push_back({fast, slow, signal});
}

std::optional<uint64_t> SharedSeries::announced_signal(uint64_t fast, uint64_t slow) const {
  for (const auto& [f, s, signal] : macd_signals_) {
    if (f == fast && s == slow) return signal;
  }
  return std::nullopt;
}

SharedColumn SharedSeries::find(const Key& key) const {
  for (const auto& [held, column] : entries_) {
    if (held == key) return column;
  }
  return {};
}

SharedColumn SharedSeries::keep(const Key& key, FloatList list) {
  // The span is taken before the list is moved from, so it relies on to_array handing on the same
  // buffer.
  const std::span<const double> values = list.span();
  entries_.emplace_back(key, SharedColumn{std::move(list).to_array(), values});
  return entries_.back().second;
}

SharedColumn keep_if_shared(SharedSeries* shared, const SharedSeries::Key& key, FloatList list) {
  if (shared != nullptr) return shared->keep(key, std::move(list));
  const std::span<const double> values = list.span();
  return SharedColumn{std::move(list).to_array(), values};
}

namespace {

SharedSeries::Key bar_key(SharedSeries::Kind kind, InputArrays arrays, uint64_t setting) {
  // Reads three arrays, and their order is part of the key.
  return SharedSeries::Key{
      kind, {setting, 0, 0}, {arrays[0].get(), arrays[1].get(), arrays[2].get()}};
}

}  // namespace

SharedColumn shared_ema(SharedSeries* shared, const arrow::Array* identity,
                        std::span<const double> x, uint64_t w) {
  if (w == 0) {
    // The null store keeps this column out of the entries; under the empty key it would also be
    // found for w = 0 on other inputs.
    return keep_if_shared(nullptr, {},
                          FloatList(x.size(), std::numeric_limits<double>::quiet_NaN()));
  }
  return shared_exponential_mean(shared, identity, x, ema_factor(static_cast<double>(w)));
}

SharedColumn shared_exponential_mean(SharedSeries* shared, const arrow::Array* identity,
                                     std::span<const double> x, double alpha) {
  // The factor's bit pattern serves as the setting, so two factors share an entry only when they
  // are equal to the last bit.
  const SharedSeries::Key key{SharedSeries::Kind::ExponentialMean,
                              {std::bit_cast<uint64_t>(alpha), 0, 0},
                              {identity, nullptr, nullptr}};
  return shared_or_computed(shared, key, x.size(),
                            [&](std::span<double> out) { exponential_mean_into(x, alpha, out); });
}

SharedColumn shared_true_range(SharedSeries* shared, InputArrays arrays,
                               std::span<const double> high, std::span<const double> low,
                               std::span<const double> close) {
  return shared_or_computed(shared, bar_key(SharedSeries::Kind::TrueRange, arrays, 0), high.size(),
                            [&](std::span<double> out) { true_range_into(high, low, close, out); });
}

SharedColumn shared_simple_atr(SharedSeries* shared, InputArrays arrays,
                               std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, uint64_t w) {
  return shared_or_computed(shared, bar_key(SharedSeries::Kind::SimpleAtr, arrays, w), high.size(),
                            [&](std::span<double> out) {
                              // Inputs of at most w rows bypass the shared true range: with w =
                              // 14, 14 rows return here and 15 go on below.
                              if (w == 0 || out.size() <= w) {
                                return simple_atr_into(high, low, close, w, out);
                              }
                              const SharedColumn tr =
                                  shared_true_range(shared, arrays, high, low, close);
                              simple_atr_of_true_range_into(tr.values, w, out);
                            });
}

}  // namespace kx_expr::indicators
