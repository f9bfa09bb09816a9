#pragma once

// Signals that read other symbols: cross-sectional means and ranks, references to one named
// symbol's column, and composite expressions with such references inside. They run after every
// per-symbol signal, on the calling thread, and write their results into every symbol's
// environment under the signal's name.

#include <arrow/array.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

using SymbolEnvs = std::unordered_map<SymbolId, SymbolEnv>;

// Per symbol in list order, its Float64 column `column`; the errors name `signal`.
kx_common::Result<std::vector<std::shared_ptr<arrow::DoubleArray>>> try_collect_results(
    const std::vector<SymbolId>& symbols, const SymbolEnvs& envs, const std::string& column,
    const std::string& signal);

// Refuses a cross-sectional signal whose expression is more than one cross-sectional mean or
// rank: only that node is computed across symbols, so anything around it would be dropped.
kx_common::Status check_cross_sectional_shape(const std::string& signal,
                                              const kx_expr::CompiledExpr& compiled);

// Symbol text to id: `symbol_names` when it has entries, else every universe id's decimal text.
std::unordered_map<std::string, SymbolId> symbol_text_map(
    const std::map<std::string, uint32_t>& symbol_names, const std::vector<SymbolId>& symbols);

kx_common::Status apply_cross_sectional_signals(const std::vector<std::string>& signals,
                                                const kx_strategy::CompiledStrategy& strategy,
                                                const std::vector<SymbolId>& symbols,
                                                SymbolEnvs& envs);

kx_common::Status apply_symbol_ref_signals(const std::vector<std::string>& signals,
                                           const kx_strategy::CompiledStrategy& strategy,
                                           const std::map<std::string, uint32_t>& symbol_names,
                                           const std::vector<SymbolId>& symbols,
                                           SymbolEnvs& envs);

kx_common::Status apply_composite_signals(const std::vector<std::string>& signals,
                                          const kx_strategy::CompiledStrategy& strategy,
                                          const kx_expr::SignalEvaluator& evaluator,
                                          const std::map<std::string, uint32_t>& symbol_names,
                                          const std::vector<SymbolId>& symbols, SymbolEnvs& envs);

}  // namespace kx_core
