/*
 * Turns a compiled strategy and one parameter combination into a strategy ready to run. The values
 * are merged first, then base.has_dynamic_periods picks the path: without it the base is copied
 * with the new parameters, with it the raw signals and then the raw position sizing go through
 * resolve_and_compile. An error on the way returns before a result is built.
 */
#include "kx_core/drivers/apply_combo.h"

#include <utility>

#include "kx_common/cancellation.h"
#include "kx_common/map_keys.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/model/resolve.h"

namespace kx_core {

namespace {

kx_common::Result<kx_expr::CompiledExpr> resolve_and_compile(
    const kx_expr::Expr& raw, const kx_expr::ParameterValues& parameters) {
  // Periods are resolved first, because the compiler is handed only the resolved expression; if
  // this step fails, nothing is compiled.
  KX_ASSIGN_OR_RETURN(kx_expr::Expr resolved, kx_expr::resolve_dynamic_periods(raw, parameters));
  return kx_expr::compile_expr(std::move(resolved));
}

}  // namespace

kx_common::Result<kx_strategy::CompiledStrategy> apply_combo(
    const kx_strategy::CompiledStrategy& base, const ParamCombo& combo) {
  // Compiling may cost more than a short run: an interrupted sweep skips it.
  KX_TRY(kx_common::check_cancelled());
  kx_expr::ParameterValues parameters = base.parameters;
  // The combination wins over the base: {n: 10, m: 5} with the combination {n: 20} gives {n: 20,
  // m: 5}.
  for (const auto& [name, value] : combo) parameters.insert_or_assign(name, value);

  if (!base.has_dynamic_periods) {
    kx_strategy::CompiledStrategy result = base;
    result.parameters = std::move(parameters);
    return result;
  }
  // compile_strategy keeps both whenever periods name parameters.
  if (!base.raw_signals) throw kx_expr::InternalError("raw_signals missing for dynamic strategy");
  if (!base.raw_position_sizing) throw kx_expr::InternalError("raw_position_sizing missing");

  // Name order, as compile_strategy uses, so the error reported does not depend on hashing.
  const auto raw_signals = kx_common::entries_by_key(*base.raw_signals);
  std::unordered_map<std::string, kx_expr::CompiledExpr> signals;
  signals.reserve(raw_signals.size());
  for (const auto* entry : raw_signals) {
    KX_ASSIGN_OR_RETURN(kx_expr::CompiledExpr compiled,
                        resolve_and_compile(entry->second, parameters));
    signals.emplace(entry->first, std::move(compiled));
  }
  KX_ASSIGN_OR_RETURN(kx_expr::CompiledExpr position_sizing,
                      resolve_and_compile(*base.raw_position_sizing, parameters));

  // The base is copied only after every compile has succeeded, and signals, sizing and parameters
  // are replaced together so that they describe the same combination.
  kx_strategy::CompiledStrategy result = base;
  result.signals = std::move(signals);
  result.position_sizing = std::move(position_sizing);
  result.parameters = std::move(parameters);
  return result;
}

}  // namespace kx_core
