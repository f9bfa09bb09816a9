#pragma once

#include <span>
#include <string>

#include "kx_common/result.h"
#include "kx_core/config/research_config.h"
#include "kx_research/results/monte_carlo_result.h"

namespace kx_research {

// "return_bootstrap", "block_bootstrap(block_size=20)" or "trade_bootstrap".
std::string monte_carlo_method_name(const kx_core::MonteCarloMethod& method);

// Bootstraps a finished run: `n_paths` alternative histories resampled from the period returns
// of `equity` (return and block methods) or from the order of `trade_pnls` (trade method), each
// path with its own generator seeded from the base seed and its index, run in parallel on the
// calling task's pool. The result is the same for one seed whatever the thread count. Refusals
// and an allocation that fails are DataError::Strategy texts beginning "monte_carlo: ".
kx_common::Result<MonteCarloResult> run_monte_carlo(std::span<const double> equity,
                                                    std::span<const double> trade_pnls,
                                                    const kx_core::MonteCarloConfig& config);

}  // namespace kx_research
