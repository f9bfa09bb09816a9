/*
 * Turns the configured risk and rebalance rules into events and warning texts for a portfolio run.
 * The three functions share no state: each scans the rule list in order, picks out the variant
 * alternatives it handles and passes over the rest, so they can be called in any order. Limits are
 * held as percentages and are divided by 100 before they meet returns and drawdowns, which are
 * fractions.
 */
#include "kx_core/portfolio/risk_rules.h"

#include <cmath>
#include <variant>

#include "kx_common/numbers.h"

namespace kx_core::portfolio_runner {

using kx_common::format_f64_display;

std::optional<RiskEvent> kill_switch_event(std::span<const RiskRuleJson> rules,
                                           const std::string& slot_name, double total_return) {
  for (const RiskRuleJson& rule : rules) {
    const auto* kill = std::get_if<StrategyKillSwitchRule>(&rule);
    if (kill == nullptr || kill->strategy != slot_name) continue;
    // A max_loss_pct of 10 becomes -0.1, so a return of -0.11 fires and exactly -0.1 does not. A
    // rule that does not fire leaves the loop running, so a later, tighter rule for the same slot
    // can still fire.
    if (total_return < -kill->max_loss_pct / 100.0) {
      return RiskEvent{"StrategyKillSwitch(" + slot_name + ")",
                       "strategy '" + slot_name + "' exceeded loss threshold"};
    }
  }
  return std::nullopt;
}

std::vector<RiskEvent> drawdown_events(std::span<const RiskRuleJson> rules, double max_drawdown) {
  std::vector<RiskEvent> events;
  for (const RiskRuleJson& rule : rules) {
    const auto* limit = std::get_if<MaxDrawdownRule>(&rule);
    // The comparison is negated so that a NaN drawdown or threshold skips the rule. The absolute
    // value accepts a drawdown of either sign: -0.25 against a threshold of 20 gives 0.25 > 0.2
    // and fires.
    if (limit == nullptr || !(std::abs(max_drawdown) > limit->threshold_pct / 100.0)) continue;
    const std::string threshold = format_f64_display(limit->threshold_pct);
    // The text keeps the sign of max_drawdown, although the comparison dropped it.
    events.push_back({"MaxDrawdown(" + threshold + "%)",
                      "portfolio drawdown " + kx_common::format_f64_fixed(max_drawdown * 100.0, 2) +
                          "% exceeds threshold " + threshold + "%"});
  }
  return events;
}

std::vector<std::string> unenforced_rule_warnings(std::span<const RiskRuleJson> rules,
                                                  const RebalanceJson& rebalance) {
  std::vector<std::string> warnings;
  for (const RiskRuleJson& rule : rules) {
    if (const auto* gross = std::get_if<MaxGrossExposureRule>(&rule)) {
      warnings.push_back("risk rule MaxGrossExposure(" + format_f64_display(gross->max_pct) +
                         "%) is not enforced: gross exposure was not limited");
    } else if (const auto* net = std::get_if<MaxNetExposureRule>(&rule)) {
      warnings.push_back("risk rule MaxNetExposure(" + format_f64_display(net->max_pct) +
                         "%) is not enforced: net exposure was not limited");
    }
  }
  // The rebalance rule is one variant and not a list, so it adds at most one warning, after those
  // of the risk rules.
  if (const auto* periodic = std::get_if<PeriodicRebalance>(&rebalance)) {
    warnings.push_back("rebalance rule Periodic(every " + std::to_string(periodic->every_n_bars) +
                       " bars) is not enforced: slots were not rebalanced");
  } else if (const auto* threshold = std::get_if<ThresholdRebalance>(&rebalance)) {
    warnings.push_back("rebalance rule Threshold(" + format_f64_display(threshold->drift_pct) +
                       "% drift) is not enforced: slots were not rebalanced");
  }
  return warnings;
}

}  // namespace kx_core::portfolio_runner
