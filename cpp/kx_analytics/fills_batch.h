#pragma once

#include <vector>

namespace arrow {
class RecordBatch;
}

namespace kx_analytics {

// The pnl of every round trip built from a trades table's rows (no extremes), in closing order.
// The columns "symbol_id" (UInt32), "execution_timestamp" (nanosecond Timestamp), "side" (UInt8),
// "quantity", "fill_price" and "fees" (Float64) are found by name; a table lacking one of them,
// or holding it with another type, yields no pnls. Null slots read as the values stored there.
std::vector<double> trade_pnls_from_fills_batch(const arrow::RecordBatch& fills);

}  // namespace kx_analytics
