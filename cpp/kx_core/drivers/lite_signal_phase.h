#pragma once

// The signal side of a lite run: the grid it simulates on and the sizing of every symbol.

#include <cstdint>
#include <optional>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/buckets.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// The bars a lite run evaluates its signals on and simulates on.
struct LiteGrid {
  // Present when the signal interval is longer than the grid step: one bucket per signal bar,
  // and the resampled bars stamped with each bucket's last grid timestamp.
  std::optional<BucketList> buckets;
  std::optional<AlignedBars> coarse;
  // The signal interval with coarse bars, else the grid step.
  int64_t bar_length_ns = 0;

  const AlignedBars& simulation_bars(const AlignedBars& aligned) const {
    return coarse ? *coarse : aligned;
  }
};

// The grid step (`known_step_ns` when the caller has it already), and the coarse bars when the
// signal interval is longer.
kx_common::Result<LiteGrid> prepare_lite_grid(const BacktestConfig& config,
                                              const AlignedBars& aligned,
                                              std::optional<int64_t> known_step_ns = std::nullopt);

// The extra-timeframe columns over the aligned grid, reduced to one value per coarse bar (the
// value at its first grid row) when the grid has coarse bars. Entries not longer than the grid
// step are skipped.
kx_common::Result<MtfColumns> lite_timeframe_columns(const BacktestConfig& config,
                                                     const AlignedBars& aligned,
                                                     const LiteGrid& grid);

struct LiteSignals {
  SizingSeries sizing;  // one value per simulated row
  uint64_t signal_eval_us = 0;
};

// Plain signals per symbol in parallel, then the signals that read other symbols and the
// position sizing with `evaluator`.
kx_common::Result<LiteSignals> run_lite_signal_phase(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources, const LiteGrid& grid,
    const MtfColumns& timeframe_columns);

}  // namespace kx_core
