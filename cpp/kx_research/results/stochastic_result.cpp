/*
 * Writes the summaries of simulated prices as compact JSON text.
 */
#include "kx_research/results/stochastic_result.h"

namespace kx_research {

void stochastic_result_serialize(std::string& out, const StochasticResult& result) {
  json::append_compact(out, result);
}

}  // namespace kx_research
