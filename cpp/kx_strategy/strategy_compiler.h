#pragma once

#include "kx_common/result.h"
#include "kx_strategy/compiled_strategy.h"
#include "kx_strategy/strategy_def.h"

namespace kx_strategy {

// Validates the definition, resolves parameter-named periods and factors with the parameters'
// defaults (only when there are any), compiles each signal alone in ascending name order and
// then the position sizing, and collects the columns it reads. The first failure is returned
// unchanged and nothing else survives: validation (DataError::Strategy) before resolution
// before compilation (DataError::Expression). The definition is only read.
kx_common::Result<CompiledStrategy> compile_strategy(const StrategyDef& definition);

}  // namespace kx_strategy
