// Phases 1 and 2 of a run: every universe symbol's bars loaded in parallel and laid on one
// master grid, with the execution bars of a separate execution source.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_core/alignment/align.h"
#include "kx_core/orchestrator/load_tasks.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phase_clock.h"

namespace kx_core::orchestrator {

namespace {

using kx_common::DataError;
using kx_common::Result;

// Runs before any loading. Batches are keyed by symbol, so a repeated symbol would be loaded twice
// for one entry yet appear twice in the symbol list: a universe of 7, 3, 7 is refused at its
// second 7.
kx_common::Status check_universe(const std::vector<uint32_t>& universe) {
  if (universe.empty()) return DataError::strategy("backtest universe is empty");
  std::unordered_set<SymbolId> seen;
  for (const SymbolId symbol : universe) {
    if (!seen.insert(symbol).second) {
      return DataError::strategy("duplicate symbol in universe: " +
                                 kx_data::symbol_id_debug(symbol));
    }
  }
  return kx_common::ok_status();
}

// Runs one task per universe symbol on the caller's pool; the first failure in universe order
// is reported, whatever the order in which the tasks finished.
template <typename Task>
Result<SymbolBatches> for_every_symbol(const std::vector<uint32_t>& universe, Task task) {
  // Results come back in universe order after the tasks have finished, so the loop below finds the
  // first failure by position and not by time. The batches are then moved into a map, which drops
  // that order.
  auto results = kx_common::parallel_map(universe.size(),
                                         [&](size_t i) { return task(universe[i]); });
  SymbolBatches batches;
  batches.reserve(results.size());
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
    batches.insert(std::move(result).value());
  }
  return batches;
}

// Bars come from one of two places. With a signal source, each symbol is resolved to that
// provider's ticker and loaded by interval label; otherwise the store's own bars are loaded at
// `load_interval`, and the label is not used.
Result<SymbolBatches> load_signal_bars(const BacktestConfig& config,
                                       const kx_data::StoreBackend& store, int64_t load_interval,
                                       const std::string& label) {
  if (config.signal_source) {
    const std::string& source = *config.signal_source;
    return for_every_symbol(config.universe, [&](SymbolId symbol) {
      return resolve_source_symbol_task(symbol, store, source, label, config);
    });
  }
  const std::vector<SymbolId> universe(config.universe.begin(), config.universe.end());
  // The preload covers the whole universe once, with the same range and interval that each task
  // then asks for; keep the two in step. If it fails, no symbol task starts.
  KX_TRY(store.preload_at(universe, config.time_range, load_interval));
  return for_every_symbol(config.universe, [&](SymbolId symbol) {
    return load_symbol_bars_task(symbol, store, config, load_interval);
  });
}

// Execution bars come in timestamp order from their task: the as-of pass that lays them on the
// grid assumes it.
Result<SymbolBatches> load_exec_bars(const BacktestConfig& config,
                                     const kx_data::StoreBackend& store,
                                     const std::string& label) {
  // The optional is read without a check, so callers must make sure that an execution source is
  // set; load_and_align does so through `separate_exec`.
  const std::string& source = *config.execution_source;
  return for_every_symbol(config.universe, [&](SymbolId symbol) {
    return resolve_exec_symbol_task(symbol, store, source, label, config);
  });
}

}  // namespace

Result<AlignedData> load_and_align(const BacktestConfig& config,
                                   const kx_data::StoreBackend& store) {
  KX_TRY(check_universe(config.universe));
  PhaseClock clock;
  const int64_t load_interval = load_interval_ns(config);
  const std::string label = interval_label(config.bar_interval);
  // Both sources must be named and differ. With signal source "a" and execution source "b" this is
  // true; with "a" for both, or with either one unset, it is false and `exec_bars` stays empty.
  const bool separate_exec = config.signal_source && config.execution_source &&
                             *config.signal_source != *config.execution_source;

  AlignedData data;
  KX_ASSIGN_OR_RETURN(SymbolBatches loaded, load_signal_bars(config, store, load_interval, label));
  data.data_load_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 1/6: signal bars loaded",
          {"elapsed_ms", data.data_load_us / 1000}, {"symbols", config.universe.size()});

  // Restarting keeps signal loading out of the alignment time. Execution bars are loaded after
  // this point, so their loading counts towards `align_us` and not `data_load_us`.
  clock.restart();
  KX_ASSIGN_OR_RETURN(data.aligned, alignment::align_symbols(std::move(loaded)));
  if (separate_exec) {
    KX_ASSIGN_OR_RETURN(SymbolBatches exec, load_exec_bars(config, store, label));
    data.exec_bars = std::move(exec);
  }
  data.align_us = clock.elapsed_us();
  KX_INFO(kOrchestratorTarget, "phase 2/6: timestamps aligned",
          {"elapsed_ms", data.align_us / 1000}, {"rows", data.aligned.timestamps.size()},
          {"has_exec_bars", data.exec_bars.has_value()});

  // The per-symbol loads already refuse a symbol without rows; this check covers the master grid
  // that alignment produced from them.
  if (data.aligned.timestamps.empty()) {
    return DataError::data("backtest received empty bar dataset");
  }
  data.symbols.assign(config.universe.begin(), config.universe.end());
  // Sorting makes the symbol order independent of how the configuration lists them: a universe of
  // 9, 2, 5 gives 2, 5, 9.
  std::sort(data.symbols.begin(), data.symbols.end());
  // A version set in the configuration is taken as it stands and the store is not asked. Otherwise
  // the active version of "bars_1m" is recorded, whatever the bar interval or signal source, and a
  // failure to read it fails the whole load.
  if (config.data_version) {
    data.data_version = *config.data_version;
  } else {
    KX_ASSIGN_OR_RETURN(kx_data::DatasetVersion version, store.active_version("bars_1m"));
    data.data_version = std::move(version.id);
  }
  return data;
}

}  // namespace kx_core::orchestrator
