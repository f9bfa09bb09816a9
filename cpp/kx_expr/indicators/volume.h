#pragma once

#include <cstdint>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// Obv: inputs close, volume; on-balance volume from 0 at the first row, never reset.
ArrayResult eval_obv(InputArrays inputs, size_t input_count);
// Vwap: inputs high, low, close, volume; cumulative typical price weighted by volume.
ArrayResult eval_vwap(InputArrays inputs, size_t input_count);
// AdLine: inputs high, low, close, volume; the cumulative accumulation/distribution line.
ArrayResult eval_ad_line(InputArrays inputs, size_t input_count);
// Mfi: inputs high, low, close, volume; the money flow index over `period` steps.
ArrayResult eval_mfi(InputArrays inputs, size_t input_count, uint64_t period);

}  // namespace kx_expr::indicators
