/*
 * Builds the strategies for a batch of runs by applying parameter combinations to one base
 * strategy. A one-parameter sweep is first rewritten as combinations with a single entry each,
 * then takes the same path, so both share order and error handling. Empty input gives an empty
 * list.
 */
#include "kx_research/common/combo_strategies.h"

#include <utility>

#include "kx_core/drivers/apply_combo.h"

namespace kx_research {

kx_common::Result<std::vector<kx_strategy::CompiledStrategy>> combo_strategies(
    const kx_strategy::CompiledStrategy& base, const std::vector<kx_core::ParamCombo>& combos) {
  std::vector<kx_strategy::CompiledStrategy> strategies;
  strategies.reserve(combos.size());
  for (const kx_core::ParamCombo& combo : combos) {
    KX_ASSIGN_OR_RETURN(kx_strategy::CompiledStrategy strategy, kx_core::apply_combo(base, combo));
    strategies.push_back(std::move(strategy));
  }
  return strategies;
}

kx_common::Result<std::vector<kx_strategy::CompiledStrategy>> stability_strategies(
    const kx_strategy::CompiledStrategy& base, const std::string& param_name,
    const std::vector<kx_common::LiteralValue>& values) {
  std::vector<kx_core::ParamCombo> combos;
  combos.reserve(values.size());
  // Values 10 and 20 for "n" become the combinations {n: 10} and {n: 20}.
  for (const kx_common::LiteralValue& value : values) combos.push_back({{param_name, value}});
  return combo_strategies(base, combos);
}

}  // namespace kx_research
