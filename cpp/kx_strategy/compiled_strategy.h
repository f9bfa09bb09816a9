#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/literal_value.h"
#include "kx_expr/compiler/compiled_expr.h"
#include "kx_expr/model/expr.h"
#include "kx_expr/model/parameter_values.h"
#include "kx_strategy/strategy_def.h"

namespace kx_strategy {

// A strategy ready to run: one graph per signal and one for the position sizing, each with the
// single output "output". Owns all its parts and is never changed once built, so threads share
// it read-only. When some period or factor names a parameter, the expressions as written are
// kept so that another parameter combination can be resolved and compiled from them.
struct CompiledStrategy {
  std::string name;
  std::unordered_map<std::string, kx_expr::CompiledExpr> signals;
  kx_expr::CompiledExpr position_sizing;
  // Every declared parameter's default, by key.
  kx_expr::ParameterValues parameters;
  // Bar columns read for the symbol itself or required by a constraint: distinct, ascending.
  std::vector<std::string> required_columns;
  std::vector<std::string> required_features;
  StrategyMetadata metadata;
  bool has_dynamic_periods = false;
  // Present exactly when has_dynamic_periods: the definition's expressions, names unresolved.
  std::optional<std::unordered_map<std::string, kx_expr::Expr>> raw_signals;
  std::optional<kx_expr::Expr> raw_position_sizing;
};

}  // namespace kx_strategy
