#pragma once

#include <optional>
#include <string_view>

#include "kx_core/config/backtest_config.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_python {

// The strategy and configuration of one run, read and compiled with the interpreter lock held.
struct RunInputs {
  kx_strategy::CompiledStrategy strategy;
  kx_core::BacktestConfig config;
};

// Reads the strategy text, then the configuration text (so a faulty strategy is reported
// first), then compiles the strategy. nullopt with ValueError set on the first failure.
std::optional<RunInputs> read_run_inputs(std::string_view strategy_json,
                                         std::string_view config_json);

}  // namespace kx_python
