#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_research/results/percentile_stats.h"

namespace kx_research {

struct MonteCarloResult {
  uint64_t n_paths = 0;
  std::string method_name;  // "block_bootstrap(block_size=5)" and the like
  PercentileStats final_return;
  PercentileStats max_drawdown;
  double prob_of_ruin = 0.0;  // share of paths ending below their starting equity
  // Every path's equity values, in path order; kept only when asked for.
  std::optional<std::vector<std::vector<double>>> paths;
};
// "paths" is always written, null when no paths were kept.
inline auto json_record(json::Tag<MonteCarloResult>) {
  using M = MonteCarloResult;
  return json::record<M>(
      "MonteCarloResult", json::field("n_paths", &M::n_paths),
      json::field("method_name", &M::method_name), json::field("final_return", &M::final_return),
      json::field("max_drawdown", &M::max_drawdown), json::field("prob_of_ruin", &M::prob_of_ruin),
      json::field("paths", &M::paths));
}

// Appends the compact form to `out`.
void monte_carlo_result_serialize(std::string& out, const MonteCarloResult& result);

}  // namespace kx_research
