#pragma once

// The run pipeline's entry points.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/run_manifest.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_data/store.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::orchestrator {

// Phases 1 and 2: every universe symbol's bars loaded and laid on one master grid.
kx_common::Result<AlignedData> load_and_align(const BacktestConfig& config,
                                              const kx_data::StoreBackend& store);

// The rows start_ns <= t < end_ns; batches are sliced as views.
kx_common::Result<AlignedBars> slice_aligned_bars(const AlignedBars& bars, int64_t start_ns,
                                                  int64_t end_ns);

// The configured exogenous series laid on the master grid.
kx_common::Result<ExoColumns> align_exo_to_bar_grid(const BacktestConfig& config,
                                                    const kx_data::StoreBackend& store,
                                                    const std::vector<int64_t>& grid);
// Per symbol, the provider bars of its configured exogenous source.
kx_common::Result<ExoSourceBatches> load_exo_sources(const BacktestConfig& config,
                                                     const kx_data::StoreBackend& store);

// Phases 3 to 6 on aligned data. Fills the four phase timings and leaves data_load_us, align_us
// and total_us at 0.
kx_common::Result<RunOutput> run_on_aligned(const kx_expr::SignalEvaluator& evaluator,
                                            const kx_strategy::CompiledStrategy& strategy,
                                            const BacktestConfig& config,
                                            const AlignedBars& aligned,
                                            const std::optional<SymbolBatches>& exec_bars,
                                            const std::vector<SymbolId>& symbols,
                                            const std::string& data_version,
                                            const ExoColumns& exo_columns,
                                            const ExoSourceBatches& exo_sources);

// One complete backtest against a store.
kx_common::Result<RunOutput> run(const kx_expr::SignalEvaluator& evaluator,
                                 const kx_strategy::CompiledStrategy& strategy,
                                 const BacktestConfig& config, const kx_data::StoreBackend& store);

// A new standard evaluator.
std::unique_ptr<kx_expr::SignalEvaluator> default_signal_evaluator();

// Runs the manifest's configuration and parameters again.
kx_common::Result<RunOutput> replay(const RunManifest& manifest,
                                    const kx_strategy::CompiledStrategy& strategy,
                                    const kx_data::StoreBackend& store);

}  // namespace kx_core::orchestrator
