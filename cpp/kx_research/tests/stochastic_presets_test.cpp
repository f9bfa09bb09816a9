/*
 * Compiles the built-in model definitions and runs their single programs on chosen numbers,
 * comparing the results with the same formulas written out by hand. compiled_preset supplies the
 * model, and Evaluator runs its drift, diffusion, jump or state programs one at a time, without
 * simulating a path. Random terms are predicted by a second generator started from the seed the
 * Evaluator uses, so the order in which programs draw matters.
 */
#include "kx_research/stochastic/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/normal.h"
#include "kx_research/stochastic/compiler.h"
#include "kx_research/stochastic/sde_ops.h"

namespace kx_research {
namespace {

using kx_common::ChaCha8Rng;

// EXPECT is used because ASSERT returns without a value and works only in void functions. The
// streamed error text is evaluated only on failure.
CompiledSdeModel compiled_preset(const std::string& name) {
  auto definition = sde_preset(name);
  EXPECT_TRUE(definition.ok()) << definition.error().display();
  auto compiled = compile_sde_model(*definition);
  EXPECT_TRUE(compiled.ok()) << compiled.error().display();
  return std::move(compiled).value();
}

// Names and values are parallel lists, so the position of a name gives its value. The name has to
// exist, since there is no fallback for a failed search.
double param(const CompiledSdeModel& model, const std::string& name) {
  const auto at = std::find(model.param_names.begin(), model.param_names.end(), name);
  return model.param_values[static_cast<size_t>(at - model.param_names.begin())];
}

// Runs one program of a model on the given state and the model's parameters.
struct Evaluator {
  // Held by reference, so the model must outlive the Evaluator.
  const CompiledSdeModel& model;
  std::vector<double> state;
  SdeStepContext context{0.01, 0.5, 50, 0.03};
  // Keeps its state between calls. The expected values use the first draw after seeding, so a
  // program that draws must run before any other that does.
  ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(5);

  double operator()(const SdeProgram& program) {
    std::vector<double> scratch(model.scratch_size);
    return eval_sde_ops(program, scratch, state, model.param_values, context, rng);
  }
};

TEST(SdePreset, UnknownNamesAreRefusedAsGiven) {
  // Names are matched exactly: case and surrounding spaces count.
  for (const char* name : {"GBM", " gbm", "gbm ", "", "cir"}) {
    auto preset = sde_preset(name);
    ASSERT_FALSE(preset.ok()) << name;
    EXPECT_EQ(preset.error().display(), std::string("strategy error: unknown stochastic preset '") +
                                            name + "'. Available: gbm, heston, merton, garch_jd");
  }
}

TEST(SdePreset, EachCallReturnsAFreshDefinition) {
  auto first = sde_preset("gbm");
  ASSERT_TRUE(first.ok());
  // Changing the first copy would show up in the second if both shared one definition.
  first->params["sigma"] = 0.3;
  auto second = sde_preset("gbm");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->params.at("sigma"), 0.2);
  EXPECT_EQ(second->name, "gbm");
}

TEST(SdePreset, GbmAndMertonProgramsOnFixedInputs) {
  const CompiledSdeModel gbm = compiled_preset("gbm");
  Evaluator run_gbm{gbm, {100.0}};
  EXPECT_EQ(run_gbm(gbm.drift), 0.05);
  EXPECT_EQ(run_gbm(gbm.diffusion), 0.2);
  EXPECT_FALSE(gbm.jump_intensity.has_value());
  EXPECT_TRUE(gbm.state_updates.empty());

  const CompiledSdeModel merton = compiled_preset("merton");
  Evaluator run_merton{merton, {100.0}};
  EXPECT_EQ(run_merton(*merton.jump_intensity), 1.0);
  auto expected = ChaCha8Rng::seed_from_u64(5);
  const double z = kx_common::standard_normal(expected);
  EXPECT_DOUBLE_EQ(run_merton(*merton.jump_size), -0.05 + 0.08 * z);
}

TEST(SdePreset, HestonProgramsOnFixedInputs) {
  const CompiledSdeModel heston = compiled_preset("heston");
  EXPECT_EQ(heston.state_names, (std::vector<std::string>{"S", "v"}));
  EXPECT_EQ(heston.state_initial, (std::vector<double>{0.0, 0.04}));
  ASSERT_EQ(heston.state_updates.size(), 1u);
  // The only update targets index 1, the variance; S at index 0 has no update program.
  EXPECT_EQ(heston.state_updates[0].first, 1u);

  Evaluator run{heston, {100.0, 0.09}};
  EXPECT_DOUBLE_EQ(run(heston.diffusion), 0.3);
  auto expected = ChaCha8Rng::seed_from_u64(5);
  const double z = kx_common::standard_normal(expected);
  // With these inputs the sum is 0.09 - 0.001 + 0.009 * z, where 0.1 is the square root of the
  // step 0.01.
  const double v = 0.09 + 2.0 * (0.04 - 0.09) * 0.01 + 0.3 * 0.3 * 0.1 * z;
  EXPECT_DOUBLE_EQ(run(heston.state_updates[0].second), std::max(v, 0.0));

  // A variance pushed below zero is floored at 0, and its square root then reads 0.
  Evaluator negative{heston, {100.0, -0.01}};
  EXPECT_EQ(negative(heston.diffusion), 0.0);
  EXPECT_GE(negative(heston.state_updates[0].second), 0.0);
}

TEST(SdePreset, GarchJumpDiffusionProgramsOnFixedInputs) {
  const CompiledSdeModel garch = compiled_preset("garch_jd");
  EXPECT_EQ(garch.state_names, (std::vector<std::string>{"S", "h"}));
  EXPECT_EQ(garch.state_initial[1], 0.0001);
  EXPECT_EQ(param(garch, "lambda"), 5.0);
  Evaluator run{garch, {100.0, 0.0004}};
  EXPECT_DOUBLE_EQ(run(garch.drift), 0.08);
  // The square root of the variance 0.0004 in the state.
  EXPECT_DOUBLE_EQ(run(garch.diffusion), 0.02);
  // h' = omega + alpha * (ret - mu)^2 + beta * h with ret = 0.03 from the step context.
  const double h = 0.000001 + 0.1 * (0.03 - 0.08) * (0.03 - 0.08) + 0.85 * 0.0004;
  // In numbers: 0.000001 + 0.00025 + 0.00034 = 0.000591.
  EXPECT_DOUBLE_EQ(run(garch.state_updates[0].second), h);
}

}  // namespace
}  // namespace kx_research
