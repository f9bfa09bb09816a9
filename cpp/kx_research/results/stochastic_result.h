#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_research/results/percentile_stats.h"

namespace kx_research {

// Summaries of simulated price paths. Fields in the order of the JSON form.
struct StochasticResult {
  uint64_t n_paths = 0;
  uint64_t n_steps = 0;
  std::string model_name;  // filled in by the caller
  PercentileStats final_price;
  PercentileStats final_return;
  PercentileStats max_drawdown;
  PercentileStats annualized_return;
  PercentileStats annualized_vol;
  // Every path's prices (n_steps + 1 values each), in path order; kept only when asked for.
  std::optional<std::vector<std::vector<double>>> paths;
};
inline auto json_record(json::Tag<StochasticResult>) {
  using S = StochasticResult;
  return json::record<S>(
      "StochasticResult", json::field("n_paths", &S::n_paths), json::field("n_steps", &S::n_steps),
      json::field("model_name", &S::model_name), json::field("final_price", &S::final_price),
      json::field("final_return", &S::final_return), json::field("max_drawdown", &S::max_drawdown),
      json::field("annualized_return", &S::annualized_return),
      json::field("annualized_vol", &S::annualized_vol), json::field("paths", &S::paths));
}

// Appends the compact form to `out`.
void stochastic_result_serialize(std::string& out, const StochasticResult& result);

}  // namespace kx_research
