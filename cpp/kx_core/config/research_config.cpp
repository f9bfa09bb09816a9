/*
 * Parses each research configuration through the record its type declares, and supplies the
 * default confidence levels.
 */
#include "kx_core/config/research_config.h"

namespace kx_core {

// MonteCarloConfig uses this both as member initializer and as the default for a missing JSON key.
std::vector<double> default_confidence_levels() { return {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95}; }

kx_common::Result<WalkForwardConfig> parse_json_walk_forward_config(std::string_view text) {
  return json::parse<WalkForwardConfig>(text);
}

kx_common::Result<Sweep2dConfig> parse_json_sweep2d_config(std::string_view text) {
  return json::parse<Sweep2dConfig>(text);
}

kx_common::Result<StabilityConfig> parse_json_stability_config(std::string_view text) {
  return json::parse<StabilityConfig>(text);
}

kx_common::Result<MonteCarloConfig> parse_json_monte_carlo_config(std::string_view text) {
  return json::parse<MonteCarloConfig>(text);
}

}  // namespace kx_core
