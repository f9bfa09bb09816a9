#pragma once

// The simulation kernels of phase 5.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/runtime_inputs.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

// The general bar loop, for runs that use any order feature.
kx_common::Result<SimulationResult> run_bar_loop(const BacktestConfig& config,
                                                 const RuntimeInputs& inputs,
                                                 const std::vector<SymbolId>& symbols,
                                                 size_t grid_length, Warnings& warnings);

// The single pass for runs that only turn sizing values into market orders at the close.
SimulationResult simulate_fast_path(const BacktestConfig& config, const RuntimeInputs& inputs,
                                    const std::vector<SymbolId>& symbols, size_t grid_length);

// The same pass keeping only summary figures; `timestamps` has `grid_length` rows.
LiteSimulation simulate_lite_fast_path(size_t grid_length, const std::vector<const double*>& closes,
                                       const std::vector<F64View>& sizing,
                                       std::span<const int64_t> timestamps,
                                       const BacktestConfig& config, uint32_t signal_delay);

}  // namespace kx_core
