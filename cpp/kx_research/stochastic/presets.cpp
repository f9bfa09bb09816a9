/*
 * Builds ready-made model definitions from expression texts, default parameters and starting
 * state, and picks one by exact name. Names inside the texts are resolved only by
 * compile_sde_model, so each must be a builtin, S, or a key of state_vars or params.
 */
#include "kx_research/stochastic/presets.h"

#include <string>

namespace kx_research {

namespace {

using kx_core::SdeModelDef;

// Models using this text must define mu_j and sigma_j in params.
constexpr const char* kMertonJump = "normal(mu_j, sigma_j)";

SdeModelDef gbm() {
  SdeModelDef model;
  model.name = "gbm";
  model.drift = "mu";
  model.diffusion = "sigma";
  model.params = {{"mu", 0.05}, {"sigma", 0.2}};
  return model;
}

SdeModelDef heston() {
  SdeModelDef model;
  model.name = "heston";
  model.drift = "mu";
  model.diffusion = "sqrt(v)";
  model.state_vars = {{"v", 0.04}};
  // The outer max stops v from going below zero, since sqrt(v) is taken here and in the diffusion.
  model.state_update = {
      {"v", "max(v + kappa * (theta - v) * dt + xi * sqrt(v) * sqrt(dt) * randn(), 0.0)"}};
  model.params = {{"mu", 0.05}, {"kappa", 2.0}, {"theta", 0.04}, {"xi", 0.3}};
  return model;
}

SdeModelDef merton() {
  SdeModelDef model;
  model.name = "merton";
  model.drift = "mu";
  model.diffusion = "sigma";
  // A rate per unit of time: the runner multiplies it by dt, so 1.0 with dt 0.01 expects 0.01
  // jumps in a step.
  model.jump_intensity = "lambda";
  model.jump_size = kMertonJump;
  model.params = {{"mu", 0.05}, {"sigma", 0.2}, {"lambda", 1.0}, {"mu_j", -0.05},
                  {"sigma_j", 0.08}};
  return model;
}

SdeModelDef garch_jd() {
  SdeModelDef model;
  model.name = "garch_jd";
  model.drift = "mu";
  model.diffusion = "sqrt(h)";
  model.jump_intensity = "lambda";
  model.jump_size = kMertonJump;
  model.state_vars = {{"h", 0.0001}};
  model.state_update = {{"h", "omega + alpha * (ret - mu) ** 2 + beta * h"}};
  model.params = {{"mu", 0.08},    {"omega", 0.000001}, {"alpha", 0.1},  {"beta", 0.85},
                  {"lambda", 5.0}, {"mu_j", -0.02},     {"sigma_j", 0.04}};
  return model;
}

}  // namespace

kx_common::Result<SdeModelDef> sde_preset(std::string_view name) {
  if (name == "gbm") return gbm();
  if (name == "heston") return heston();
  if (name == "merton") return merton();
  if (name == "garch_jd") return garch_jd();
  return kx_common::DataError::strategy("unknown stochastic preset '" + std::string(name) +
                                        "'. Available: gbm, heston, merton, garch_jd");
}

}  // namespace kx_research
