/*
 * Builds a runnable strategy from a definition in one pass: check it, put parameter defaults in
 * place of named periods and factors, compile the expressions, then assemble the parts. The
 * defaults are gathered once, used for the resolution and then handed to the result. Nothing is
 * assembled until the last step that can fail has succeeded, so a caller sees either a complete
 * strategy or an error.
 */
#include "kx_strategy/strategy_compiler.h"

#include <algorithm>
#include <set>
#include <utility>

#include "kx_common/log.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/model/references.h"
#include "kx_expr/model/resolve.h"
#include "kx_strategy/sorted_entries.h"
#include "kx_strategy/validation.h"

namespace kx_strategy {

namespace {

using kx_common::Result;
using kx_expr::CompiledExpr;
using kx_expr::Expr;

constexpr std::string_view kTarget = "kx_strategy::compiler";

// A single named period or factor, in a signal or in the sizing, makes the whole strategy dynamic;
// every expression then goes through resolution.
bool any_dynamic_period(const StrategyDef& definition) {
  const bool in_signals =
      std::any_of(definition.signals.begin(), definition.signals.end(),
                  [](const auto& entry) { return kx_expr::has_dynamic_params(entry.second); });
  return in_signals || kx_expr::has_dynamic_params(definition.position_sizing);
}

// Keyed by the map's key, which is the name that expressions use, not by the spec's own name
// field.
kx_expr::ParameterValues parameter_defaults(const StrategyDef& definition) {
  kx_expr::ParameterValues defaults;
  defaults.reserve(definition.parameters.size());
  for (const auto& [key, spec] : definition.parameters) defaults.emplace(key, spec.default_value);
  return defaults;
}

// The set makes the names distinct and ascending: signals reading volume and close plus a
// constraint on volume give close, volume. The unresolved expressions serve here, as a period's
// value does not change which columns are read.
std::vector<std::string> required_columns(const StrategyDef& definition) {
  std::set<std::string> columns;
  for (const auto& [name, expr] : definition.signals) kx_expr::collect_column_refs(expr, columns);
  kx_expr::collect_column_refs(definition.position_sizing, columns);
  for (const StrategyConstraint& constraint : definition.constraints) {
    // The kind is tested first because column() throws on a constraint of another kind.
    if (constraint.kind() == StrategyConstraint::Kind::RequireColumn) {
      columns.insert(constraint.column());
    }
  }
  return {columns.begin(), columns.end()};
}

// The expressions that get compiled: resolved copies when periods name parameters, otherwise
// the definition's own (expression trees are immutable, so a copy shares them).
struct ResolvedExprs {
  // A list and not a map, as it carries the name order on to compilation.
  std::vector<std::pair<std::string, Expr>> signals;
  Expr position_sizing;
};

// Signals in ascending byte order of their names, so that the failure reported, of resolution
// as of compilation, is the first by name whatever the map's order.
Result<ResolvedExprs> resolve_exprs(const StrategyDef& definition, bool dynamic,
                                    const kx_expr::ParameterValues& defaults) {
  // These are pointers into the definition's own map, which must stay unchanged while they are in
  // use.
  const auto signals = sorted_entries(definition.signals);
  ResolvedExprs resolved;
  resolved.signals.reserve(signals.size());
  for (const auto* entry : signals) {
    const auto& [name, expr] = *entry;
    if (dynamic) {
      KX_ASSIGN_OR_RETURN(Expr signal, kx_expr::resolve_dynamic_periods(expr, defaults));
      resolved.signals.emplace_back(name, std::move(signal));
    } else {
      resolved.signals.emplace_back(name, expr);
    }
  }
  if (dynamic) {
    KX_ASSIGN_OR_RETURN(resolved.position_sizing,
                        kx_expr::resolve_dynamic_periods(definition.position_sizing, defaults));
  } else {
    resolved.position_sizing = definition.position_sizing;
  }
  return resolved;
}

Result<CompiledStrategy> compile_body(const StrategyDef& definition) {
  // Later steps rely on a definition that has passed, so its errors also win over theirs.
  KX_TRY(validate_strategy(definition));
  const bool dynamic = any_dynamic_period(definition);
  kx_expr::ParameterValues defaults = parameter_defaults(definition);
  KX_ASSIGN_OR_RETURN(ResolvedExprs resolved, resolve_exprs(definition, dynamic, defaults));

  // Each signal is compiled alone, in name order.
  std::unordered_map<std::string, CompiledExpr> signals;
  signals.reserve(resolved.signals.size());
  for (auto& [name, expr] : resolved.signals) {
    // The expression is moved out, so resolved.signals holds only names worth using from here on.
    KX_ASSIGN_OR_RETURN(CompiledExpr compiled, kx_expr::compile_expr(std::move(expr)));
    signals.emplace(name, std::move(compiled));
  }
  KX_ASSIGN_OR_RETURN(CompiledExpr position_sizing,
                      kx_expr::compile_expr(std::move(resolved.position_sizing)));

  CompiledStrategy compiled;
  compiled.required_columns = required_columns(definition);
  // Logged after the last step that can fail, so the event stands for a successful compilation.
  KX_INFO(kTarget, "compiled strategy", {"name", kx_common::log::Field::Raw{definition.name}},
          {"has_dynamic_periods", dynamic});
  compiled.name = definition.name;
  compiled.signals = std::move(signals);
  compiled.position_sizing = std::move(position_sizing);
  compiled.parameters = std::move(defaults);
  compiled.metadata = definition.metadata;
  compiled.has_dynamic_periods = dynamic;
  // Taken from the definition: the resolved copies have lost the parameter names and were moved
  // from above.
  if (dynamic) {
    compiled.raw_signals = definition.signals;
    compiled.raw_position_sizing = definition.position_sizing;
  }
  return compiled;
}

}  // namespace

Result<CompiledStrategy> compile_strategy(const StrategyDef& definition) {
  kx_common::log::Span span(kx_common::log::Level::Info, kTarget, "compile_strategy");
  // The guard keeps the span entered until the return, so the event of compile_body falls inside
  // it. A failed compilation leaves the span without that event.
  auto entered = span.enter();
  return compile_body(definition);
}

}  // namespace kx_strategy
