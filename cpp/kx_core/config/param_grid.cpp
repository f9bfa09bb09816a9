/*
 * Turns JSON text into a parameter grid through the shared JSON parser.
 */
#include "kx_core/config/param_grid.h"

#include "kx_common/json/json.h"

namespace kx_core {

kx_common::Result<ParamGrid> parse_json_param_grid(std::string_view text) {
  return kx_common::json::parse<ParamGrid>(text);
}

}  // namespace kx_core
