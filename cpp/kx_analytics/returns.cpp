#include "kx_analytics/returns.h"

#include <arrow/array.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kx_analytics/utc_day.h"
#include "kx_common/branchless.h"
#include "kx_common/vector_clones.h"

namespace kx_analytics {

namespace {

// The value at the last position of every run of positions sharing a UTC day number, over the
// first n positions; `value_at(i)` reads position i.
template <class ValueAt>
std::vector<double> daily_last(size_t n, std::span<const int64_t> timestamps, ValueAt&& value_at) {
  std::vector<double> daily;
  if (n == 0) return daily;
  // A division only where the day changes.
  UtcDayBounds day(timestamps[0]);
  for (size_t i = 1; i < n; ++i) {
    if (day.contains(timestamps[i])) continue;
    daily.push_back(value_at(i - 1));
    day = UtcDayBounds(timestamps[i]);
  }
  daily.push_back(value_at(n - 1));
  return daily;
}

// Daily returns of one close series; nulls read as NaN, never as the bytes stored under them.
std::vector<double> close_daily_returns(const arrow::DoubleArray& closes,
                                        std::span<const int64_t> timestamps) {
  const size_t n = std::min(static_cast<size_t>(closes.length()), timestamps.size());
  const double* values = closes.raw_values();
  const bool has_nulls = closes.null_count() > 0;
  return simple_returns(daily_last(n, timestamps, [&](size_t i) {
    return has_nulls && closes.IsNull(static_cast<int64_t>(i))
               ? std::numeric_limits<double>::quiet_NaN()
               : values[i];
  }));
}

}  // namespace

// Every row divides and a mask drops the return of a zero base, so the rows go through the
// vector unit together.
KX_VECTOR_CLONES
void simple_returns_into(std::span<const double> values, std::span<double> out) {
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const double base = values[i];
    const double change = values[i + 1] / base - 1.0;
    out[i] = kx_common::branchless_select(base == 0.0, 0.0, change);
  }
}

std::vector<double> simple_returns(std::span<const double> values) {
  std::vector<double> returns;
  if (values.size() < 2) return returns;
  returns.resize(values.size() - 1);
  simple_returns_into(values, returns);
  return returns;
}

std::vector<double> resample_daily_last(std::span<const double> values,
                                        std::span<const int64_t> timestamps) {
  const size_t n = std::min(values.size(), timestamps.size());
  return daily_last(n, timestamps, [&](size_t i) { return values[i]; });
}

std::vector<double> compute_daily_returns(std::span<const double> values,
                                          std::span<const int64_t> timestamps) {
  return simple_returns(resample_daily_last(values, timestamps));
}

std::vector<double> equal_weight_benchmark_returns(
    std::span<const std::shared_ptr<arrow::DoubleArray>> closes,
    std::span<const int64_t> timestamps) {
  if (timestamps.empty()) return {};
  std::vector<std::vector<double>> returns;
  returns.reserve(closes.size());
  size_t shortest = SIZE_MAX;
  for (const std::shared_ptr<arrow::DoubleArray>& series : closes) {
    if (series == nullptr) continue;
    returns.push_back(close_daily_returns(*series, timestamps));
    shortest = std::min(shortest, returns.back().size());
  }
  if (returns.empty()) return {};
  // Each return is divided by the count before it is added, in series order.
  const auto day_mean = [&](size_t j, double count) {
    double sum = 0.0;
    for (const std::vector<double>& symbol_returns : returns) {
      if (std::isfinite(symbol_returns[j])) sum += symbol_returns[j] / count;
    }
    return sum;
  };
  std::vector<double> benchmark(shortest, 0.0);
  for (size_t j = 0; j < shortest; ++j) {
    size_t count = 0;
    for (const std::vector<double>& symbol_returns : returns) {
      count += std::isfinite(symbol_returns[j]);
    }
    if (count > 0) benchmark[j] = day_mean(j, static_cast<double>(count));
  }
  return benchmark;
}

}  // namespace kx_analytics
