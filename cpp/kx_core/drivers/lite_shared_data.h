#pragma once

// What the lite drivers prepare once per call before their tasks start.

#include <cstddef>
#include <optional>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/drivers/shared_run_data.h"

namespace kx_core {

// When the signal interval is longer than the grid step, replaces the grid, every symbol's bars
// and own-rows mask, and every Float64 exogenous series by their versions at the signal
// interval (a series takes each bucket's value at its last row), so the lite runs start from
// the signal bars. Returns the number of coarse bars then, none when nothing changed. The
// symbol list, data version, execution bars and exogenous sources stay as they are.
kx_common::Result<std::optional<size_t>> pre_resample_to_signal_interval(
    const BacktestConfig& config, SharedRunData& shared);

// Sets `shared.lite` from the shared bars as they are now (after any pre-resampling).
void prepare_lite_call_constants(SharedRunData& shared);

}  // namespace kx_core
