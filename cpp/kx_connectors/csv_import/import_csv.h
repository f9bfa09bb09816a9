#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "kx_common/result.h"
#include "kx_connectors/csv_import/csv_schema.h"

namespace arrow {
class RecordBatch;
}

namespace kx_connectors::csv_import {

// The dialect the first data line shows: a leading ASCII letter (a header row) is Standard,
// otherwise a tab anywhere is MetaTrader5, otherwise MetaTrader4. Blank lines and lines starting
// with '<' do not count; none left: Data "CSV file is empty".
kx_common::Result<CsvFormat> detect_format(std::string_view text);

// Reads the bar file at `path` into batches of the CSV schema, in file order: 1,024 rows per
// batch for Standard, one batch for MetaTrader. Standard columns are taken by position after
// the header row, and an empty cell is refused like any value that does not parse.
kx_common::Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> import_csv(
    std::string_view path);

}  // namespace kx_connectors::csv_import
