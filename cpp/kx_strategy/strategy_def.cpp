/*
 * Reads strategy text through the JSON declarations of StrategyDef.
 */
#include "kx_strategy/strategy_def.h"

namespace kx_strategy {

kx_common::Result<StrategyDef> parse_json_strategy_def(std::string_view text) {
  return kx_common::json::parse<StrategyDef>(text);
}

}  // namespace kx_strategy
