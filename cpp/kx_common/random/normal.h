#pragma once

#include "kx_common/random/chacha_rng.h"

namespace kx_common {

// One standard normal draw by the ziggurat method (256 layers). Each attempt takes one 64-bit
// draw: its low 8 bits pick the layer and its top 53 bits the position; the rare rejections
// and the tail beyond 3.654 take further draws.
double standard_normal(ChaCha8Rng& rng);

}  // namespace kx_common
