/*
 * Runs one portfolio slot as a backtest of its own and returns the outcome, success or error,
 * paired with the slot's name.
 */
#include "kx_core/portfolio/slot_task.h"

#include "kx_core/orchestrator/orchestrator.h"

namespace kx_core::portfolio_runner {

std::pair<std::string, kx_common::Result<RunOutput>> portfolio_slot_task(
    const PortfolioSlot& slot, const SlotContext& context) {
  // Copied because the slots share the context's configuration; a weight of 0.25 on 10000 gives
  // this slot 2500.
  BacktestConfig config = context.config;
  config.initial_capital = context.config.initial_capital * slot.weight;
  const auto evaluator = orchestrator::default_signal_evaluator();
  return {slot.name, run_on_shared_data(*evaluator, slot.strategy, config, context.shared)};
}

}  // namespace kx_core::portfolio_runner
