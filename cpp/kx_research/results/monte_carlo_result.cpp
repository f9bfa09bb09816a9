/*
 * Writes a Monte Carlo result as compact JSON through its json_record.
 */
#include "kx_research/results/monte_carlo_result.h"

namespace kx_research {

void monte_carlo_result_serialize(std::string& out, const MonteCarloResult& result) {
  json::append_compact(out, result);
}

}  // namespace kx_research
