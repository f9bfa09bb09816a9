/*
 * Compiles the body of a scan into a flat list of instructions in which an instruction's index is
 * also the number of its result register. compile_scan_body recurses through the expression, emits
 * operands before the instruction that uses them and returns the result's register. Names resolve
 * against lists the caller has put in the context beforehand. An expression kind without a scan
 * instruction is set aside as an extra data column, provided it does not read scan state.
 */
#include "kx_expr/compiler/scan_body.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "kx_expr/compiler/rendering.h"
#include "kx_expr/compiler/scan_references.h"

namespace kx_expr {

namespace {

using kx_common::DataError;
using kx_common::Result;

// The list only grows, so a register number once returned stays valid. With two instructions
// present, the next one gets register 2.
uint64_t emit(ScanBodyContext& context, ScanOp op) {
  context.instructions.push_back(op);
  return context.instructions.size() - 1;
}

// The position found is what the load instructions carry: "high" in ["close", "high"] gives 1.
std::optional<uint64_t> position_of(const std::vector<std::string>& names,
                                    const std::string& name) {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<uint64_t>(found - names.begin());
}

std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  rendering::append_text_list(out, names);
  return out;
}

// The map iterates by key, so the message lists names alphabetically and not in the order the
// steps were computed.
std::string step_name_list(const std::map<std::string, uint64_t>& steps) {
  std::vector<std::string> names;
  names.reserve(steps.size());
  for (const auto& entry : steps) names.push_back(entry.first);
  return name_list(names);
}

// Gives every two-operand instruction the same function signature, so the switch below can return
// a plain pointer. The order of a and b matters for Sub, Div, Gt and Lt.
template <class Op>
ScanOp make_binary(uint64_t a, uint64_t b) {
  return Op{a, b};
}
using BinaryMaker = ScanOp (*)(uint64_t, uint64_t);

// No value means the kind is not a two-operand one, and compile_scan_body goes on to its own
// switch.
std::optional<BinaryMaker> binary_instruction(ExprKind kind) {
  switch (kind) {
    case ExprKind::Add: return &make_binary<scan_op::Add>;
    case ExprKind::Sub: return &make_binary<scan_op::Sub>;
    case ExprKind::Mul: return &make_binary<scan_op::Mul>;
    case ExprKind::Div: return &make_binary<scan_op::Div>;
    case ExprKind::Gt: return &make_binary<scan_op::Gt>;
    case ExprKind::Lt: return &make_binary<scan_op::Lt>;
    case ExprKind::Eq: return &make_binary<scan_op::Eq>;
    case ExprKind::And: return &make_binary<scan_op::And>;
    case ExprKind::Or: return &make_binary<scan_op::Or>;
    default: return std::nullopt;
  }
}

// The instruction of a scalar math function over its argument registers, if it has one.
std::optional<ScanOp> function_instruction(const std::string& name,
                                           const std::vector<uint64_t>& arguments) {
  // Name and argument count must both match: max with three arguments yields nothing, which
  // compile_function turns into its error.
  if (arguments.size() == 1) {
    const uint64_t a = arguments[0];
    if (name == "abs") return scan_op::Abs{a};
    if (name == "sqrt") return scan_op::Sqrt{a};
    if (name == "log") return scan_op::Log{a};
    if (name == "exp") return scan_op::Exp{a};
  } else if (arguments.size() == 2) {
    if (name == "max") return scan_op::Max{arguments[0], arguments[1]};
    if (name == "min") return scan_op::Min{arguments[0], arguments[1]};
  }
  return std::nullopt;
}

// Arguments are compiled before the name is checked, so an error inside an argument is reported
// ahead of an unsupported function.
Result<uint64_t> compile_function(const Expr& expr, ScanBodyContext& context) {
  std::vector<uint64_t> arguments;
  arguments.reserve(expr.arguments().size());
  for (const Expr& argument : expr.arguments()) {
    KX_ASSIGN_OR_RETURN(const uint64_t reg, compile_scan_body(argument, context));
    arguments.push_back(reg);
  }
  if (std::optional<ScanOp> op = function_instruction(expr.name(), arguments)) {
    return emit(context, *op);
  }
  return DataError::expression("function '" + expr.name() + "' with " +
                               std::to_string(arguments.size()) +
                               " args is not supported inside scan body; only scalar math "
                               "functions (abs, sqrt, log, exp, max, min) are allowed");
}

// LoadData of a collected column, LoadParam of a collected parameter.
template <class Load>
Result<uint64_t> load_collected(ScanBodyContext& context, const std::vector<std::string>& names,
                                std::string_view what, const Expr& expr) {
  const std::optional<uint64_t> position = position_of(names, expr.name());
  if (!position) {
    return DataError::expression("scan references " + std::string(what) + " '" + expr.name() +
                                 "' but it wasn't collected; known: " + name_list(names));
  }
  return emit(context, Load{*position});
}

// A column-wise sub-expression becomes a data column computed by its own graph node.
Result<uint64_t> hoist(const Expr& expr, ScanBodyContext& context) {
  // A hoisted expression is compiled as an ordinary graph node, where lower_op throws
  // InternalError for scan references. Testing here turns that case into a DataError.
  if (references_scan_state(expr)) {
    return DataError::expression(
        "expression type Discriminant(" + std::to_string(static_cast<unsigned>(expr.kind())) +
        ") contains ScanPrev/ScanVar references but is not a supported scan primitive; "
        "windowed/vectorized operations cannot depend on scan state");
  }
  // Hoisted columns are numbered after the collected ones: with two collected and one hoisted
  // already, the next is column 3. column_names must therefore not grow once hoisting has begun,
  // or the numbers already emitted would point elsewhere.
  const uint64_t column = context.column_names.size() + context.hoisted.size();
  context.hoisted.push_back(expr);
  return emit(context, scan_op::LoadData{column});
}

}  // namespace

