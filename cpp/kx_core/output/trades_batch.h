#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kx_common/result.h"

namespace kx_core {

// signal_timestamp, execution_timestamp, symbol_id, side, quantity, intended_price, fill_price,
// fees, slippage, is_gap_bar, exit_reason; every field non-nullable.
std::shared_ptr<arrow::Schema> trades_schema();

// One row per fill. The vectors become the columns without their values being copied (the gap
// flags are packed into bits); vectors of different lengths are an Arrow error.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_trades_batch(
    std::vector<int64_t> signal_timestamp, std::vector<int64_t> execution_timestamp,
    std::vector<uint32_t> symbol_id, std::vector<uint8_t> side, std::vector<double> quantity,
    std::vector<double> intended_price, std::vector<double> fill_price, std::vector<double> fees,
    std::vector<double> slippage, std::vector<uint8_t> is_gap_bar,
    std::vector<uint8_t> exit_reason);

}  // namespace kx_core
