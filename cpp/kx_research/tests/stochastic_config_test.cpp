/*
 * Checks how a JSON configuration is turned into a stochastic model and its simulation settings.
 * The two readers treat bad input differently: the model reader returns an error that says which
 * part was at fault, while the settings reader quietly falls back to a default for a value of the
 * wrong kind. Both take the same parsed document, so model and settings keys can share one object.
 * A last test covers the check for a GPU device name.
 */
#include "kx_research/stochastic/stochastic_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx_research {
namespace {

using kx_common::json::parse_json_value;
using kx_common::json::Value;

// The text has to be valid JSON; the cases vary the meaning of a configuration, not its syntax.
Value config_of(const std::string& text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return std::move(value).value();
}

const std::vector<double> kDefaultLevels = {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95};

TEST(StochasticConfig, ChoosesTheModelByTheFirstRuleThatApplies) {
  struct Case {
    const char* config;
    const char* name;
    const char* drift;
  };
  // The order tried is a top-level preset, a preset inside "model", the "model" object as a
  // definition, then the whole configuration as one. A preset that is not a string is passed over,
  // so 5 falls through to the model named m. A definition without a name is called custom.
  const Case cases[] = {
      {R"({"preset": "gbm"})", "gbm", "mu"},
      {R"({"preset": "heston", "model": {"drift": "1", "diffusion": "0"}})", "heston", "mu"},
      {R"({"model": {"preset": "merton", "drift": "ignored"}})", "merton", "mu"},
      {R"({"preset": 5, "model": {"name": "m", "drift": "2", "diffusion": "0"}})", "m", "2"},
      {R"({"model": {"preset": 1, "drift": "3", "diffusion": "0"}})", "custom", "3"},
      {R"({"drift": "4", "diffusion": "0", "n_paths": 10})", "custom", "4"},
  };
  for (const Case& c : cases) {
    auto model = stochastic_model_from_config(config_of(c.config));
    ASSERT_TRUE(model.ok()) << c.config << ": " << model.error().display();
    EXPECT_EQ(model->name, c.name) << c.config;
    EXPECT_EQ(model->drift, c.drift) << c.config;
  }
}

TEST(StochasticConfig, NumericParamsReplaceOrExtendThePresets) {
  auto top = stochastic_model_from_config(config_of(
      R"({"preset": "gbm", "params": {"sigma": 0.3, "rho": 2, "mu": "high", "x": null}})"));
  ASSERT_TRUE(top.ok());
  // sigma is replaced and rho added, its integer 2 read as 2.0. The string for mu leaves the
  // preset's 0.05 in place, and the null x adds no entry.
  EXPECT_EQ(top->params,
            (std::map<std::string, double>{{"mu", 0.05}, {"rho", 2.0}, {"sigma", 0.3}}));
  // Inside "model" only the model's own params count.
  auto nested = stochastic_model_from_config(config_of(
      R"({"model": {"preset": "gbm", "params": {"mu": 0.1}}, "params": {"sigma": 9}})"));
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->params, (std::map<std::string, double>{{"mu", 0.1}, {"sigma", 0.2}}));
}

TEST(StochasticConfig, RefusalsNameTheirSource) {
  struct Case {
    const char* config;
    const char* prefix;
  };
  // Preset names are case-sensitive. A "model" that is null still counts as given, so it is
  // refused as a model definition and the whole configuration is not tried.
  const Case cases[] = {
      {R"({"preset": "GBM"})",
       "strategy error: unknown stochastic preset 'GBM'. Available: gbm, heston, merton, garch_jd"},
      {R"({"model": {"preset": "nope"}})", "strategy error: unknown stochastic preset 'nope'"},
      {R"({"model": {"drift": "1"}})", "strategy error: invalid model definition: "},
      {R"({"model": null})", "strategy error: invalid model definition: "},
      {R"({"n_paths": 10})", "strategy error: invalid stochastic config: "},
      {R"([1, 2])", "strategy error: invalid stochastic config: "},
  };
  for (const Case& c : cases) {
    auto model = stochastic_model_from_config(config_of(c.config));
    ASSERT_FALSE(model.ok()) << c.config;
    // rfind with position 0 matches only at the start, so this tests a prefix and leaves the rest
    // of the message free.
    EXPECT_EQ(model.error().display().rfind(c.prefix, 0), 0u)
        << c.config << ": " << model.error().display();
  }
}

