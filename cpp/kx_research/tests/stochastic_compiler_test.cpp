/*
 * Covers the path from the text of a stochastic model to numbers: expressions are compiled into
 * flat lists of instructions, which are then evaluated against state, parameters, a step context
 * and a random generator. The compile tests look at name order, slot indices, instruction order
 * and exact error messages. The evaluation tests go through a helper that compiles one expression
 * in a small fixed scope and runs it. Instructions refer to earlier results by index, and names
 * are resolved to indices at compile time, so the vectors given to the evaluator must be in the
 * order of the scope. Random draws are checked by advancing a second generator with the same seed.
 */
#include "kx_research/stochastic/compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/normal.h"
#include "kx_common/random/uniform.h"
#include "kx_research/stochastic/sde_ops.h"

namespace kx_research {
namespace {

using kx_common::ChaCha8Rng;
using kx_core::SdeModelDef;
using Kind = SdeOp::Kind;

// The diffusion defaults to "0", which compiles, so a case that sets only the drift can fail only
// through what it adds.
SdeModelDef model_of(std::string drift, std::string diffusion = "0") {
  SdeModelDef model;
  model.drift = std::move(drift);
  model.diffusion = std::move(diffusion);
  return model;
}

// Gives the error text, or "compiled" on success, so that a table row needs just one string
// comparison and an unexpected success shows up as a readable mismatch.
std::string compile_error(const SdeModelDef& model) {
  auto compiled = compile_sde_model(model);
  return compiled.ok() ? "compiled" : compiled.error().display();
}

TEST(CompileSdeModel, OrdersStateAndParametersByName) {
  SdeModelDef model = model_of("mu", "sigma");
  // S takes slot 0 wherever its name would sort, and the rest follow in byte order, capitals
  // first: B, a, v. The 5.0 given for S is not kept; its initial value is 0.0.
  model.state_vars = {{"v", 0.04}, {"S", 5.0}, {"a", 1.0}, {"B", 2.0}};
  model.params = {{"sigma", 0.2}, {"mu", 0.05}};
  auto compiled = compile_sde_model(model);
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  EXPECT_EQ(compiled->state_names, (std::vector<std::string>{"S", "B", "a", "v"}));
  EXPECT_EQ(compiled->state_initial, (std::vector<double>{0.0, 2.0, 1.0, 0.04}));
  EXPECT_EQ(compiled->param_names, (std::vector<std::string>{"mu", "sigma"}));
  EXPECT_EQ(compiled->param_values, (std::vector<double>{0.05, 0.2}));
  ASSERT_EQ(compiled->drift.size(), 1u);
  EXPECT_EQ(compiled->drift[0].kind, Kind::Param);
  // For a Param instruction, a is the index into param_names: mu is 0 and sigma is 1.
  EXPECT_EQ(compiled->drift[0].a, 0u);
  EXPECT_EQ(compiled->diffusion[0].a, 1u);
}

TEST(CompileSdeModel, StateUpdatesFollowNameOrderAndScratchFitsTheLongestProgram) {
  SdeModelDef model = model_of("1", "2");
  model.state_vars = {{"b", 0.0}, {"a", 0.0}};
  // Updates are listed b first but must be compiled a first, so the order of the definition has no
  // influence. Each is paired with its state slot, which starts at 1 because S holds 0.
  model.state_update = {{"b", "a + 1"}, {"a", "normal(0, 1) * 2"}};
  auto compiled = compile_sde_model(model);
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  ASSERT_EQ(compiled->state_updates.size(), 2u);
  EXPECT_EQ(compiled->state_updates[0].first, 1u);  // a
  EXPECT_EQ(compiled->state_updates[1].first, 2u);  // b
  EXPECT_EQ(compiled->scratch_size, 7u);            // 5 for normal, then 2 and Mul
}

TEST(CompileSdeModel, RefusesFaultyDefinitions) {
  struct Case {
    const char* name;
    SdeModelDef model;
    std::string message;
  };
  SdeModelDef update_s = model_of("0");
  update_s.state_update = {{"S", "S"}};
  SdeModelDef update_unknown = model_of("0");
  update_unknown.state_update = {{"w", "1"}};
  SdeModelDef intensity_alone = model_of("0");
  intensity_alone.jump_intensity = "1";
  // Copied from the model that also lacks jump_size, so two faults are present. The parse error
  // must win, which fixes that the intensity is compiled before the missing size is noticed.
  SdeModelDef bad_intensity = intensity_alone;
  bad_intensity.jump_intensity = "1 +";
  SdeModelDef unknown_name = model_of("x");
  unknown_name.state_vars = {{"v", 1.0}};
  unknown_name.params = {{"mu", 0.0}};
  SdeModelDef bad_update = model_of("0");
  bad_update.state_vars = {{"v", 1.0}};
  bad_update.state_update = {{"v", "v +* 1"}};
  // The messages are compared in full. A parse failure repeats "expression error:" because the
  // inner error is embedded with its own prefix. For max(1, nope, 3) the argument count is
  // reported and not the unknown name, so arity is checked before the arguments are compiled.
  const Case cases[] = {
      {"unfinished drift", model_of("mu +"),
       "expression error: error parsing drift expression 'mu +': expression error: unexpected "
       "token Eof, expected number, identifier, or '('"},
      {"diffusion after drift", model_of("1", ""),
       "expression error: error parsing diffusion expression '': expression error: empty "
       "expression"},
      {"update of S", update_s,
       "expression error: cannot define state_update for 'S' \u2014 price is updated by the "
       "Euler-Maruyama step"},
      {"undeclared variable", update_unknown,
       "expression error: state_update references unknown state variable 'w'"},
      {"intensity without size", intensity_alone,
       "expression error: jump_intensity is set but jump_size is missing"},
      {"intensity compiled first", bad_intensity,
       "expression error: error parsing jump_intensity expression '1 +': expression error: "
       "unexpected token Eof, expected number, identifier, or '('"},
      {"unknown identifier", unknown_name,
       "expression error: unknown identifier 'x'. Expected one of: state vars [\"S\", \"v\"], "
       "params [\"mu\"], or builtins (dt, t, step, ret)"},
      {"no names", model_of("y"),
       "expression error: unknown identifier 'y'. Expected one of: state vars [\"S\"], params "
       "[], or builtins (dt, t, step, ret)"},
      {"update parse error", bad_update,
       "expression error: error parsing state_update[v] expression 'v +* 1': expression error: "
       "unexpected token Star, expected number, identifier, or '('"},
      {"arity of sqrt", model_of("sqrt()"),
       "expression error: sqrt() expects 1 argument(s), got 0"},
      {"arity of if", model_of("if(1, 2)"), "expression error: if() expects 3 argument(s), got 2"},
      {"arity before arguments", model_of("max(1, nope, 3)"),
       "expression error: max() expects 2 argument(s), got 3"},
      {"unknown function", model_of("foo(1)"),
       "expression error: unknown function 'foo'. Available: sqrt, abs, log, ln, exp, floor, "
       "max, min, pow, normal, uniform, randn, if"},
      {"case-sensitive names", model_of("Sqrt(1)"),
       "expression error: unknown function 'Sqrt'. Available: sqrt, abs, log, ln, exp, floor, "
       "max, min, pow, normal, uniform, randn, if"},
  };
  for (const Case& c : cases) EXPECT_EQ(compile_error(c.model), c.message) << c.name;

  // The rule is one-sided: an intensity needs a size, but a size without an intensity is accepted.
  SdeModelDef size_alone = model_of("0");
  size_alone.jump_size = "1";
  EXPECT_EQ(compile_error(size_alone), "compiled");
}

TEST(CompileSdeModel, BuiltinsShadowStateWhichShadowsParameters) {
  SdeModelDef model = model_of("t + k", "step_idx + log_ret + step + ret + dt");
  model.state_vars = {{"k", 3.0}};
  // Both parameters are hidden: t by the builtin, and k by the state variable of the same name.
  // Neither 100 nor 200 can be reached from an expression.
  model.params = {{"t", 100.0}, {"k", 200.0}};
  auto compiled = compile_sde_model(model);
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  EXPECT_EQ(compiled->drift[0].kind, Kind::Builtin);
  EXPECT_EQ(compiled->drift[0].builtin, SdeBuiltin::T);
  EXPECT_EQ(compiled->drift[1].kind, Kind::State);
  // Listed in the order the names appear in the diffusion. step_idx and log_ret are second
  // spellings of step and ret, so they give the same builtins.
  const SdeBuiltin expected[] = {SdeBuiltin::Step, SdeBuiltin::Ret, SdeBuiltin::Step,
                                 SdeBuiltin::Ret, SdeBuiltin::Dt};
  size_t builtin = 0;
  for (const SdeOp& op : compiled->diffusion) {
    // The additions between the operands are skipped; the count after the loop makes sure that no
    // builtin was lost.
    if (op.kind == Kind::Builtin) EXPECT_EQ(op.builtin, expected[builtin++]);
  }
  EXPECT_EQ(builtin, 5u);
}

TEST(CompileSdeModel, RandomCallsExpandAfterTheirArguments) {
  auto normal = compile_sde_expression("normal(0, 1)", SdeScope{}, "drift");
  ASSERT_TRUE(normal.ok());
  std::vector<Kind> kinds;
  for (const SdeOp& op : *normal) kinds.push_back(op.kind);
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::Const, Kind::Const, Kind::Randn, Kind::Mul, Kind::Add}));
  // uniform(2, 5) becomes 2 + u * (5 - 2): both bounds, the draw, then Sub, Mul and Add.
  auto uniform = compile_sde_expression("uniform(2, 5)", SdeScope{}, "drift");
  ASSERT_TRUE(uniform.ok());
  kinds.clear();
  for (const SdeOp& op : *uniform) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Const, Kind::Const, Kind::Uniform01, Kind::Sub,
                                      Kind::Mul, Kind::Add}));
  // The low bound is named twice: by Sub and by the final Add.
  EXPECT_EQ((*uniform)[3].b, 0u);
  // Operands are indices of earlier instructions, so the low bound in slot 0 is computed once and
  // read twice. Compiling it again would double any draw inside it.
  EXPECT_EQ((*uniform)[5].a, 0u);
}

