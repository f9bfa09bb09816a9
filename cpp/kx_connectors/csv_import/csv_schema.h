#pragma once

#include <memory>
#include <string_view>

namespace arrow {
class Schema;
}

namespace kx_connectors::csv_import {

// The three file layouts a bar file may come in.
enum class CsvFormat { Standard, MetaTrader4, MetaTrader5 };

// "Standard", "MetaTrader4", "MetaTrader5".
std::string_view format_name(CsvFormat format);

// timestamp (Int64, milliseconds since the epoch, UTC), open, high, low, close, volume
// (Float64); none nullable. A new schema on every call.
std::shared_ptr<arrow::Schema> csv_schema();

}  // namespace kx_connectors::csv_import
