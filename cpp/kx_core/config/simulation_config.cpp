/*
 * Supplies the default model name and converts a parsed JSON value into an SdeModelDef.
 */
#include "kx_core/config/simulation_config.h"

namespace kx_core {

std::string default_model_name() { return "custom"; }

kx_common::Result<SdeModelDef> sde_model_def_from_value(json::Value value) {
  return json::from_value<SdeModelDef>(value);
}

}  // namespace kx_core
