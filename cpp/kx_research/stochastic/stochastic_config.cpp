/*
 * Turns a loosely typed JSON configuration into a model definition and run settings. The lookup
 * helpers fold "missing" and "wrong kind" into one answer, a null pointer or the fallback, so the
 * settings reader cannot fail. Only the model path returns errors, from an unknown preset or a
 * definition that does not read. Ranges are not checked here: a negative dt or zero paths passes
 * through to the settings.
 */
#include "kx_research/stochastic/stochastic_config.h"

#include <string>
#include <utility>
#include <vector>

#include "kx_research/stochastic/presets.h"

namespace kx_research {

namespace {

using kx_common::DataError;
using kx_common::Result;
using kx_common::json::Number;
using kx_common::json::Value;

const Value* string_entry(const Value& object, const char* key) {
  const Value* value = object.find(key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

// The pointer lets a given 0 be told from an absent entry, and it points into `config`, so it must
// not outlive it. Numbers held in another kind, such as negatives, count as absent.
const uint64_t* non_negative_integer(const Value& config, const char* key) {
  const Value* value = config.find(key);
  if (value == nullptr || !value->is_number()) return nullptr;
  const Number& number = value->as_number();
  return number.kind == Number::Kind::Unsigned ? &number.u : nullptr;
}

// The preset, with the numeric entries of `owner`'s "params" object set over its parameters.
Result<kx_core::SdeModelDef> preset_with_params(const std::string& name, const Value& owner) {
  KX_ASSIGN_OR_RETURN(kx_core::SdeModelDef model, sde_preset(name));
  const Value* params = owner.find("params");
  if (params == nullptr || !params->is_object()) return model;
  for (const Value::Member& entry : params->as_object()) {
    // Entries that are not numbers are skipped silently, leaving the preset's own value in force.
    if (entry.value.is_number()) model.params[entry.key] = entry.value.as_number().as_f64();
  }
  return model;
}

Result<kx_core::SdeModelDef> definition_from(const Value& value, const char* context) {
  auto model = kx_core::sde_model_def_from_value(value);
  if (!model.ok()) return DataError::strategy(context + model.error().detail());
  return model;
}

std::vector<double> default_levels() { return {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95}; }

std::vector<double> levels_from(const Value& config) {
  const Value* value = config.find("confidence_levels");
  if (value == nullptr || !value->is_array()) return default_levels();
  std::vector<double> levels;
  for (const Value& level : value->as_array()) {
    // One bad element discards the whole list: [0.1, "x"] gives the seven defaults. An empty array
    // is accepted and stays empty, which yields no percentiles.
    if (!level.is_number()) return default_levels();
    levels.push_back(level.as_number().as_f64());
  }
  return levels;
}

double number_or(const Value& config, const char* key, double fallback) {
  const Value* value = config.find(key);
  return value != nullptr && value->is_number() ? value->as_number().as_f64() : fallback;
}

}  // namespace

Result<kx_core::SdeModelDef> stochastic_model_from_config(const Value& config) {
  // Tested first, so a top-level preset wins even when "model" is present too.
  if (const Value* preset = string_entry(config, "preset")) {
    return preset_with_params(preset->as_string(), config);
  }
  const Value* model = config.find("model");
  if (model == nullptr) return definition_from(config, "invalid stochastic config: ");
  if (const Value* preset = string_entry(*model, "preset")) {
    // Parameters are taken from beside the preset, inside "model"; a top-level "params" has no
    // effect on this route.
    return preset_with_params(preset->as_string(), *model);
  }
  return definition_from(*model, "invalid model definition: ");
}

StochasticSettings stochastic_settings_from_config(const Value& config) {
  StochasticSettings settings;
  const uint64_t* n_paths = non_negative_integer(config, "n_paths");
  settings.n_paths = n_paths ? *n_paths : 1000;
  const uint64_t* n_steps = non_negative_integer(config, "n_steps");
  settings.n_steps = n_steps ? *n_steps : 252;
  settings.dt = number_or(config, "dt", 1.0 / 252.0);
  settings.s0 = number_or(config, "s0", 100.0);
  settings.confidence_levels = levels_from(config);
  // Left unset otherwise, so the run draws a fresh seed instead of using 0.
  if (const uint64_t* seed = non_negative_integer(config, "rng_seed")) settings.rng_seed = *seed;
  const Value* store = config.find("store_paths");
  // Just the JSON value true turns storage on; 1 or "true" leaves it off.
  settings.store_paths = store != nullptr && store->is_bool() && store->as_bool();
  const Value* precision = string_entry(config, "precision");
  settings.precision = precision ? precision->as_string() : "f64";
  return settings;
}

bool requests_gpu_device(const Value& config) {
  const Value* device = string_entry(config, "device");
  // The match is exact, so "GPU" and "cuda:0" return false.
  return device != nullptr && (device->as_string() == "gpu" || device->as_string() == "cuda");
}

}  // namespace kx_research