// Evaluates one expression over fixed state x = 2 (index 1), parameter p = 0.5 and a step
// context; the generator draws from seed 11.
double evaluate(const std::string& text, ChaCha8Rng& rng) {
  SdeScope scope;
  scope.state_index = {{"S", 0}, {"x", 1}};
  scope.param_index = {{"p", 0}};
  auto program = compile_sde_expression(text, scope, "drift");
  EXPECT_TRUE(program.ok()) << program.error().display();
  if (!program.ok()) return std::nan("");
  // One slot per instruction. The filler is -7.0 and not zero, so that a slot read before it is
  // written tends to show in the result.
  std::vector<double> scratch(program->size(), -7.0);
  const std::vector<double> state = {100.0, 2.0};
  const std::vector<double> params = {0.5};
  SdeStepContext context{0.25, 0.75, 3, -0.01};
  return eval_sde_ops(*program, scratch, state, params, context, rng);
}

TEST(EvalSdeOps, InstructionResultsAndGuards) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  };
  // The rows straddle the guards. Division gives 0 for a divisor of 1e-301 but divides normally by
  // -1e-299. Truth has a tolerance too: 0.5e-12 counts as false and 2e-12 as true. NaN counts as
  // false, fails comparisons and loses to the other argument in max and min. Unary minus binds
  // tighter than the power, so -x ** 2 with x = 2 is 4.
  const Case cases[] = {
      {"1 + 2 * 3 - 4 / 8", 6.5},
      {"x * p + S", 101.0},
      {"dt + t + step + ret", 0.25 + 0.75 + 3.0 - 0.01},
      {"1 / 0", 0.0},
      {"1 / 1e-301", 0.0},
      {"1 / -1e-299", -1e299},
      {"sqrt(-4)", 0.0},
      {"sqrt(9)", 3.0},
      {"log(0)", -inf},
      {"ln(exp(2))", 2.0},
      {"max(log(-1), 2)", 2.0},
      {"min(2, log(-1))", 2.0},
      {"min(-3, 2)", -3.0},
      {"abs(-x)", 2.0},
      {"floor(-1.5)", -2.0},
      {"pow(2, 10)", 1024.0},
      {"2 ** 0.5", std::sqrt(2.0)},
      {"0.1 + 0.2 == 0.3", 1.0},
      {"1 == 1.0001", 0.0},
      {"!(0.5e-12)", 1.0},
      {"!(2e-12)", 0.0},
      {"!log(-1)", 1.0},
      {"log(-1) > 0 || log(-1) <= 0", 0.0},
      {"x > 1 && x >= 2 && x < 3 && x <= 2", 1.0},
      {"1 && 0", 0.0},
      {"0 || 1e-11", 1.0},
      {"if(1e-13, 5, 6)", 6.0},
      {"x > 1 ? 10 : 20", 10.0},
      {"-x ** 2", 4.0},
  };
  for (const Case& c : cases) {
    auto rng = ChaCha8Rng::seed_from_u64(11);
    const double got = evaluate(c.text, rng);
    // EXPECT_DOUBLE_EQ accepts a few units in the last place, which would let the largest finite
    // double pass for infinity.
    if (std::isinf(c.value)) {
      EXPECT_EQ(got, c.value) << c.text;
    } else {
      EXPECT_DOUBLE_EQ(got, c.value) << c.text;
    }
  }
  auto rng = ChaCha8Rng::seed_from_u64(11);
  // NaN equals nothing, so these cannot sit in the table. The second shows that the guard for tiny
  // divisors does not swallow a NaN divisor.
  EXPECT_TRUE(std::isnan(evaluate("log(-1)", rng)));
  EXPECT_TRUE(std::isnan(evaluate("1 / log(-1)", rng)));
}