TEST(StochasticConfig, SettingsOfTheWrongKindTakeTheDefaults) {
  const StochasticSettings defaults = stochastic_settings_from_config(config_of("{}"));
  EXPECT_EQ(defaults.n_paths, 1000u);
  EXPECT_EQ(defaults.n_steps, 252u);
  EXPECT_EQ(defaults.dt, 1.0 / 252.0);
  EXPECT_EQ(defaults.s0, 100.0);
  EXPECT_EQ(defaults.confidence_levels, kDefaultLevels);
  EXPECT_FALSE(defaults.rng_seed.has_value());
  EXPECT_FALSE(defaults.store_paths);
  EXPECT_EQ(defaults.precision, "f64");

  // Counts must be JSON integers: 10.5 is refused, and so is 2.0 despite being whole. A single "a"
  // discards the entire list of levels, including the valid 0.5. A seed of -1 or 1.5 leaves the
  // seed unset.
  for (const char* text :
       {R"({"n_paths": 10.5, "n_steps": "20", "rng_seed": -1, "confidence_levels": 0.5,
            "dt": "x", "s0": null, "store_paths": 1, "precision": 32})",
        R"({"n_paths": -5, "n_steps": 2.0, "rng_seed": 1.5, "confidence_levels": [0.5, "a"]})",
        R"({"confidence_levels": "0.5"})"}) {
    const StochasticSettings settings = stochastic_settings_from_config(config_of(text));
    EXPECT_EQ(settings.n_paths, 1000u) << text;
    EXPECT_EQ(settings.n_steps, 252u) << text;
    EXPECT_FALSE(settings.rng_seed.has_value()) << text;
    EXPECT_EQ(settings.confidence_levels, kDefaultLevels) << text;
    EXPECT_EQ(settings.dt, 1.0 / 252.0) << text;
    EXPECT_FALSE(settings.store_paths) << text;
  }

  // Values of the right kind are kept without a range check: zero paths, a negative s0 and an
  // empty list all survive. The integer 1 is accepted for dt. The seed is the largest 64-bit
  // unsigned value, which a detour through double would change.
  const StochasticSettings given = stochastic_settings_from_config(config_of(
      R"({"n_paths": 0, "n_steps": 7, "dt": 1, "s0": -3.5, "confidence_levels": [],
          "rng_seed": 18446744073709551615, "store_paths": true, "precision": "f32"})"));
  EXPECT_EQ(given.n_paths, 0u);
  EXPECT_EQ(given.n_steps, 7u);
  EXPECT_EQ(given.dt, 1.0);
  EXPECT_EQ(given.s0, -3.5);
  EXPECT_TRUE(given.confidence_levels.empty());
  EXPECT_EQ(given.rng_seed, 18446744073709551615ull);
  EXPECT_TRUE(given.store_paths);
  EXPECT_EQ(given.precision, "f32");
}

// Only the lowercase strings match. Another spelling, a non-string or a missing key means no GPU
// was asked for.
TEST(StochasticConfig, OnlyExactGpuNamesAreRefused) {
  EXPECT_TRUE(requests_gpu_device(config_of(R"({"device": "gpu"})")));
  EXPECT_TRUE(requests_gpu_device(config_of(R"({"device": "cuda"})")));
  for (const char* text : {R"({"device": "GPU"})", R"({"device": "cpu"})", R"({"device": 1})",
                           R"({})"}) {
    EXPECT_FALSE(requests_gpu_device(config_of(text))) << text;
  }
}

}  // namespace
}  // namespace kx_research
