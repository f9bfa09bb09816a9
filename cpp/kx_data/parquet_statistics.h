#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kx_data/symbol_id.h"

namespace parquet {
class RowGroupMetaData;
class SchemaDescriptor;
}  // namespace parquet

namespace kx_data {

// Position of the first leaf column whose own name (last path component) is `name`.
std::optional<int> leaf_column_index(const parquet::SchemaDescriptor& schema,
                                     std::string_view name);

// Row-group pruning. Each test answers false only when the column chunk's minimum and maximum
// (of the expected physical kind) rule the row group out; missing or unusable statistics keep
// it, so statistics change the speed of a read, never its rows.

// Int64 timestamps: may the row group hold a value in [start, end)?
bool row_group_may_hold_times(const parquet::RowGroupMetaData& row_group, int leaf,
                              int64_t start, int64_t end);

// Int32 symbol ids, compared as the unsigned 32-bit values they are: may the row group hold
// one of `sorted_symbols` (ascending)?
bool row_group_may_hold_symbols(const parquet::RowGroupMetaData& row_group, int leaf,
                                const std::vector<SymbolId>& sorted_symbols);

}  // namespace kx_data
