#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/literal_value.h"
#include "kx_common/result.h"

namespace kx_core {

// Parameter name to the values to try for it. Ordered by name (byte-wise), so that expansion
// and written text do not depend on the order of the input; a name given twice keeps its last
// list. JSON form: an object of arrays, no array form.
using ParamGrid = std::map<std::string, std::vector<kx_common::LiteralValue>>;

// One combination of a grid: parameter name to its value.
using ParamCombo = std::map<std::string, kx_common::LiteralValue>;

kx_common::Result<ParamGrid> parse_json_param_grid(std::string_view text);

}  // namespace kx_core
