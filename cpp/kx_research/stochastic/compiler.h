#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/simulation_config.h"
#include "kx_research/stochastic/sde_expr.h"
#include "kx_research/stochastic/sde_program.h"

namespace kx_research {

// Names an expression may read besides the builtins, with their indexes. The name lists keep
// the order the unknown-identifier message shows.
struct SdeScope {
  std::unordered_map<std::string, size_t> state_index;
  std::unordered_map<std::string, size_t> param_index;
  std::vector<std::string> state_names;
  std::vector<std::string> param_names;
};

// Compiles a model definition: state "S" first and the other state variables in byte order,
// parameters in byte order, then drift, diffusion and the jump programs, then the state updates
// in ascending order of their variables' names, so every process builds the same model. Every
// failure is DataError::Expression.
kx_common::Result<CompiledSdeModel> compile_sde_model(const kx_core::SdeModelDef& definition);

// Parses and compiles one expression text; parse errors are wrapped as
// "error parsing {name} expression '{text}': {display of the parser's error}".
kx_common::Result<SdeProgram> compile_sde_expression(std::string_view text, const SdeScope& scope,
                                                     std::string_view name);

// Appends the instructions of `expr` to `program`; returns the slot of its root.
kx_common::Result<uint32_t> compile_sde_expr(const SdeExpr& expr, const SdeScope& scope,
                                             SdeProgram& program);

// The same for a call of the function `name`.
kx_common::Result<uint32_t> compile_call(std::string_view name, const std::vector<SdeExpr>& args,
                                         const SdeScope& scope, SdeProgram& program);

}  // namespace kx_research
