#pragma once

#include <string_view>

#include "kx_common/result.h"
#include "kx_core/config/param_grid.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// Refuses a parameter name that `strategy` does not declare, naming it and the declared names:
// a combination can only add such a name to the values nobody reads (a period naming it keeps
// its fallback), so every value would give the same run. `tool`, when not empty, leads the
// message as "tool: ".
kx_common::Status check_declared_parameter(const kx_strategy::CompiledStrategy& strategy,
                                           std::string_view name, std::string_view tool = {});

// The same test for every name of `grid`, in the grid's name order.
kx_common::Status check_declared_parameters(const kx_strategy::CompiledStrategy& strategy,
                                            const ParamGrid& grid, std::string_view tool = {});

}  // namespace kx_core
