#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kx_common/result.h"

namespace kx_common {

// Fills `bytes` from the operating system's secure random source. Fails with Data
// "secure random bytes unavailable: <reason>" instead of handing out predictable bytes.
Status fill_secure_random(std::span<unsigned char> bytes);

}  // namespace kx_common
