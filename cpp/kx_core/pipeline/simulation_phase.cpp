/*
 * Runs one of two simulation kernels over the given inputs, chosen from the config alone, and
 * times it. Warnings end up in the caller's list, so the result leaves with none of its own.
 */
#include <cstdint>
#include <utility>

#include "kx_common/log.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/pipeline/simulation.h"

namespace kx_core {

kx_common::Result<SimulationPhaseOutput> run_simulation_phase(const BacktestConfig& config,
                                                              const RuntimeInputs& inputs,
                                                              const std::vector<SymbolId>& symbols,
                                                              size_t grid_length,
                                                              Warnings& warnings) {
  const PhaseClock clock;
  SimulationPhaseOutput output;
  if (is_fast_path_eligible(config)) {
    KX_DEBUG(kOrchestratorTarget, "using fast-path simulation kernel");
    output.result = simulate_fast_path(config, inputs, symbols, grid_length);
  } else {
    // An error returns from here at once, before warnings are moved or completion is logged. The
    // bar loop also gets the caller's list directly, so anything it adds there comes ahead of the
    // result's own warnings.
    KX_ASSIGN_OR_RETURN(output.result,
                        run_bar_loop(config, inputs, symbols, grid_length, warnings));
  }
  for (std::string& warning : output.result.warnings) warnings.push_back(std::move(warning));
  // The loop above only moved the strings out; the emptied entries would otherwise remain in the
  // result.
  output.result.warnings.clear();
  output.simulation_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 5/6: simulation complete",
          {"elapsed_ms", output.simulation_us / 1000},
          {"bars", static_cast<uint64_t>(grid_length)});
  return output;
}

}  // namespace kx_core
