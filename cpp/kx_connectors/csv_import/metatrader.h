#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "kx_common/result.h"

namespace arrow {
class RecordBatch;
}

namespace kx_connectors::csv_import {

// The rows of an MT4 (',' and `mt5` false) or MT5 (tab and `mt5` true) history export as one
// batch of the CSV schema, or no batch when the text holds no data line. Blank lines and lines
// starting with '<' are skipped wherever they stand; line numbers in messages count them.
// Dates and times outside the calendar (month 13, 31 February, hour 24, minute 60) are refused
// rather than rolled into the next unit, where they would overwrite a real bar.
kx_common::Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> parse_metatrader(
    std::string_view text, char delimiter, bool mt5);

// The field, trimmed, as a double; Data "line {line_index + 1}: invalid {name} '{field}':
// {reason}" when it is not a number.
kx_common::Result<double> parse_float_field(std::string_view field, std::string_view name,
                                            size_t line_index);

}  // namespace kx_connectors::csv_import
