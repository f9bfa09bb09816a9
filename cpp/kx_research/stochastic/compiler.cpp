/*
 * Turns expression text into flat programs in which an operator names its operands by the slot
 * numbers of earlier instructions. The text is parsed to a tree, the tree is walked children
 * first, and the slot of each subtree's root is handed back to its parent. Identifiers become
 * state or parameter indexes through one SdeScope, which compile_sde_model fills before it
 * compiles the first expression. The same function records the longest program, so a single
 * scratch buffer can serve the whole model. A failure at any depth stops the compilation and is
 * passed up.
 */
#include "kx_research/stochastic/compiler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "kx_research/stochastic/parser.h"

namespace kx_research {

namespace {

using kx_common::DataError;
using kx_common::Result;
using Kind = SdeOp::Kind;

// Slots are 32-bit; a program that long could only come from gigabytes of text.
Result<uint32_t> append(SdeProgram& program, SdeOp op) {
  // The highest slot ever handed out is 4294967294, so the cast below cannot truncate.
  if (program.size() >= std::numeric_limits<uint32_t>::max()) {
    return DataError::expression("expression too long to compile");
  }
  program.push_back(op);
  return static_cast<uint32_t>(program.size() - 1);
}

// For operators a, b and c are slots of earlier instructions, but for State and Param a is an
// index into the model's state or parameter list. Operands that a kind does not use stay 0.
Result<uint32_t> append_op(SdeProgram& program, Kind kind, uint32_t a = 0, uint32_t b = 0,
                           uint32_t c = 0) {
  SdeOp op;
  op.kind = kind;
  op.a = a;
  op.b = b;
  op.c = c;
  return append(program, op);
}

// Two names S and v give ["S", "v"], and an empty list gives []. Quotes inside a name are not
// escaped, as the text is meant for messages.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

struct BuiltinName {
  std::string_view name;
  SdeBuiltin builtin;
};
// Aliases share one builtin: step_idx reads the same value as step, and log_ret the same as ret.
constexpr BuiltinName kBuiltins[] = {{"dt", SdeBuiltin::Dt},     {"t", SdeBuiltin::T},
                                     {"step", SdeBuiltin::Step}, {"step_idx", SdeBuiltin::Step},
                                     {"ret", SdeBuiltin::Ret},   {"log_ret", SdeBuiltin::Ret}};

// The first match wins, in the order builtins, state variables, parameters. A parameter named dt
// is therefore hidden by the builtin, and one that shares its name with a state variable is hidden
// by that variable.
Result<uint32_t> compile_ident(const std::string& name, const SdeScope& scope,
                               SdeProgram& program) {
  for (const BuiltinName& entry : kBuiltins) {
    if (entry.name != name) continue;
    SdeOp op;
    op.kind = Kind::Builtin;
    op.builtin = entry.builtin;
    return append(program, op);
  }
  if (auto found = scope.state_index.find(name); found != scope.state_index.end()) {
    return append_op(program, Kind::State, static_cast<uint32_t>(found->second));
  }
  if (auto found = scope.param_index.find(name); found != scope.param_index.end()) {
    return append_op(program, Kind::Param, static_cast<uint32_t>(found->second));
  }
  return DataError::expression("unknown identifier '" + name + "'. Expected one of: state vars " +
                               quoted_list(scope.state_names) + ", params " +
                               quoted_list(scope.param_names) +
                               ", or builtins (dt, t, step, ret)");
}

// An operator without a case here would compile as an addition through the final return, so a new
// SdeBinOp needs its own line.
Kind binary_kind(SdeBinOp op) {
  switch (op) {
    case SdeBinOp::Add: return Kind::Add;
    case SdeBinOp::Sub: return Kind::Sub;
    case SdeBinOp::Mul: return Kind::Mul;
    case SdeBinOp::Div: return Kind::Div;
    case SdeBinOp::Pow: return Kind::Pow;
    case SdeBinOp::Gt: return Kind::Gt;
    case SdeBinOp::Lt: return Kind::Lt;
    case SdeBinOp::Ge: return Kind::Ge;
    case SdeBinOp::Le: return Kind::Le;
    case SdeBinOp::Eq: return Kind::Eq;
    case SdeBinOp::And: return Kind::And;
    case SdeBinOp::Or: return Kind::Or;
  }
  return Kind::Add;
}

// The functions of the language: name, argument count, and what follows the arguments.
enum class Lowering { Single, Normal, Uniform, Randn, If };
struct Function {
  std::string_view name;
  size_t arity;
  Lowering lowering;
  Kind kind;  // for Single
};
// An entry's arity may not exceed 3, the size of the slots array in compile_call. The list of
// names in that function's error message is separate text and has to be extended along with this
// table.
constexpr Function kFunctions[] = {
    {"sqrt", 1, Lowering::Single, Kind::Sqrt},    {"abs", 1, Lowering::Single, Kind::Abs},
    {"log", 1, Lowering::Single, Kind::Log},      {"ln", 1, Lowering::Single, Kind::Log},
    {"exp", 1, Lowering::Single, Kind::Exp},      {"floor", 1, Lowering::Single, Kind::Floor},
    {"max", 2, Lowering::Single, Kind::Max},      {"min", 2, Lowering::Single, Kind::Min},
    {"pow", 2, Lowering::Single, Kind::Pow},      {"normal", 2, Lowering::Normal, Kind::Randn},
    {"uniform", 2, Lowering::Uniform, Kind::Uniform01},
    {"randn", 0, Lowering::Randn, Kind::Randn},   {"if", 3, Lowering::If, Kind::If},
};

// Raises scratch_size to the longest program so far: programs of 3, 9 and 5 instructions leave it
// at 9. A failed compilation returns before touching it.
Result<SdeProgram> compile_named(const std::string& text, const SdeScope& scope,
                                 std::string_view name, size_t& scratch_size) {
  KX_ASSIGN_OR_RETURN(SdeProgram program, compile_sde_expression(text, scope, name));
  scratch_size = std::max(scratch_size, program.size());
  return program;
}

}  // namespace

// Appends the arguments from left to right and then the function's own instructions. In an empty
// program, normal(mu_j, sigma_j) with two parameters becomes Param at 0, Param at 1, Randn at 2,
// Mul(1, 2) at 3 and Add(0, 3) at 4, and 4 is returned.
Result<uint32_t> compile_call(std::string_view name, const std::vector<SdeExpr>& args,
                              const SdeScope& scope, SdeProgram& program) {
  const auto function = std::find_if(std::begin(kFunctions), std::end(kFunctions),
                                     [&](const Function& f) { return f.name == name; });
  if (function == std::end(kFunctions)) {
    return DataError::expression(
        "unknown function '" + std::string(name) +
        "'. Available: sqrt, abs, log, ln, exp, floor, max, min, pow, normal, uniform, randn, if");
  }
  // Has to come before the loop below: the count is whatever the text supplied, while slots has
  // room for three.
  if (args.size() != function->arity) {
    return DataError::expression(std::string(name) + "() expects " +
                                 std::to_string(function->arity) + " argument(s), got " +
                                 std::to_string(args.size()));
  }
  // Entries without an argument stay 0, so a one-argument function such as sqrt passes 0 as its b
  // operand.
  uint32_t slots[3] = {0, 0, 0};
  for (size_t i = 0; i < args.size(); ++i) {
    KX_ASSIGN_OR_RETURN(slots[i], compile_sde_expr(args[i], scope, program));
  }
  switch (function->lowering) {
    case Lowering::Single:
      return append_op(program, function->kind, slots[0], slots[1]);
    case Lowering::Randn:
      return append_op(program, Kind::Randn);
    // The instructions of both branches are already in the program, one after the other, and If
    // refers to them only by slot. Nothing appended here makes either branch conditional.
    case Lowering::If:
      // The condition is the first argument; If reads it from c.
      return append_op(program, Kind::If, slots[1], slots[2], slots[0]);
    case Lowering::Normal: {
      // mean + deviation * Z, drawn after both arguments.
      KX_ASSIGN_OR_RETURN(uint32_t draw, append_op(program, Kind::Randn));
      KX_ASSIGN_OR_RETURN(uint32_t scaled, append_op(program, Kind::Mul, slots[1], draw));
      return append_op(program, Kind::Add, slots[0], scaled);
    }
    // For uniform(2, 5) and a draw of 0.5 the width is 3, the scaled value 1.5 and the result 3.5.
    case Lowering::Uniform: {
      // low + (high - low) * U, drawn after both arguments.
      KX_ASSIGN_OR_RETURN(uint32_t draw, append_op(program, Kind::Uniform01));
      KX_ASSIGN_OR_RETURN(uint32_t width, append_op(program, Kind::Sub, slots[1], slots[0]));
      KX_ASSIGN_OR_RETURN(uint32_t scaled, append_op(program, Kind::Mul, width, draw));
      return append_op(program, Kind::Add, slots[0], scaled);
    }
  }
  // Each Lowering returns inside the switch, so this is reached only if one is added without a
  // case.
  return DataError::expression("unknown function '" + std::string(name) + "'");
}

// Operands are appended before the instruction that reads them, so an operand's slot is lower than
// its reader's and the root comes last. For mu - 2 with mu a parameter, an empty program receives
// Param at 0, Const at 1 and Sub(0, 1) at 2. The recursion goes as deep as the tree, which
// parse_expression limits to kMaxSdeDepth nodes.
Result<uint32_t> compile_sde_expr(const SdeExpr& expr, const SdeScope& scope,
                                  SdeProgram& program) {
  if (const auto* number = std::get_if<SdeExpr::Number>(&expr.node)) {
    SdeOp op;
    op.kind = Kind::Const;
    op.constant = number->value;
    return append(program, op);
  }
  if (const auto* ident = std::get_if<SdeExpr::Ident>(&expr.node)) {
    return compile_ident(ident->name, scope, program);
  }
  if (const auto* neg = std::get_if<SdeExpr::Neg>(&expr.node)) {
    KX_ASSIGN_OR_RETURN(uint32_t operand, compile_sde_expr(*neg->operand, scope, program));
    return append_op(program, Kind::Neg, operand);
  }
  if (const auto* negation = std::get_if<SdeExpr::Not>(&expr.node)) {
    KX_ASSIGN_OR_RETURN(uint32_t operand, compile_sde_expr(*negation->operand, scope, program));
    return append_op(program, Kind::Not, operand);
  }
  if (const auto* binary = std::get_if<SdeExpr::Binary>(&expr.node)) {
    // Two separate statements fix left before right. As two arguments of one call their order
    // would be unspecified in C++, and with it the slot numbers and the position of random draws.
    KX_ASSIGN_OR_RETURN(uint32_t left, compile_sde_expr(*binary->left, scope, program));
    KX_ASSIGN_OR_RETURN(uint32_t right, compile_sde_expr(*binary->right, scope, program));
    return append_op(program, binary_kind(binary->op), left, right);
  }
  // Whatever was not matched above is taken as a Call; std::get throws std::bad_variant_access for
  // a node type added without a branch here.
  const auto& call = std::get<SdeExpr::Call>(expr.node);
  return compile_call(call.name, call.args, scope, program);
}

Result<SdeProgram> compile_sde_expression(std::string_view text, const SdeScope& scope,
                                          std::string_view name) {
  // Only parse errors gain the expression's name and text. Errors from the compile step below,
  // such as an unknown identifier, pass through unchanged.
  auto tree = parse_expression(text);
  if (!tree.ok()) {
    return DataError::expression("error parsing " + std::string(name) + " expression '" +
                                 std::string(text) + "': " + tree.error().display());
  }
  SdeProgram program;
  // The returned slot is not needed, because the root of the tree is the last instruction of a
  // program that started empty.
  KX_TRY(compile_sde_expr(*tree, scope, program));
  return program;
}

Result<CompiledSdeModel> compile_sde_model(const kx_core::SdeModelDef& definition) {
  CompiledSdeModel model;
  // std::map iterates in byte order of the names, the order the model fixes.
  model.state_names.push_back("S");
  // Keeps state_initial aligned with state_names; simulate_sde_path overwrites entry 0 with the
  // starting price.
  model.state_initial.push_back(0.0);
  for (const auto& [name, initial] : definition.state_vars) {
    if (name == "S") continue;  // the price always starts at the run's starting price
    model.state_names.push_back(name);
    model.state_initial.push_back(initial);
  }
  for (const auto& [name, value] : definition.params) {
    model.param_names.push_back(name);
    model.param_values.push_back(value);
  }
  SdeScope scope;
  // With state variables v and h the indexes are S 0, h 1 and v 2. Compiled programs carry these
  // numbers instead of names, so the lists must not be reordered afterwards.
  for (size_t i = 0; i < model.state_names.size(); ++i) {
    scope.state_index.emplace(model.state_names[i], i);
  }
  for (size_t i = 0; i < model.param_names.size(); ++i) {
    scope.param_index.emplace(model.param_names[i], i);
  }
  scope.state_names = model.state_names;
  scope.param_names = model.param_names;

  // One maximum covers all programs, since a path evaluates them in turn on the same buffer.
  size_t& scratch = model.scratch_size;
  KX_ASSIGN_OR_RETURN(model.drift, compile_named(definition.drift, scope, "drift", scratch));
  KX_ASSIGN_OR_RETURN(model.diffusion,
                      compile_named(definition.diffusion, scope, "diffusion", scratch));
  if (definition.jump_intensity) {
    KX_ASSIGN_OR_RETURN(model.jump_intensity, compile_named(*definition.jump_intensity, scope,
                                                            "jump_intensity", scratch));
  }
  // A jump size without an intensity is still compiled, so its errors are reported, but
  // simulate_sde_path evaluates it only when there is an intensity.
  if (definition.jump_size) {
    KX_ASSIGN_OR_RETURN(model.jump_size,
                        compile_named(*definition.jump_size, scope, "jump_size", scratch));
  }
  if (definition.jump_intensity && !definition.jump_size) {
    return DataError::expression("jump_intensity is set but jump_size is missing");
  }
  for (const auto& [variable, text] : definition.state_update) {
    const auto found = scope.state_index.find(variable);
    if (found == scope.state_index.end()) {
      return DataError::expression("state_update references unknown state variable '" +
                                   variable + "'");
    }
    // Index 0 is S, which was pushed first.
    if (found->second == 0) {
      return DataError::expression(
          "cannot define state_update for 'S' \u2014 price is updated by the Euler-Maruyama "
          "step");
    }
    KX_ASSIGN_OR_RETURN(SdeProgram program,
                        compile_named(text, scope, "state_update[" + variable + "]", scratch));
    // The order of this vector is the order of execution. With h and v, the update of h runs first
    // and an update of v that reads h gets the new value.
    model.state_updates.emplace_back(found->second, std::move(program));
  }
  return model;
}

}  // namespace kx_research
