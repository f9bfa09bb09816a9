/*
 * Turns the two texts of a run into a compiled strategy and a configuration. Since compiling comes
 * last, a strategy that parses but cannot compile is reported only after the configuration has
 * parsed.
 */
#include "kx_python/run_inputs.h"

#include "kx_python/entry_support.h"
#include "kx_strategy/strategy_def.h"

namespace kx_python {

std::optional<RunInputs> read_run_inputs(std::string_view strategy_json,
                                         std::string_view config_json) {
  auto definition = parsed_or_raise(kx_strategy::parse_json_strategy_def(strategy_json));
  if (!definition) return std::nullopt;
  auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
  if (!config) return std::nullopt;
  auto strategy = compile_or_raise(*definition);
  if (!strategy) return std::nullopt;
  return RunInputs{std::move(*strategy), std::move(*config)};
}

}  // namespace kx_python
