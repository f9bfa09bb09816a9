#pragma once

#include "kx_common/result.h"
#include "kx_core/config/param_grid.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// The strategy with the combination's values laid over its own parameters (undeclared names
// added). When periods name parameters, the signals and the position sizing are resolved from
// the unresolved expressions and compiled again, signals in ascending name order, and the first
// error is returned; otherwise the compiled graphs are kept and the call cannot fail. The base
// is only read, so sweep tasks share it.
kx_common::Result<kx_strategy::CompiledStrategy> apply_combo(
    const kx_strategy::CompiledStrategy& base, const ParamCombo& combo);

}  // namespace kx_core
