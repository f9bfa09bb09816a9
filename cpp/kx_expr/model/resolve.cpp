/*
 * Replaces named periods and factors by fixed values, rebuilding only the nodes on the way to such
 * a setting. resolve_dynamic_periods handles the children first and then the node's own settings,
 * which go through resolve_dyn_period and resolve_dyn_float. The first error returns at once, and
 * since changes are made to a local copy of the node, no half-resolved tree can escape.
 */
#include "kx_expr/model/resolve.h"

#include <limits>
#include <optional>
#include <string>

#include "kx_common/numbers.h"

namespace kx_expr {

using kx_common::DataError;
using kx_common::LiteralValue;
using kx_common::Result;

namespace {

// Fallbacks for a setting whose name has no value; fixed settings never reach them.
constexpr uint64_t kMissingPeriod = 2;
constexpr double kMissingFactor = 2.0;

// The value of a named setting: none when it is absent or Null, the number for NaN, Int64 and
// Float64, an error for Bool and Utf8.
Result<std::optional<double>> setting_value(const ParameterValues& parameters,
                                            const std::string& name, const char* what) {
  const auto found = parameters.find(name);
  // The two layers of the result differ in meaning: an error ends the resolution, while an empty
  // optional asks the caller to use its own fallback.
  if (found == parameters.end() || found->second.is_null()) return std::optional<double>();
  const std::optional<double> number = found->second.as_number();
  if (!number) {
    return DataError::expression(std::string(what) + " param '" + name + "' must be numeric");
  }
  return number;
}

}  // namespace

bool has_dynamic_params(const Expr& expr) { return expr.has_dynamic_params(); }

Result<DynPeriod> resolve_dyn_period(const DynPeriod& period, const ParameterValues& parameters) {
  if (!period.is_named()) return period;
  KX_ASSIGN_OR_RETURN(const std::optional<double> value,
                      setting_value(parameters, period.name(), "period"));
  if (!value) return DynPeriod::fixed(kMissingPeriod);
  // NaN and negative values give 0, values beyond the range its maximum.
  return DynPeriod::fixed(kx_common::saturating_u64(*value));
}

Result<DynFloat> resolve_dyn_float(const DynFloat& factor, const ParameterValues& parameters) {
  if (!factor.is_named()) return factor;
  KX_ASSIGN_OR_RETURN(const std::optional<double> value,
                      setting_value(parameters, factor.name(), "float"));
  // The fallback replaces only an empty optional, so a NaN stored under the name stays NaN.
  return DynFloat::fixed(value.value_or(kMissingFactor));
}

namespace {

Result<std::vector<Expr>> resolve_list(const std::vector<Expr>& list,
                                       const ParameterValues& parameters) {
  std::vector<Expr> out;
  out.reserve(list.size());
  for (const Expr& element : list) {
    KX_ASSIGN_OR_RETURN(Expr resolved, resolve_dynamic_periods(element, parameters));
    out.push_back(std::move(resolved));
  }
  return out;
}

}  // namespace

Result<Expr> resolve_dynamic_periods(const Expr& expr, const ParameterValues& parameters) {
  // Nodes are immutable: a subtree without named settings is its own resolution.
  if (!expr.has_dynamic_params()) return expr;
  ExprNode node = expr.node();
  const auto operands = expr.operands();
  // Reads come from expr and writes go to the copy, so replacing one operand does not disturb the
  // ones still to be visited.
  for (size_t i = 0; i < operands.size(); ++i) {
    KX_ASSIGN_OR_RETURN(Expr resolved, resolve_dynamic_periods(operands[i], parameters));
    node.set_operand(i, std::move(resolved));
  }
  if (expr.kind() == ExprKind::Function) {
    KX_ASSIGN_OR_RETURN(std::vector<Expr> arguments,
                        resolve_list(node.arguments_slot(), parameters));
    node.set_arguments(std::move(arguments));
  } else if (expr.kind() == ExprKind::Scan) {
    // Working on a copy of the whole body carries the state names, update names and output over
    // unchanged. Each list is resolved completely before it replaces the old one.
    ScanBody body = expr.scan();
    KX_ASSIGN_OR_RETURN(body.init_exprs, resolve_list(body.init_exprs, parameters));
    KX_ASSIGN_OR_RETURN(body.update_exprs, resolve_list(body.update_exprs, parameters));
    node.set_scan(std::move(body));
  }
  // Every shape declares its periods before its factors.
  const auto periods = expr.periods();
  // This order decides which error is seen: if a SuperTrend names Bool parameters for both its
  // period and its multiplier, the period is reported.
  for (size_t i = 0; i < periods.size(); ++i) {
    KX_ASSIGN_OR_RETURN(DynPeriod resolved, resolve_dyn_period(periods[i], parameters));
    node.set_period(i, std::move(resolved));
  }
  const auto factors = expr.factors();
  for (size_t i = 0; i < factors.size(); ++i) {
    KX_ASSIGN_OR_RETURN(DynFloat resolved, resolve_dyn_float(factors[i], parameters));
    node.set_factor(i, std::move(resolved));
  }
  return Expr::from_node(std::move(node));
}

}  // namespace kx_expr
