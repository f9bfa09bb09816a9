#pragma once

#include <memory>

namespace arrow {
class Schema;
}

namespace kx_connectors {

// The schemas of downloaded data. Each call builds a new schema; callers compare content, never
// identity. Timestamps are nanoseconds in the time zone "UTC".

// The store's 16-column bar schema, field for field.
std::shared_ptr<arrow::Schema> bar_schema();
// timestamp, received_at, provider, symbol_raw, symbol_id, price, quantity, side, trade_id,
// conditions (the only nullable field).
std::shared_ptr<arrow::Schema> trade_schema();
// timestamp, symbol, funding_rate, mark_price (the only nullable field).
std::shared_ptr<arrow::Schema> funding_schema();

}  // namespace kx_connectors
