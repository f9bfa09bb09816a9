#pragma once

#include <vector>

#include "kx_common/result.h"

namespace kx_common {

// The paths one after the other, in order, so that path k occupies elements
// [k * n, (k + 1) * n) where n is the length of every path. Paths of unequal length would break
// that indexing and are refused with DataError::Data.
Result<std::vector<double>> flatten_paths(const std::vector<std::vector<double>>& paths);

}  // namespace kx_common
