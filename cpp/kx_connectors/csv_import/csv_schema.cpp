/*
 * Supplies the display names of the CSV dialects and the one bar schema their batches share.
 */
#include "kx_connectors/csv_import/csv_schema.h"

#include <arrow/api.h>

namespace kx_connectors::csv_import {

std::string_view format_name(CsvFormat format) {
  switch (format) {
    case CsvFormat::Standard:
      return "Standard";
    case CsvFormat::MetaTrader4:
      return "MetaTrader4";
    case CsvFormat::MetaTrader5:
      return "MetaTrader5";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "Standard";
}

// Field order matters: read_standard assigns file columns to these names by position.
std::shared_ptr<arrow::Schema> csv_schema() {
  return arrow::schema({arrow::field("timestamp", arrow::int64(), false),
                        arrow::field("open", arrow::float64(), false),
                        arrow::field("high", arrow::float64(), false),
                        arrow::field("low", arrow::float64(), false),
                        arrow::field("close", arrow::float64(), false),
                        arrow::field("volume", arrow::float64(), false)});
}

}  // namespace kx_connectors::csv_import
