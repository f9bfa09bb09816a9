/*
 * Prepares the data that a batch or sweep shares and runs one strategy on it. Loading fills the
 * struct in stages and leaves `lite` unset; running only passes its parts on by const reference,
 * so several tasks can use one instance.
 */
#include "kx_core/drivers/shared_run_data.h"

#include <utility>

#include "kx_core/orchestrator/orchestrator.h"

namespace kx_core {

kx_common::Result<SharedRunData> load_shared_run_data(const BacktestConfig& config,
                                                      const kx_data::StoreBackend& store) {
  SharedRunData shared;
  KX_ASSIGN_OR_RETURN(shared.data, orchestrator::load_and_align(config, store));
  // The exogenous columns are joined onto the master grid's timestamps, so the bars must already
  // be aligned at this point.
  KX_ASSIGN_OR_RETURN(shared.exo_columns,
                      orchestrator::align_exo_to_bar_grid(config, store,
                                                          shared.data.aligned.timestamps));
  KX_ASSIGN_OR_RETURN(shared.exo_sources, orchestrator::load_exo_sources(config, store));
  return shared;
}

kx_common::Result<RunOutput> run_on_shared_data(const kx_expr::SignalEvaluator& evaluator,
                                                const kx_strategy::CompiledStrategy& strategy,
                                                const BacktestConfig& config,
                                                const SharedRunData& shared) {
  const AlignedData& data = shared.data;
  return orchestrator::run_on_aligned(evaluator, strategy, config, data.aligned, data.exec_bars,
                                      data.symbols, data.data_version, shared.exo_columns,
                                      shared.exo_sources);
}

}  // namespace kx_core
