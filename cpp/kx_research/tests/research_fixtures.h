#pragma once

// A small daily-bar store and a strategy whose exposure is one parameter, so that each research
// tool's figures can be worked out by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/results/batch_result_lite.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_research::testing {

constexpr int64_t kDay = 86'400'000'000'000;
// 2024-01-01 00:00 UTC.
constexpr int64_t kStart = 1'704'067'200'000'000'000;
constexpr size_t kDays = 20;

// Day i closes at 100 + 2i for the first ten days, then at 120 - 3(i - 10): a rise of 2 a day
// to 118, then a fall of 3 a day from 120 to 93.
inline double daily_close(size_t day) {
  const double d = static_cast<double>(day);
  return day < 10 ? 100.0 + 2.0 * d : 120.0 - 3.0 * (d - 10.0);
}

inline kx_core::testing::MapStore daily_store() {
  std::vector<int64_t> timestamps;
  std::vector<double> closes;
  for (size_t day = 0; day < kDays; ++day) {
    timestamps.push_back(kStart + static_cast<int64_t>(day) * kDay);
    closes.push_back(daily_close(day));
  }
  kx_core::testing::MapStore store;
  store.bars[1] = kx_core::testing::close_bars(timestamps, closes);
  return store;
}

// Daily bars of symbol 1 over [kStart, kStart + days), no costs, orders filled at the close of
// the bar that signals them.
inline kx_core::BacktestConfig daily_config(size_t days = kDays) {
  const int64_t end = kStart + static_cast<int64_t>(days) * kDay;
  kx_core::BacktestConfig config =
      kx_core::testing::config_json(kx_core::testing::minute_config_json("[1]", kStart, end));
  config.bar_interval = kx_core::BarInterval::days(1);
  return config;
}

// Long `size` of equity on every bar; "slow" is a rolling window that only shapes a signal, and
// "unused" is declared for grids that vary a parameter without effect.
inline std::string exposure_strategy() {
  return R"({"name": "exposure", "signals": {
      "slow_mean": {"RollingMean": [{"Column": "close"}, "slow"]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "close"}, {"Literal": {"Float64": 0.0}}]},
                                   {"Parameter": "size"}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {)" +
         kx_core::testing::parameter_json("size", R"({"Float64": 1.0})") + ", " +
         kx_core::testing::parameter_json("slow", R"({"Int64": 2})") + ", " +
         kx_core::testing::parameter_json("unused", R"({"Int64": 0})") +
         R"(}, "constraints": [], "metadata": {}})";
}

// Fully long while the "fast"-bar mean of the close is above the "slow"-bar mean.
inline std::string crossover_strategy() {
  return R"({"name": "cross", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, "fast"]},
      "slow": {"RollingMean": [{"Column": "close"}, "slow"]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                   {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {)" +
         kx_core::testing::parameter_json("fast", R"({"Int64": 2})") + ", " +
         kx_core::testing::parameter_json("slow", R"({"Int64": 5})") +
         R"(}, "constraints": [], "metadata": {}})";
}

// Timings differ from run to run; everything else must not.
inline kx_core::BatchResultLite without_profile(kx_core::BatchResultLite result) {
  result.profile = kx_core::PhaseTimings{};
  return result;
}

}  // namespace kx_research::testing
