#pragma once

#include <string>
#include <utility>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_core/portfolio/portfolio_runner.h"

namespace kx_core::portfolio_runner {

// What every slot of one portfolio run shares, read-only.
struct SlotContext {
  const BacktestConfig& config;
  const SharedRunData& shared;
};

// One slot as a full run on the shared data, with its own evaluator and a copy of the
// configuration whose initial_capital is scaled by the slot's weight.
std::pair<std::string, kx_common::Result<RunOutput>> portfolio_slot_task(
    const PortfolioSlot& slot, const SlotContext& context);

}  // namespace kx_core::portfolio_runner
