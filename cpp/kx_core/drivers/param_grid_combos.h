#pragma once

#include <vector>

#include "kx_core/config/param_grid.h"

namespace kx_core {

// Every combination of the grid: the Cartesian product with the name that sorts first (byte by
// byte) changing slowest and the last one fastest. A grid without parameters gives one empty
// combination; a parameter without values gives none at all. Values are copied as listed, so a
// value listed twice gives duplicate combinations.
std::vector<ParamCombo> param_grid_combos(const ParamGrid& grid);

}  // namespace kx_core
