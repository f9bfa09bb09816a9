#pragma once

#include <cstdint>
#include <optional>

#include "kx_common/result.h"

namespace kx_common {

// A fresh 64-bit base seed for a run that configures none: one draw from this thread's
// generator, which is keyed from the operating system's secure random source on first use and
// rekeyed after every 65,536 draws. Two calls never repeat a seed in practice. No entropy is
// DataError::Data ("secure random bytes unavailable: ..."), never an abort.
Result<uint64_t> entropy_seed();

// The configured base seed, or entropy_seed() when there is none.
Result<uint64_t> seed_or_entropy(std::optional<uint64_t> configured);

}  // namespace kx_common
