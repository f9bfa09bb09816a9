#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/runtime_inputs.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

// The general bar loop keeping summary figures only: one equity value per UTC day of
// `timestamps` (one per row of `inputs`), the peak, the deepest drawdown and the trade count
// (exit fills, and orders that filled anything, as the full loop writes their fill rows).
kx_common::Result<LiteSimulation> run_lite_bar_loop(const BacktestConfig& config,
                                                    const RuntimeInputs& inputs,
                                                    const std::vector<SymbolId>& symbols,
                                                    std::span<const int64_t> timestamps,
                                                    Warnings& warnings);

}  // namespace kx_core
