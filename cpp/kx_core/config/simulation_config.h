#pragma once

#include <map>
#include <optional>
#include <string>

#include "kx_common/json/json.h"
#include "kx_common/result.h"

namespace kx_core {

namespace json = kx_common::json;

// "custom": the name of a model definition that gives none.
std::string default_model_name();

// A stochastic price model, its expressions written in the simulation's model language.
struct SdeModelDef {
  std::string name = default_model_name();
  std::string drift;
  std::string diffusion;
  std::optional<std::string> jump_intensity;
  std::optional<std::string> jump_size;
  std::map<std::string, double> state_vars;         // extra state and its initial value
  std::map<std::string, std::string> state_update;  // per-step update of a state variable
  std::map<std::string, double> params;             // named constants
  bool operator==(const SdeModelDef&) const = default;
};
inline auto json_record(json::Tag<SdeModelDef>) {
  using D = SdeModelDef;
  using Numbers = std::map<std::string, double>;
  using Texts = std::map<std::string, std::string>;
  return json::record<D>("SdeModelDef", json::with_default("name", &D::name, default_model_name),
                         json::field("drift", &D::drift), json::field("diffusion", &D::diffusion),
                         json::field("jump_intensity", &D::jump_intensity).may_end_array_form(),
                         json::field("jump_size", &D::jump_size).may_end_array_form(),
                         json::with_default("state_vars", &D::state_vars, Numbers{}),
                         json::with_default("state_update", &D::state_update, Texts{}),
                         json::with_default("params", &D::params, Numbers{}));
}

// Reads the model from an already parsed value (the simulation configuration is read whole
// with parse_json_value); errors carry no position.
kx_common::Result<SdeModelDef> sde_model_def_from_value(json::Value value);

}  // namespace kx_core
