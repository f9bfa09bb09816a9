#include "kx_python/entry_support.h"

#include "kx_strategy/strategy_compiler.h"

namespace kx_python {

std::optional<kx_strategy::CompiledStrategy> compile_or_raise(
    const kx_strategy::StrategyDef& definition) {
  return value_or_raise(kx_strategy::compile_strategy(definition));
}

}  // namespace kx_python
