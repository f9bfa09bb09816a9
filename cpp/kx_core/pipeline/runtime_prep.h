#pragma once

// The per-symbol lookups of runtime preparation, done once per run so the simulation never
// searches a column or a map inside its loop.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/fee_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/bar_columns.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/runtime_inputs.h"

namespace kx_core {

// Null when no column is named, or (with the warning "funding rate column '{}' is missing;
// funding pnl disabled") when the batch lacks it; Data "funding rate column '{}' must be Float64"
// for a column of another type.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> resolve_funding_column(
    const arrow::RecordBatch& batch, const std::optional<std::string>& column,
    Warnings& warnings);

// The fees of every symbol, in list order.
std::vector<VenueFees> collect_symbol_fees(const FeeConfig& fees,
                                           const std::vector<SymbolId>& symbols);

// One view per symbol in list order: over its execution batch where `exec_bars` has one, else
// over its batch in `bars` (Data "missing bars for {}" when it has neither).
kx_common::Result<std::vector<BarColumns>> collect_bar_columns(const std::vector<SymbolId>& symbols,
                                                               const SymbolBatches& exec_bars,
                                                               const SymbolBatches& bars);

// The simulation's inputs as prepare_runtime builds them, without its timing and event: the
// execution bars laid on `aligned.timestamps`, each symbol's views, fees and funding column.
kx_common::Result<RuntimeInputs> build_runtime_inputs(
    const BacktestConfig& config, const AlignedBars& aligned,
    const std::optional<SymbolBatches>& exec_bars, const std::vector<SymbolId>& symbols,
    const SizingSeries& sizing, const TimeframePrep& timeframes, const RunIntervals& intervals,
    Warnings& warnings);

// Warm-up bars counted in grid rows: scaled by the whole number of grid steps per signal bar in
// hybrid mode, saturating at the largest u32.
uint32_t warmup_rows_for(uint32_t warmup_bars, const RunIntervals& intervals);

}  // namespace kx_core
