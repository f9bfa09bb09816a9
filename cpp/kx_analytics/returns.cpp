#include "kx_analytics/returns.h"

#include <algorithm>

namespace kx_analytics {

std::vector<double> simple_returns(std::span<const double> values) {
  std::vector<double> returns;
  if (values.size() < 2) return returns;
  returns.resize(values.size() - 1);
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const double base = values[i];
    returns[i] = base == 0.0 ? 0.0 : values[i + 1] / base - 1.0;
  }
  return returns;
}

std::vector<double> resample_daily_last(std::span<const double> values,
                                        std::span<const int64_t> timestamps) {
  const size_t n = std::min(values.size(), timestamps.size());
  std::vector<double> daily;
  if (n == 0) return daily;
  int64_t day = timestamps[0] / kNanosPerDay;
  for (size_t i = 1; i < n; ++i) {
    const int64_t next_day = timestamps[i] / kNanosPerDay;
    if (next_day != day) daily.push_back(values[i - 1]);
    day = next_day;
  }
  daily.push_back(values[n - 1]);
  return daily;
}

std::vector<double> compute_daily_returns(std::span<const double> values,
                                          std::span<const int64_t> timestamps) {
  return simple_returns(resample_daily_last(values, timestamps));
}

std::vector<double> equal_weight_benchmark_returns(std::span<const std::span<const double>> series,
                                                   std::span<const int64_t> timestamps) {
  if (series.empty() || timestamps.empty()) return {};
  std::vector<std::vector<double>> returns;
  returns.reserve(series.size());
  size_t shortest = SIZE_MAX;
  for (std::span<const double> closes : series) {
    returns.push_back(simple_returns(resample_daily_last(closes, timestamps)));
    shortest = std::min(shortest, returns.back().size());
  }
  std::vector<double> benchmark(shortest, 0.0);
  const double count = static_cast<double>(series.size());
  for (const std::vector<double>& symbol_returns : returns) {
    for (size_t j = 0; j < shortest; ++j) benchmark[j] += symbol_returns[j] / count;
  }
  return benchmark;
}

}  // namespace kx_analytics
