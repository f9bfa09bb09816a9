#pragma once

// Several strategies run as one portfolio on a single load of the market data.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/portfolio_config.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_data/store.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::portfolio_runner {

inline constexpr const char* kPortfolioTarget = "kx_core::portfolio_runner";

// One strategy of the portfolio with its share of the capital.
struct PortfolioSlot {
  std::string name;
  kx_strategy::CompiledStrategy strategy;
  double weight = 0.0;
};

struct PortfolioInput {
  std::vector<PortfolioSlot> slots;  // in the order of the portfolio description
  std::vector<RiskRuleJson> risk_rules;
  RebalanceJson rebalance = NoRebalance{};
};

// A rule that fired and what it reports.
struct RiskEvent {
  std::string rule;
  std::string action;
  bool operator==(const RiskEvent&) const = default;
};

struct SlotSummary {
  std::string name;
  uint64_t trade_count = 0;
  double final_capital = 0.0;  // last value of the slot's equity curve, 0 when it is empty
  bool killed = false;         // a kill switch fired for the slot
  std::vector<double> equity_curve;
};

struct PortfolioResult {
  RunOutput combined;
  // Kill-switch events in slot order, then drawdown events in rule order.
  std::vector<RiskEvent> risk_events;
  // By slot name; the runner refuses two slots of one name.
  std::unordered_map<std::string, SlotSummary> summaries;
};

// Loads and aligns once, runs every slot with initial_capital x weight in parallel on the
// calling thread's pool, then combines the slots and evaluates the risk rules. Risk rules only
// record events; exposure caps and rebalancing are accepted but not applied, and each such rule
// adds one warning to the combined output.
kx_common::Result<PortfolioResult> run_portfolio(const PortfolioInput& input,
                                                 const BacktestConfig& config,
                                                 const kx_data::StoreBackend& store);

}  // namespace kx_core::portfolio_runner
