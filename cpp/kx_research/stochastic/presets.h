#pragma once

#include <string_view>

#include "kx_common/result.h"
#include "kx_core/config/simulation_config.h"

namespace kx_research {

// The definition of a ready-made model, built afresh on every call: "gbm", "heston", "merton"
// or "garch_jd" (exact, case-sensitive). Any other name is DataError::Strategy.
kx_common::Result<kx_core::SdeModelDef> sde_preset(std::string_view name);

}  // namespace kx_research
