#pragma once

// The portfolio's risk and rebalance rules. The kill switch and the drawdown rule record
// events and change nothing; the exposure caps and rebalancing are not applied, and say so.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx_core/config/portfolio_config.h"
#include "kx_core/portfolio/portfolio_runner.h"

namespace kx_core::portfolio_runner {

// The event of the first StrategyKillSwitch rule naming `slot_name` (byte for byte) whose loss
// limit the slot's total return is strictly below; a NaN return never fires.
std::optional<RiskEvent> kill_switch_event(std::span<const RiskRuleJson> rules,
                                           const std::string& slot_name, double total_return);

// One event per MaxDrawdown rule, in rule order, whose threshold |max_drawdown| exceeds.
std::vector<RiskEvent> drawdown_events(std::span<const RiskRuleJson> rules, double max_drawdown);

// One warning per exposure cap, in rule order, then one for a rebalance rule other than None.
std::vector<std::string> unenforced_rule_warnings(std::span<const RiskRuleJson> rules,
                                                  const RebalanceJson& rebalance);

}  // namespace kx_core::portfolio_runner
