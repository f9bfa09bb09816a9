#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

// signal_timestamp, execution_timestamp, symbol_id, side, quantity, intended_price, fill_price,
// fees, slippage, is_gap_bar, exit_reason; every field non-nullable.
std::shared_ptr<arrow::Schema> trades_schema();

// One row per fill. The vectors become the columns without their values being copied (the gap
// flags are packed into bits); vectors of different lengths are an Arrow error.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_trades_batch(
    FillColumn<int64_t> signal_timestamp, FillColumn<int64_t> execution_timestamp,
    FillColumn<uint32_t> symbol_id, FillColumn<uint8_t> side, FillColumn<double> quantity,
    FillColumn<double> intended_price, FillColumn<double> fill_price, FillColumn<double> fees,
    FillColumn<double> slippage, FillColumn<uint8_t> is_gap_bar,
    FillColumn<uint8_t> exit_reason);

}  // namespace kx_core
