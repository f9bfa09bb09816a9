#pragma once

// The per-symbol tasks of loading (phase 1 and the execution bars of phase 2), and the lookup of
// one symbol's closes. Each task only reads its context and owns the batch it returns.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_data/store.h"

namespace kx_core::orchestrator {

using SymbolBatch = std::pair<SymbolId, BatchPtr>;

// The symbol's bars over the configured time range at `load_interval_ns`; no rows is an error.
// Every task's bars come out in ascending timestamp order, one row per timestamp (the later row
// of the store's answer winning) and inside the configured time range.
kx_common::Result<SymbolBatch> load_symbol_bars_task(SymbolId symbol,
                                                     const kx_data::StoreBackend& store,
                                                     const BacktestConfig& config,
                                                     int64_t load_interval_ns);

// The symbol's bars from the provider files of the signal source, under the symbol's ticker
// there.
kx_common::Result<SymbolBatch> resolve_source_symbol_task(SymbolId symbol,
                                                          const kx_data::StoreBackend& store,
                                                          std::string_view source,
                                                          std::string_view interval_label,
                                                          const BacktestConfig& config);

// The same from the execution source.
kx_common::Result<SymbolBatch> resolve_exec_symbol_task(SymbolId symbol,
                                                        const kx_data::StoreBackend& store,
                                                        std::string_view source,
                                                        std::string_view interval_label,
                                                        const BacktestConfig& config);

// The symbol's "close" column with its validity; nullptr when the symbol has no batch or no
// Float64 "close".
std::shared_ptr<arrow::DoubleArray> column_values_by_symbol(const SymbolBatches& bars,
                                                            SymbolId symbol);

}  // namespace kx_core::orchestrator
