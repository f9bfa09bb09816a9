#include "kx_data/parquet_statistics.h"

#include <parquet/metadata.h>
#include <parquet/schema.h>
#include <parquet/statistics.h>

#include <algorithm>
#include <memory>

namespace kx_data {

namespace {

// The chunk's typed statistics with both bounds, or null. A chunk whose statistics cannot be
// decoded counts as one without statistics.
template <typename StatisticsType>
std::shared_ptr<StatisticsType> min_max(const parquet::RowGroupMetaData& row_group, int leaf,
                                        parquet::Type::type physical) {
  if (leaf < 0 || leaf >= row_group.num_columns()) return nullptr;
  try {
    const auto chunk = row_group.ColumnChunk(leaf);
    if (!chunk->is_stats_set()) return nullptr;
    std::shared_ptr<parquet::Statistics> statistics = chunk->statistics();
    if (statistics == nullptr || statistics->physical_type() != physical ||
        !statistics->HasMinMax()) {
      return nullptr;
    }
    return std::static_pointer_cast<StatisticsType>(statistics);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::optional<int> leaf_column_index(const parquet::SchemaDescriptor& schema,
                                     std::string_view name) {
  for (int i = 0; i < schema.num_columns(); ++i) {
    if (schema.Column(i)->name() == name) return i;
  }
  return std::nullopt;
}

bool row_group_may_hold_times(const parquet::RowGroupMetaData& row_group, int leaf,
                              int64_t start, int64_t end) {
  const auto statistics =
      min_max<parquet::Int64Statistics>(row_group, leaf, parquet::Type::INT64);
  if (statistics == nullptr) return true;
  return statistics->min() < end && statistics->max() >= start;
}

bool row_group_may_hold_symbols(const parquet::RowGroupMetaData& row_group, int leaf,
                                const std::vector<SymbolId>& sorted_symbols) {
  const auto statistics =
      min_max<parquet::Int32Statistics>(row_group, leaf, parquet::Type::INT32);
  if (statistics == nullptr) return true;
  // UInt32 is stored in the Int32 physical type with unsigned ordering: the bounds' bits are
  // the unsigned values. Read as signed, ids from 2^31 up would fall outside every range.
  const auto low = static_cast<SymbolId>(statistics->min());
  const auto high = static_cast<SymbolId>(statistics->max());
  const auto first = std::lower_bound(sorted_symbols.begin(), sorted_symbols.end(), low);
  return first != sorted_symbols.end() && *first <= high;
}

}  // namespace kx_data
