#pragma once

// Strategies and run configurations written as JSON, and close-only bar batches, for the run
// pipeline's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_strategy/strategy_compiler.h"
#include "kx_strategy/strategy_def.h"

namespace kx_core::testing {

// The compiled strategy of a JSON text; fails the calling test when it does not compile.
inline kx_strategy::CompiledStrategy compile_json(std::string_view text) {
  auto definition = kx_strategy::parse_json_strategy_def(text);
  EXPECT_TRUE(definition.ok()) << (definition.ok() ? "" : definition.error().display());
  if (!definition.ok()) return {};
  auto compiled = kx_strategy::compile_strategy(*definition);
  EXPECT_TRUE(compiled.ok()) << (compiled.ok() ? "" : compiled.error().display());
  return compiled.ok() ? std::move(compiled).value() : kx_strategy::CompiledStrategy{};
}

// The run configuration of a JSON text; fails the calling test when it does not read.
inline BacktestConfig config_json(std::string_view text) {
  auto config = parse_json_backtest_config(text);
  EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().display());
  return config.ok() ? std::move(config).value() : BacktestConfig{};
}

// A parameter entry of a strategy JSON: "name": {"name": ..., "default": ..., ...}.
inline std::string parameter_json(const std::string& name, const std::string& default_value) {
  return "\"" + name + "\": {\"name\": \"" + name + "\", \"default\": " + default_value +
         ", \"description\": \"\"}";
}

// A one-minute, one-symbol configuration without fees or slippage; `extra` is spliced into the
// top-level object (start it with a comma).
inline std::string minute_config_json(const std::string& universe, int64_t start, int64_t end,
                                      const std::string& extra = "") {
  return R"({"universe":)" + universe + R"(,"time_range":{"start":)" + std::to_string(start) +
         R"(,"end":)" + std::to_string(end) +
         R"(},"bar_interval":{"Minutes":1},"initial_capital":10000.0,"currency":"USD",)"
         R"("execution":{"signal_delay":0,"execution_price":"AtClose","max_position_pct":1.0,)"
         R"("allow_short":false,"allow_fractional":true,"skip_gap_bars":false},)"
         R"("fees":{"maker_fee_bps":0,"taker_fee_bps":0,"borrow_rate_annual_bps":0,"min_fee":0},)"
         R"("slippage":{"FixedBps":{"bps":0}})" +
         extra + "}";
}

inline constexpr int64_t kMinuteNs = 60'000'000'000;

// `count` timestamps one minute apart from `start`.
inline std::vector<int64_t> minute_stamps(int64_t start, size_t count) {
  std::vector<int64_t> timestamps(count);
  for (size_t i = 0; i < count; ++i) timestamps[i] = start + static_cast<int64_t>(i) * kMinuteNs;
  return timestamps;
}

// Bars of one symbol in the canonical schema whose prices all equal the close.
inline kx_data::BatchPtr close_bars(std::vector<int64_t> timestamps, std::vector<double> closes,
                                    uint32_t symbol_id = 1) {
  BarSpec spec;
  spec.timestamp = std::move(timestamps);
  spec.close = std::move(closes);
  spec.symbol_id = symbol_id;
  return make_bars(spec);
}

}  // namespace kx_core::testing