// Draws inside branches that are not taken are still made, so a path's draws never depend on
// the values it meets.
TEST(EvalSdeOps, EveryDrawIsConsumedAndFollowsTheGenerator) {
  auto rng = ChaCha8Rng::seed_from_u64(11);
  // Starts from the same seed and is advanced by hand. The next raw values agree only if the
  // evaluator used up exactly as much of the stream.
  auto expected = ChaCha8Rng::seed_from_u64(11);
  EXPECT_EQ(evaluate("if(0, randn(), 1)", rng), 1.0);
  kx_common::standard_normal(expected);
  EXPECT_EQ(rng.next_u64(), expected.next_u64());

  // The logical operators do not short-circuit: the uniform draw happens although its left operand
  // is already 0.
  EXPECT_EQ(evaluate("0 && uniform(0, 1) || 0", rng), 0.0);
  kx_common::uniform01(expected);
  EXPECT_EQ(rng.next_u64(), expected.next_u64());

  // Drawn from the second generator first, then expected inside the expression: 2 is the mean and
  // 0.5 the deviation.
  const double z = kx_common::standard_normal(expected);
  EXPECT_DOUBLE_EQ(evaluate("normal(x, p)", rng), 2.0 + 0.5 * z);
  const double u = kx_common::uniform01(expected);
  EXPECT_DOUBLE_EQ(evaluate("uniform(p, x)", rng), 0.5 + 1.5 * u);
}

TEST(EvalSdeOps, EmptyProgramGivesZero) {
  // With no instructions and no scratch slots there is nothing to read, so the evaluator has to
  // return 0 without touching the scratch.
  auto rng = ChaCha8Rng::seed_from_u64(1);
  EXPECT_EQ(eval_sde_ops({}, {}, {}, {}, SdeStepContext{}, rng), 0.0);
}

}  // namespace
}  // namespace kx_research
