/*
 * Reads a BacktestConfig from JSON text and appends one to a string in compact or pretty form,
 * leaving the field rules to the header's json_record.
 */
#include "kx_core/config/backtest_config.h"

#include "kx_common/json/json.h"

namespace kx_core {

kx_common::Result<BacktestConfig> parse_json_backtest_config(std::string_view text) {
  return json::parse<BacktestConfig>(text);
}

void backtest_config_serialize(std::string& out, const BacktestConfig& config) {
  json::append_compact(out, config);
}

void backtest_config_serialize_pretty(std::string& out, const BacktestConfig& config, int level) {
  json::append_pretty(out, config, level);
}

}  // namespace kx_core