Result<uint64_t> compile_scan_body(const Expr& expr, ScanBodyContext& context) {
  const ExprKind kind = expr.kind();
  // For close - 1 in an empty context with close collected first, this emits LoadData{0},
  // Literal{1.0} and Sub{0, 1}, and returns register 2. Both operands are always emitted, for And
  // and Or as well.
  if (const std::optional<BinaryMaker> make = binary_instruction(kind)) {
    KX_ASSIGN_OR_RETURN(const uint64_t a, compile_scan_body(expr.operand(0), context));
    KX_ASSIGN_OR_RETURN(const uint64_t b, compile_scan_body(expr.operand(1), context));
    return emit(context, (*make)(a, b));
  }
  switch (kind) {
    case ExprKind::Column:
      return load_collected<scan_op::LoadData>(context, context.column_names, "column", expr);
    case ExprKind::Literal: {
      // No value means the literal is not numeric, and registers are loaded from literals only as
      // doubles.
      const std::optional<double> value = expr.literal().as_number();
      if (!value) {
        return DataError::expression("scan body only supports numeric literals, got " +
                                     kx_common::render_literal(expr.literal()));
      }
      return emit(context, scan_op::Literal{*value});
    }
    case ExprKind::Parameter:
      return load_collected<scan_op::LoadParam>(context, context.param_names, "parameter", expr);
    case ExprKind::Not: {
      KX_ASSIGN_OR_RETURN(const uint64_t a, compile_scan_body(expr.operand(0), context));
      return emit(context, scan_op::Not{a});
    }
    case ExprKind::IfElse: {
      // All three parts are emitted unconditionally; the instruction then names the registers of
      // the condition and of both results.
      KX_ASSIGN_OR_RETURN(const uint64_t cond, compile_scan_body(expr.operand(0), context));
      KX_ASSIGN_OR_RETURN(const uint64_t then_val, compile_scan_body(expr.operand(1), context));
      KX_ASSIGN_OR_RETURN(const uint64_t else_val, compile_scan_body(expr.operand(2), context));
      return emit(context, scan_op::IfElse{cond, then_val, else_val});
    }
    case ExprKind::Function:
      return compile_function(expr, context);
    case ExprKind::ScanPrev: {
      // LoadPrev carries the position of the state variable, not a register.
      const std::optional<uint64_t> state = position_of(context.state_names, expr.name());
      if (!state) {
        return DataError::expression("ScanPrev('" + expr.name() +
                                     "') references unknown state variable; known: " +
                                     name_list(context.state_names));
      }
      return emit(context, scan_op::LoadPrev{*state});
    }
    case ExprKind::ScanVar: {
      // The name leads to a step number and that to the step's result register: step 1 with its
      // result in register 7 gives LoadVar{7}. Only steps already entered in the map can be found,
      // so the caller must record each step before compiling one that refers to it.
      const auto step = context.step_by_name.find(expr.name());
      if (step == context.step_by_name.end()) {
        return DataError::expression(
            "ScanVar('" + expr.name() +
            "') references variable not yet computed in this scan step; ensure it appears "
            "earlier in the update dict. Known: " +
            step_name_list(context.step_by_name));
      }
      return emit(context, scan_op::LoadVar{context.step_result_registers[step->second]});
    }
    // Takes the expression whole: for a Lag over close, neither the Lag nor its operand is
    // compiled into scan instructions.
    default:
      return hoist(expr, context);
  }
}

}  // namespace kx_expr
