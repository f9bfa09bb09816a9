/*
 * Pins how a stochastic model definition is read from JSON: the accepted shapes, the defaults, and
 * the exact error text for rejected input. Most cases go through model_from_text, which parses the
 * text and converts the value, and are driven by tables of text and expected outcome. Accepted
 * models are also written out and read back, so writer and reader must agree. The last test takes
 * its model from inside a larger configuration to cover repeated keys.
 */
#include "kx_core/config/simulation_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_common/json/value.h"

namespace kx_core {
namespace {

// ASSERT macros need a function returning void, so a parse failure is recorded with EXPECT and
// then handed back as the error, which keeps value() from being called on a failed result.
kx_common::Result<SdeModelDef> model_from_text(const std::string& text) {
  auto value = kx_common::json::parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  if (!value.ok()) return value.error();
  return sde_model_def_from_value(std::move(value).value());
}

TEST(SdeModelDef, ObjectAndArrayForms) {
  SdeModelDef gbm;
  gbm.drift = "mu * S";
  gbm.diffusion = "sigma * S";
  gbm.params = {{"mu", 0.05}, {"sigma", 2.0}};
  EXPECT_EQ(default_model_name(), "custom");
  EXPECT_EQ(SdeModelDef{}.name, "custom");

  // Drift and diffusion carry over from gbm, whereas the params assignment below replaces the
  // whole map, so mu and sigma are gone.
  SdeModelDef full = gbm;
  full.name = "heston";
  full.jump_intensity = "lambda";
  full.jump_size = "0.1";
  full.state_vars = {{"v", 0.04}};
  full.state_update = {{"v", "v + kappa * (theta - v) * dt"}};
  // The large literal is 2^64 - 1, beyond a signed 64-bit integer. As a double it rounds to 2^64,
  // and the integer in the JSON text must arrive at that same double.
  full.params = {{"kappa", 2.0}, {"big", 18446744073709551615.0}};

  struct Case {
    std::string text;
    SdeModelDef expected;
  };
  // The object form ignores unknown keys such as "kind", treats a null jump field as absent, and
  // reads the integer 2 as 2.0. The array form goes by position: name, drift, diffusion,
  // jump_intensity, jump_size, state_vars, state_update, params.
  const std::vector<Case> cases = {
      {R"({"drift": "mu * S", "diffusion": "sigma * S", "params": {"mu": 0.05, "sigma": 2},
           "kind": "ignored"})",
       gbm},
      {R"({"drift": "mu * S", "diffusion": "sigma * S", "jump_intensity": null,
           "jump_size": null, "params": {"sigma": 2, "mu": 0.05}, "state_vars": {},
           "state_update": {}})",
       gbm},
      {R"({"name": "heston", "drift": "mu * S", "diffusion": "sigma * S",
           "jump_intensity": "lambda", "jump_size": "0.1", "state_vars": {"v": 0.04},
           "state_update": {"v": "v + kappa * (theta - v) * dt"},
           "params": {"kappa": 2, "big": 18446744073709551615}})",
       full},
      {R"(["custom", "mu * S", "sigma * S", null, null, {}, {}, {"mu": 0.05, "sigma": 2.0}])", gbm},
      {R"(["heston", "mu * S", "sigma * S", "lambda", "0.1", {"v": 0.04},
           {"v": "v + kappa * (theta - v) * dt"}, {"kappa": 2, "big": 18446744073709551615}])",
       full},
  };
  for (const Case& c : cases) {
    auto read = model_from_text(c.text);
    ASSERT_TRUE(read.ok()) << c.text << " -> " << read.error().display();
    EXPECT_EQ(*read, c.expected) << c.text;
    // Writes the expected model and reads it back, so a field that the writer drops or renames
    // fails here.
    auto again = model_from_text(kx_common::json::to_pretty(c.expected));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, c.expected);
  }

  // Trailing fields may be left off the array form.
  auto short_form = model_from_text(R"(["m", "a", "b"])");
  // Three elements are the minimum; the other five fields take their defaults.
  ASSERT_TRUE(short_form.ok());
  EXPECT_EQ(short_form->name, "m");
  EXPECT_FALSE(short_form->jump_intensity.has_value());
  EXPECT_TRUE(short_form->state_vars.empty());
  auto with_jump = model_from_text(R"(["m", "a", "b", "j"])");
  ASSERT_TRUE(with_jump.ok());
  // The fourth position is jump_intensity, so one more element sets that field alone.
  EXPECT_EQ(with_jump->jump_intensity, "j");
}

TEST(SdeModelDef, MessagesCarryNoPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In the array form the reported length is the index of the first required element not found.
  // The name has a default, so both [] and ["n"] fail at drift with length 1, and ["n", "a"] fails
  // at diffusion with length 2. Null is accepted only for the jump fields: a null name or params
  // map is a type error, although leaving either out is fine.
  const std::vector<Case> cases = {
      {"{}", "missing field `drift`"},
      {R"({"name": "x"})", "missing field `drift`"},
      {R"({"drift": "a"})", "missing field `diffusion`"},
      {"[]", "invalid length 1, expected struct SdeModelDef with 8 elements"},
      {R"(["n"])", "invalid length 1, expected struct SdeModelDef with 8 elements"},
      {R"(["n", "a"])", "invalid length 2, expected struct SdeModelDef with 8 elements"},
      {R"(["n", "a", "b", null, null, {}, {}, {}, 1])",
       "invalid length 9, expected fewer elements in array"},
      {R"("gbm")", "invalid type: string \"gbm\", expected struct SdeModelDef"},
      {"null", "invalid type: null, expected struct SdeModelDef"},
      {R"({"name": null, "drift": "a", "diffusion": "b"})",
       "invalid type: null, expected a string"},
      {R"({"drift": 1, "diffusion": "b"})", "invalid type: integer `1`, expected a string"},
      {R"({"drift": "a", "diffusion": "b", "jump_size": 0.5})",
       "invalid type: floating point `0.5`, expected a string"},
      {R"({"drift": "a", "diffusion": "b", "state_vars": {"v": "0.04"}})",
       "invalid type: string \"0.04\", expected f64"},
      {R"({"drift": "a", "diffusion": "b", "state_vars": []})",
       "invalid type: sequence, expected a map"},
      {R"({"drift": "a", "diffusion": "b", "params": null})", "invalid type: null, expected a map"},
      {R"({"drift": "a", "diffusion": "b", "state_update": {"v": 1}})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    auto read = model_from_text(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().kind(), kx_common::DataError::Kind::Json);
    EXPECT_EQ(read.error().detail(), c.message) << c.text;
  }
}

TEST(SdeModelDef, RepeatedKeysOfTheConfigurationKeepTheirLastValue) {
  // Keys repeat at two depths. The first "model" has no diffusion, so choosing it would fail the
  // read, and within the second "model" the later drift "c" must replace "a".
  auto config = kx_common::json::parse_json_value(
      R"({"model": {"drift": "first"}, "n_paths": 10,
          "model": {"drift": "a", "diffusion": "b", "drift": "c"}})");
  ASSERT_TRUE(config.ok());
  // The pointer refers into config, which must stay alive while the model is read.
  const kx_common::json::Value* model = config->find("model");
  ASSERT_NE(model, nullptr);
  auto read = sde_model_def_from_value(*model);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->drift, "c");
  EXPECT_EQ(read->diffusion, "b");
}

}  // namespace
}  // namespace kx_core
