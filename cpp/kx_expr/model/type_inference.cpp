/*
 * Works out the type an expression yields, from the leaves up, and reports the first type conflict
 * as an error. infer_expr_type switches on the kind and calls itself for the children, directly or
 * through helpers shared by variants with the same rule. Unknown marks a type that cannot be told
 * here, such as a column's, and it passes every check. The in_scan_update flag travels down with
 * the recursion and is switched on for the update expressions of a Scan, the place where ScanPrev
 * and ScanVar are allowed. Periods and factors take no part.
 */
#include "kx_expr/model/type_inference.h"

#include <array>
#include <initializer_list>
#include <string>

namespace kx_expr {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

namespace {

// Unknown counts as numeric, so an expression over columns is not rejected before the real types
// are known.
bool is_numeric(ValueType type) {
  return type == ValueType::Unknown || type == ValueType::Int64 || type == ValueType::Float64;
}

// The requirement brings its own spaces, so the label "boolean lhs" with " must be bool, got "
// reads as one sentence ending in the type name.
std::string type_message(std::string_view label, std::string_view requirement, ValueType type) {
  std::string message(label);
  message += requirement;
  message += value_type_name(type);
  return message;
}

std::string mismatch_message(std::string_view what, ValueType first, ValueType second) {
  std::string message(what);
  message += value_type_name(first);
  message += " vs ";
  message += value_type_name(second);
  return message;
}

// Infers every operand first, left to right (the first error wins), then requires each to be
// numeric under its label, in order.
Status numeric_operands(const Expr& expr, const ParameterValues& parameters, bool in_scan_update,
                        std::initializer_list<std::string_view> labels,
                        std::array<ValueType, 4>& types) {
  const auto operands = expr.operands();
  // The array has room for four types, which matches the widest variants sent here, such as Vwap
  // and Mfi. A variant with more operands would need a larger array in the callers too.
  for (size_t i = 0; i < operands.size(); ++i) {
    KX_ASSIGN_OR_RETURN(types[i], infer_expr_type(operands[i], parameters, in_scan_update));
  }
  size_t i = 0;
  // Checking waits until all operands are inferred, so an error deeper in a later operand beats a
  // wrong type in an earlier one. In Add(Bool literal, Not(Int64 literal)) the message is about
  // "boolean expression", not "arithmetic lhs". Operands beyond the last label go unchecked; there
  // must not be more labels than operands.
  for (std::string_view label : labels) KX_TRY(require_numeric_type(types[i++], label));
  return kx_common::ok_status();
}

Result<ValueType> numeric_result(const Expr& expr, const ParameterValues& parameters,
                                 bool in_scan_update,
                                 std::initializer_list<std::string_view> labels,
                                 ValueType result) {
  // The operand types serve only the checks here; the result type is fixed by the caller.
  std::array<ValueType, 4> types{};
  KX_TRY(numeric_operands(expr, parameters, in_scan_update, labels, types));
  return result;
}

Result<ValueType> infer_if_else(const Expr& expr, const ParameterValues& parameters,
                                bool in_scan_update) {
  KX_ASSIGN_OR_RETURN(ValueType condition,
                      infer_expr_type(expr.operand(0), parameters, in_scan_update));
  // The condition is checked before either branch is inferred, so a condition that is not bool
  // hides errors inside the branches.
  KX_TRY(require_bool_type(condition, "if/else condition"));
  KX_ASSIGN_OR_RETURN(ValueType then_type,
                      infer_expr_type(expr.operand(1), parameters, in_scan_update));
  KX_ASSIGN_OR_RETURN(ValueType else_type,
                      infer_expr_type(expr.operand(2), parameters, in_scan_update));
  if (then_type == else_type) {
    // Two branches of Unknown type settle on Float64, so an if/else never yields Unknown itself.
    return then_type == ValueType::Unknown ? ValueType::Float64 : then_type;
  }
  // One Unknown branch gives Float64 even when the other is Int64 or Bool. Past this line both
  // types are known and different, and there is no widening: Int64 against Float64 is a mismatch.
  if (then_type == ValueType::Unknown || else_type == ValueType::Unknown) return ValueType::Float64;
  return DataError::expression(
      mismatch_message("if/else branch type mismatch: ", then_type, else_type));
}

Result<ValueType> infer_function(const Expr& expr, const ParameterValues& parameters,
                                 bool in_scan_update) {
  const std::string label = "function '" + expr.name() + "' argument";
  // Each argument is inferred and checked before the next one is looked at, unlike
  // numeric_operands, so the leftmost faulty argument is reported whatever its fault. Without
  // arguments the result is still Float64.
  for (const Expr& argument : expr.arguments()) {
    KX_ASSIGN_OR_RETURN(ValueType type, infer_expr_type(argument, parameters, in_scan_update));
    KX_TRY(require_numeric_type(type, label));
  }
  return ValueType::Float64;
}

Result<ValueType> infer_scan(const Expr& expr, const ParameterValues& parameters,
                             bool in_scan_update) {
  const ScanBody& body = expr.scan();
  // The initial values keep the caller's flag. ScanPrev is therefore an error in the init of an
  // outermost Scan, but accepted in the init of a Scan nested inside another one's update
  // expression.
  for (size_t i = 0; i < body.init_exprs.size(); ++i) {
    KX_ASSIGN_OR_RETURN(ValueType type,
                        infer_expr_type(body.init_exprs[i], parameters, in_scan_update));
    KX_TRY(require_numeric_type(type, "scan init_expr[" + std::to_string(i) + "]"));
  }
  for (size_t i = 0; i < body.update_exprs.size(); ++i) {
    // The flag is set to true here whatever came in, and the recursion hands it on to any depth
    // below the update expression.
    KX_ASSIGN_OR_RETURN(ValueType type, infer_expr_type(body.update_exprs[i], parameters, true));
    KX_TRY(require_numeric_type(type, "scan update_expr[" + std::to_string(i) + "]"));
  }
  return ValueType::Float64;
}

}  // namespace

Status require_bool_type(ValueType type, std::string_view label) {
  if (type == ValueType::Unknown || type == ValueType::Bool) return kx_common::ok_status();
  return DataError::expression(type_message(label, " must be bool, got ", type));
}

Status require_numeric_type(ValueType type, std::string_view label) {
  if (is_numeric(type)) return kx_common::ok_status();
  return DataError::expression(type_message(label, " must be numeric, got ", type));
}

// An empty result means the name is absent. A name that is present gets the type of its literal,
// whatever that is, so callers can tell the two cases apart.
std::optional<ValueType> lookup_parameter_type(const ParameterValues& parameters,
                                               const std::string& name) {
  const auto found = parameters.find(name);
  if (found == parameters.end()) return std::nullopt;
  return literal_value_type(found->second);
}

// Starts outside any Scan, so a ScanPrev or ScanVar that is not under an update expression fails.
Result<ValueType> infer_expr_type_entry(const Expr& expr, const ParameterValues& parameters) {
  return infer_expr_type(expr, parameters, false);
}

Result<ValueType> infer_expr_type(const Expr& expr, const ParameterValues& parameters,
                                  bool in_scan_update) {
  switch (expr.kind()) {
    // No column types are passed in, so a column can only be Unknown.
    case ExprKind::Column: return ValueType::Unknown;
    case ExprKind::Literal: return literal_value_type(expr.literal());
    case ExprKind::Parameter:
      return lookup_parameter_type(parameters, expr.name()).value_or(ValueType::Unknown);

    case ExprKind::Add:
    case ExprKind::Sub:
    case ExprKind::Mul:
    case ExprKind::Div: {
      std::array<ValueType, 4> types{};
      KX_TRY(numeric_operands(expr, parameters, in_scan_update,
                              {"arithmetic lhs", "arithmetic rhs"}, types));
      // Only two known Int64 operands keep the result integral, and this holds for Div as well.
      // Int64 with a column gives Float64, because the column is Unknown.
      const bool both_integers = types[0] == ValueType::Int64 && types[1] == ValueType::Int64;
      return both_integers ? ValueType::Int64 : ValueType::Float64;
    }

    case ExprKind::Gt:
    case ExprKind::Lt:
    case ExprKind::Eq: {
      KX_ASSIGN_OR_RETURN(ValueType left,
                          infer_expr_type(expr.operand(0), parameters, in_scan_update));
      KX_ASSIGN_OR_RETURN(ValueType right,
                          infer_expr_type(expr.operand(1), parameters, in_scan_update));
      // Known types must match exactly, so comparing an Int64 literal with a Float64 literal
      // fails, while a column compares with anything. Nothing demands numbers: two Bool operands
      // pass, for Gt and Lt too.
      if (left != right && left != ValueType::Unknown && right != ValueType::Unknown) {
        return DataError::expression(
            mismatch_message("type mismatch in comparison: ", left, right));
      }
      return ValueType::Bool;
    }

    case ExprKind::And:
    case ExprKind::Or: {
      KX_ASSIGN_OR_RETURN(ValueType left,
                          infer_expr_type(expr.operand(0), parameters, in_scan_update));
      KX_ASSIGN_OR_RETURN(ValueType right,
                          infer_expr_type(expr.operand(1), parameters, in_scan_update));
      // Both sides are inferred before either is checked, so an error inside the right side is
      // reported ahead of a left side that is not bool.
      KX_TRY(require_bool_type(left, "boolean lhs"));
      KX_TRY(require_bool_type(right, "boolean rhs"));
      return ValueType::Bool;
    }

    case ExprKind::Not: {
      KX_ASSIGN_OR_RETURN(ValueType operand,
                          infer_expr_type(expr.operand(0), parameters, in_scan_update));
      KX_TRY(require_bool_type(operand, "boolean expression"));
      return ValueType::Bool;
    }

    case ExprKind::Lag:
    case ExprKind::Lead:
    case ExprKind::RollingMean:
    case ExprKind::RollingStd:
    case ExprKind::RollingSum:
    case ExprKind::RollingMin:
    case ExprKind::RollingMax:
    case ExprKind::EwmMean:
    case ExprKind::Diff:
    case ExprKind::PctChange:
    case ExprKind::CumSum:
    case ExprKind::CumProd:
    case ExprKind::Rank:
    case ExprKind::ZScore:
    case ExprKind::Rsi:
    case ExprKind::LinRegSlope:
    case ExprKind::LinRegValue:
    case ExprKind::LinRegR2:
    case ExprKind::Dema:
    case ExprKind::Tema:
    case ExprKind::Wma:
    case ExprKind::Hma:
    case ExprKind::Kama:
    case ExprKind::Roc:
    case ExprKind::Macd:
    case ExprKind::MacdSignal:
    case ExprKind::MacdHist:
    case ExprKind::BollingerUpper:
    case ExprKind::BollingerLower:
    case ExprKind::BollingerWidth:
    case ExprKind::RollingMedian:
    case ExprKind::CrossSectionalMean:
    case ExprKind::CrossSectionalRank:
      // One label is enough because each variant in this group has a single operand; its windows,
      // spans and other settings are not operands. The result is Float64 even for an Int64
      // operand.
      return numeric_result(expr, parameters, in_scan_update, {"timeseries expression"},
                            ValueType::Float64);

    case ExprKind::Atr:
    case ExprKind::StochK:
    case ExprKind::WilliamsR:
    case ExprKind::Cci:
    case ExprKind::Adx:
    case ExprKind::TrueRange:
    case ExprKind::Natr:
    case ExprKind::KeltnerUpper:
    case ExprKind::KeltnerLower:
    case ExprKind::SuperTrend:
      // The labels follow the operand order of the shape table, so reordering the positions there
      // would make the messages name the wrong input.
      return numeric_result(expr, parameters, in_scan_update,
                            {"indicator high", "indicator low", "indicator close"},
                            ValueType::Float64);

    case ExprKind::Vwap:
    case ExprKind::AdLine:
    case ExprKind::Mfi:
      return numeric_result(
          expr, parameters, in_scan_update,
          {"indicator high", "indicator low", "indicator close", "indicator volume"},
          ValueType::Float64);

    case ExprKind::Obv:
      return numeric_result(expr, parameters, in_scan_update, {"obv close", "obv volume"},
                            ValueType::Float64);

    case ExprKind::CrossAbove:
    case ExprKind::CrossBelow:
      // Takes numbers but yields Bool, so a crossover can serve directly as an operand of And or
      // as an if/else condition.
      return numeric_result(expr, parameters, in_scan_update, {"crossover lhs", "crossover rhs"},
                            ValueType::Bool);

    case ExprKind::ParabolicSar:
      return numeric_result(expr, parameters, in_scan_update,
                            {"parabolic_sar high", "parabolic_sar low"}, ValueType::Float64);

    case ExprKind::IfElse: return infer_if_else(expr, parameters, in_scan_update);

    case ExprKind::SymbolRef:
      // The operand is inferred with the same parameters and the same scan flag, although it
      // belongs to another symbol.
      return numeric_result(expr, parameters, in_scan_update, {"SymbolRef"}, ValueType::Float64);

    case ExprKind::Hour:
    case ExprKind::Minute:
    case ExprKind::DayOfWeek:
    case ExprKind::Month:
    case ExprKind::DayOfMonth:
      // The operand's own errors still count; its type does not.
      return numeric_result(expr, parameters, in_scan_update, {}, ValueType::Float64);

    case ExprKind::Function: return infer_function(expr, parameters, in_scan_update);
    case ExprKind::Scan: return infer_scan(expr, parameters, in_scan_update);

    case ExprKind::ScanPrev:
    case ExprKind::ScanVar:
      // The type is Float64 without looking the name up; whether the Scan declares that name is
      // not examined here.
      if (in_scan_update) return ValueType::Float64;
      return DataError::expression(
          "ScanPrev/ScanVar can only appear inside a Scan update expression");
  }
  // Every declared kind returns inside the switch. Leaving out a default label lets compilers warn
  // when a new kind has no case.
  return ValueType::Unknown;
}

}  // namespace kx_expr
