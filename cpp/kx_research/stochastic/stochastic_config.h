#pragma once

#include "kx_common/json/value.h"
#include "kx_common/result.h"
#include "kx_core/config/simulation_config.h"
#include "kx_research/stochastic/runner.h"

namespace kx_research {

// The simulation configuration is read loosely: each setting is looked up by key at the top
// level, and a value that is missing or of the wrong kind takes the default.

// The model, by the first rule that applies: a top-level string "preset" (with the numeric
// entries of a top-level "params" object set over its parameters); a "model" object with a
// string "preset" (its own "params" likewise); a "model" value read as a model definition; the
// whole configuration read as one. An unknown preset is the preset's refusal; a definition the
// reader refuses is DataError::Strategy "invalid model definition: " or "invalid stochastic
// config: " followed by the reader's message.
kx_common::Result<kx_core::SdeModelDef> stochastic_model_from_config(
    const kx_common::json::Value& config);

// n_paths 1000, n_steps 252, dt 1/252, s0 100, the seven levels 0.05 to 0.95, no seed, paths
// not stored, precision "f64", each unless the configuration gives a value of the right kind.
StochasticSettings stochastic_settings_from_config(const kx_common::json::Value& config);

// True when "device" asks for a GPU ("gpu" or "cuda", exactly), which this build cannot serve.
bool requests_gpu_device(const kx_common::json::Value& config);

}  // namespace kx_research
