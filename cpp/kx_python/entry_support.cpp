/*
 * Turns strategy text into a compiled strategy by parsing and then compiling it; a failure in
 * either step sets the Python error and yields nullopt, so compilation never follows a failed
 * parse.
 */
#include "kx_python/entry_support.h"

#include "kx_strategy/strategy_compiler.h"
#include "kx_strategy/strategy_def.h"

namespace kx_python {

std::optional<kx_strategy::CompiledStrategy> compile_or_raise(
    const kx_strategy::StrategyDef& definition) {
  return value_or_raise(kx_strategy::compile_strategy(definition));
}

std::optional<kx_strategy::CompiledStrategy> parse_and_compile_strategy(std::string_view text) {
  auto definition = parsed_or_raise(kx_strategy::parse_json_strategy_def(text));
  if (!definition) return std::nullopt;
  return compile_or_raise(*definition);
}

}  // namespace kx_python
