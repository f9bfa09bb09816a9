/*
 * Checks parameter names against a strategy's parameter map and words the error for an unknown
 * one, the grid check applying the single-name check until the first refusal.
 */
#include "kx_core/drivers/declared_parameters.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kx_core {

kx_common::Status check_declared_parameter(const kx_strategy::CompiledStrategy& strategy,
                                           std::string_view name, std::string_view tool) {
  if (strategy.parameters.contains(std::string(name))) return kx_common::ok_status();
  std::vector<std::string_view> declared;
  declared.reserve(strategy.parameters.size());
  // The views point at the strategy's own keys, which outlive this call; the message copies their
  // characters.
  for (const auto& [key, value] : strategy.parameters) declared.push_back(key);
  // Sorting makes the message independent of the map's order: for x against b and a, with the tool
  // sweep, it reads "sweep: unknown parameter 'x'; declared parameters: a, b".
  std::sort(declared.begin(), declared.end());
  std::string text;
  if (!tool.empty()) text.append(tool).append(": ");
  text.append("unknown parameter '").append(name).append("'; ");
  if (declared.empty()) {
    text += "the strategy declares no parameters";
  } else {
    text += "declared parameters: ";
    for (size_t i = 0; i < declared.size(); ++i) {
      if (i > 0) text += ", ";
      text.append(declared[i]);
    }
  }
  return kx_common::DataError::strategy(std::move(text));
}

kx_common::Status check_declared_parameters(const kx_strategy::CompiledStrategy& strategy,
                                            const ParamGrid& grid, std::string_view tool) {
  for (const auto& [name, values] : grid) KX_TRY(check_declared_parameter(strategy, name, tool));
  return kx_common::ok_status();
}

}  // namespace kx_core
