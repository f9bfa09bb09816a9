/*
 * Runs a recorded backtest again by feeding the manifest's config and parameter values into the
 * ordinary run path, with the strategy and the store coming from the caller. The engine version is
 * compared before the store is touched.
 */
#include <string>

#include "kx_core/drivers/apply_combo.h"
#include "kx_core/orchestrator/orchestrator.h"

namespace kx_core::orchestrator {

kx_common::Result<RunOutput> replay(const RunManifest& manifest,
                                    const kx_strategy::CompiledStrategy& strategy,
                                    const kx_data::StoreBackend& store) {
  // The comparison is exact text equality, so any difference at all refuses the replay.
  if (manifest.engine_version != kEngineVersion) {
    return kx_common::DataError::strategy("engine version mismatch: manifest=" +
                                          manifest.engine_version +
                                          ", current=" + std::string(kEngineVersion) +
                                          ". Results may differ across versions.");
  }
  const ParamCombo parameters(manifest.parameters.begin(), manifest.parameters.end());
  // A failure to apply the recorded parameters ends the replay before an evaluator is created.
  KX_ASSIGN_OR_RETURN(const kx_strategy::CompiledStrategy replayed,
                      apply_combo(strategy, parameters));
  const std::unique_ptr<kx_expr::SignalEvaluator> evaluator = default_signal_evaluator();
  return run(*evaluator, replayed, manifest.config, store);
}

}  // namespace kx_core::orchestrator
