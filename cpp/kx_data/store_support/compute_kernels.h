#pragma once

#include "kx_common/result.h"

namespace kx_data {

// Registers Arrow's compute kernels once per process. Filter and Take work without it; the
// sort and string kernels do not. Later calls return the first call's outcome.
kx_common::Status ensure_compute_kernels();

}  // namespace kx_data
