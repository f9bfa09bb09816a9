#pragma once

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_data/store.h"
#include "kx_data/symbol_id.h"

namespace kx_core {

using kx_data::BatchPtr;
using kx_data::SymbolId;

// One record batch per symbol.
using SymbolBatches = std::unordered_map<SymbolId, BatchPtr>;

// The bars of a run laid on one master grid: row i of every batch belongs to timestamps[i].
struct AlignedBars {
  // Ascending UTC nanoseconds.
  std::vector<int64_t> timestamps;
  SymbolBatches bars;
  // Per symbol, which grid rows carry the symbol's own bar (true) and which repeat an earlier
  // bar or precede its first one (false). A symbol without an entry has its own bar on every
  // row (the fast path: all symbols share one grid). Volume sums and funding read only own rows.
  std::unordered_map<SymbolId, std::shared_ptr<arrow::BooleanArray>> own_rows;
};

// What loading and alignment (phases 1 and 2) hand to the rest of a run. Read-only once built:
// parallel runs of a batch or sweep share one.
struct AlignedData {
  AlignedBars aligned;
  // The universe in ascending order: the symbol order of every later phase.
  std::vector<SymbolId> symbols;
  std::string data_version;
  // Execution bars as the store returned them; present only with a separate execution source.
  std::optional<SymbolBatches> exec_bars;
  uint64_t data_load_us = 0;
  uint64_t align_us = 0;
};

// Exogenous series laid on the master grid: "exo.{series}.{column}" to a Float64 column.
using ExoColumns = std::unordered_map<std::string, std::shared_ptr<arrow::Array>>;
// Per symbol, the provider bars of its exogenous source as the store returned them (rows put in
// ascending timestamp order).
using ExoSourceBatches = std::unordered_map<SymbolId, BatchPtr>;

// Whether grid row `row` holds the symbol's own bar (true when the symbol has no own-rows entry).
bool is_own_row(const AlignedBars& aligned, SymbolId symbol, size_t row);

}  // namespace kx_core
