#include "kx_core/portfolio/slot_task.h"

#include "kx_core/orchestrator/orchestrator.h"

namespace kx_core::portfolio_runner {

std::pair<std::string, kx_common::Result<RunOutput>> portfolio_slot_task(
    const PortfolioSlot& slot, const SlotContext& context) {
  BacktestConfig config = context.config;
  config.initial_capital = context.config.initial_capital * slot.weight;
  const auto evaluator = orchestrator::default_signal_evaluator();
  const AlignedData& data = context.data;
  return {slot.name, orchestrator::run_on_aligned(*evaluator, slot.strategy, config, data.aligned,
                                                  data.exec_bars, data.symbols,
                                                  data.data_version, context.exo_columns,
                                                  context.exo_sources)};
}

}  // namespace kx_core::portfolio_runner
