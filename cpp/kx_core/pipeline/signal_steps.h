#pragma once

// The steps of a signal phase that every run shares, whatever evaluates its per-symbol signals:
// sorting the signals into classes, the signals that read other symbols, and position sizing.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/pool.h"
#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/buckets.h"
#include "kx_core/pipeline/multi_symbol_signals.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// The signal names of each class, in dependency order.
struct SignalClasses {
  std::vector<std::string> cross_sectional;
  std::vector<std::string> symbol_ref;
  std::vector<std::string> composite;
  std::vector<std::string> per_symbol;
};

// Runs `task(symbol)` (giving a symbol and its environment) for every symbol in parallel on the
// current pool and gathers the environments; the first failure in symbol order, whatever order
// the tasks finished in.
template <typename Task>
kx_common::Result<SymbolEnvs> evaluate_symbol_envs(const std::vector<SymbolId>& symbols,
                                                   Task&& task) {
  auto results =
      kx_common::parallel_map(symbols.size(), [&](size_t i) { return task(symbols[i]); });
  SymbolEnvs envs;
  envs.reserve(symbols.size());
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
    envs.insert_or_assign(result->first, std::move(result->second));
  }
  return envs;
}

// Each signal of `order` into its class: cross-sectional, a plain reference to one symbol's
// column, a composite with references inside, or per-symbol.
kx_common::Result<SignalClasses> classify_signals(const kx_strategy::CompiledStrategy& strategy,
                                                  const std::vector<std::string>& order);

// Cross-sectional signals, then symbol references, then composites, into every environment.
kx_common::Status apply_multi_symbol_signals(const SignalClasses& classes,
                                             const kx_strategy::CompiledStrategy& strategy,
                                             const kx_expr::SignalEvaluator& evaluator,
                                             const std::map<std::string, uint32_t>& symbol_names,
                                             const std::vector<SymbolId>& symbols,
                                             SymbolEnvs& envs);

// Every symbol's position-sizing output, a Float64 array. With `buckets` (hybrid mode) each
// value per coarse bar is laid on the last grid row of its bucket, over `grid_length` rows.
kx_common::Result<SizingSeries> evaluate_position_sizing(
    const kx_strategy::CompiledStrategy& strategy, const kx_expr::SignalEvaluator& evaluator,
    const std::vector<SymbolId>& symbols, const SymbolEnvs& envs, const BucketList* buckets,
    size_t grid_length);

}  // namespace kx_core
