#pragma once

// The per-symbol work of the signal phase: one symbol's evaluation environment built from its
// bars and the run's extra inputs, and its per-symbol signals evaluated level by level. Tasks
// only read their context; the evaluator is shared and called from many threads at once.

#include <arrow/array.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/buckets.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/signal_order.h"
#include "kx_expr/evaluator/eval_cache.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// What every symbol's environment is built from; shared read-only by all tasks of a run.
struct SymbolEnvInputs {
  const SymbolBatches* coarse_batches = nullptr;  // hybrid mode only
  const SymbolBatches* aligned_bars = nullptr;
  const MtfColumns* mtf_columns = nullptr;
  const ExoColumns* exo_columns = nullptr;
  const BucketList* buckets = nullptr;  // hybrid mode only: one bucket per coarse bar
  const ExoSourceBatches* exo_sources = nullptr;
};

// The symbol's batch (coarse in hybrid mode), its extra-timeframe columns, the exogenous columns
// (reduced to one value per coarse bar in hybrid mode) and its exogenous source joined as of its
// timestamps; a later entry replaces an earlier one of the same name.
kx_common::Result<SymbolEnv> build_symbol_env(SymbolId symbol, const SymbolEnvInputs& inputs);

// The signal's compiled graph, or Strategy "missing compiled signal for '{}'".
kx_common::Result<const kx_expr::CompiledExpr*> compiled_signal(
    const kx_strategy::CompiledStrategy& strategy, const std::string& name);

// The entry named "output", else the one with the smallest name; null for an empty map.
const std::shared_ptr<arrow::Array>* output_entry(const kx_expr::OutputColumns& outputs);

using NamedArray = std::pair<std::string, std::shared_ptr<arrow::Array>>;

// One signal evaluated against `env`.
kx_common::Result<NamedArray> level_signal_eval_task(const std::string& name,
                                                     const SymbolEnv& env,
                                                     const kx_strategy::CompiledStrategy& strategy,
                                                     const kx_expr::SignalEvaluator& evaluator);

struct SignalTaskContext {
  SymbolEnvInputs env_inputs;
  const SignalLevels* levels = nullptr;  // per-symbol signals only
  const kx_strategy::CompiledStrategy* strategy = nullptr;
  const kx_expr::SignalEvaluator* evaluator = nullptr;
};

// The symbol's environment with every level evaluated into it. The signals of a level of two or
// more run in parallel against the environment as it stood before the level; their results are
// inserted afterwards in level order. The first failure in level order is returned.
kx_common::Result<std::pair<SymbolId, SymbolEnv>> run_signal_eval_task(
    SymbolId symbol, const SignalTaskContext& context);

// What the per-symbol task of a lite run reads: the same inputs, the plain signals in dependency
// order, and the evaluation cache of the call (none: the task evaluates without one).
struct LiteSignalTaskContext {
  SymbolEnvInputs env_inputs;
  const std::vector<std::string>* signals = nullptr;
  const kx_strategy::CompiledStrategy* strategy = nullptr;
  std::shared_ptr<kx_expr::EvalCache> cache;
};

// The symbol's environment with the signals evaluated one after another by an evaluator of the
// task's own, each inserted before the next is evaluated.
kx_common::Result<std::pair<SymbolId, SymbolEnv>> lite_signal_eval_task(
    SymbolId symbol, const LiteSignalTaskContext& context);

}  // namespace kx_core
