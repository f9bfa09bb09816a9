#pragma once

#include <string>
#include <vector>

#include "kx_common/literal_value.h"
#include "kx_common/result.h"
#include "kx_core/config/param_grid.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_research {

// One strategy per combination, in order: the base with the combination applied. The first
// combination that does not compile ends the call with its error; later ones are not compiled.
kx_common::Result<std::vector<kx_strategy::CompiledStrategy>> combo_strategies(
    const kx_strategy::CompiledStrategy& base, const std::vector<kx_core::ParamCombo>& combos);

// One strategy per value, in order: the base with `param_name` set to that value. The first
// failure ends the call with its error.
kx_common::Result<std::vector<kx_strategy::CompiledStrategy>> stability_strategies(
    const kx_strategy::CompiledStrategy& base, const std::string& param_name,
    const std::vector<kx_common::LiteralValue>& values);

}  // namespace kx_research
