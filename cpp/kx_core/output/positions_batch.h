#pragma once

#include <arrow/buffer.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kx_common/result.h"
#include "kx_data/symbol_id.h"

namespace kx_core {

// timestamp, symbol_id, position, close, capital, equity; every field non-nullable.
std::shared_ptr<arrow::Schema> positions_schema();

// One row per output row and symbol, output row first, symbols in list order. `positions` and
// `marks` hold one series per symbol; every series, `cash` and `equity` have one value per
// output timestamp. Mismatched lengths are an Arrow error.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_positions_batch(
    std::span<const int64_t> timestamps, std::span<const kx_data::SymbolId> symbols,
    std::span<const std::span<const double>> positions,
    std::span<const std::span<const double>> marks, std::span<const double> cash,
    std::span<const double> equity);

// The same table for a single symbol, whose rows are then the series' own rows: the four
// buffers of one double per row become its value columns as they are, without a copy.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_single_symbol_positions_batch(
    std::span<const int64_t> timestamps, kx_data::SymbolId symbol,
    std::shared_ptr<arrow::Buffer> positions, std::shared_ptr<arrow::Buffer> marks,
    std::shared_ptr<arrow::Buffer> cash, std::shared_ptr<arrow::Buffer> equity);

}  // namespace kx_core
