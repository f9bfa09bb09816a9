#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_data/bar_range_cache.h"
#include "kx_data/metadata.h"
#include "kx_data/store.h"

namespace parquet {
class FileMetaData;
}

namespace kx_data {

// The read-only store over one large Parquet file holding many symbols' bars, sorted by
// symbol_id then timestamp. The file is mapped once and its footer parsed once; loads read only
// the row groups whose statistics may hold the symbol and range, and every result is cached.
class MegaDataStore final : public StoreBackend {
 public:
  static kx_common::Result<std::shared_ptr<MegaDataStore>> open(const std::string& path,
                                                                 const std::string& metadata_db);

  kx_common::Result<BatchPtr> load_bars(SymbolId symbol_id, const kx_common::TimeRange& range,
                                        std::optional<std::string_view> version) const override;
  kx_common::Result<BatchPtr> load_features(std::string_view feature_set, SymbolId symbol_id,
                                            const kx_common::TimeRange& range,
                                            const std::vector<std::string>& columns) const override;
  kx_common::Result<BatchPtr> load_exo(std::string_view series,
                                       const kx_common::TimeRange& range) const override;
  kx_common::Result<std::vector<DatasetVersion>> list_versions(
      std::string_view dataset) const override;
  kx_common::Result<DatasetVersion> active_version(std::string_view dataset) const override;
  kx_common::Result<DatasetVersion> write_bars(SymbolId symbol_id, BatchPtr batch,
                                               WriteOptions options) const override;
  kx_common::Status preload(const std::vector<SymbolId>& symbols,
                            const kx_common::TimeRange& range) const override;
  kx_common::Result<BatchPtr> load_bars_at(SymbolId symbol_id, const kx_common::TimeRange& range,
                                           int64_t interval_nanos) const override;
  kx_common::Status preload_at(const std::vector<SymbolId>& symbols,
                               const kx_common::TimeRange& range,
                               int64_t interval_nanos) const override;

  // Indices of the row groups that may hold one of `symbols` within [start, end), ascending.
  std::vector<int> select_row_groups(std::vector<SymbolId> symbols, int64_t start,
                                     int64_t end) const;
  int num_row_groups() const;
  size_t cached_entries() const { return bar_cache_.size(); }

 private:
  MegaDataStore(std::string path, std::shared_ptr<arrow::Buffer> mapped_file,
                std::shared_ptr<parquet::FileMetaData> file_metadata, MetadataDb db);

  // Pairs of (symbol, rows of it inside the range) of one row group, for a preload.
  kx_common::Result<std::vector<std::pair<SymbolId, BatchPtr>>> read_row_group_for_symbols(
      int row_group, const std::vector<SymbolId>& sorted_symbols, int64_t start,
      int64_t end) const;
  kx_common::Result<BatchPtr> read_symbol(SymbolId symbol_id, int64_t start, int64_t end) const;

  std::optional<int> symbol_id_column_index_;
  std::optional<int> timestamp_column_index_;
  std::string path_;
  std::shared_ptr<arrow::Buffer> mapped_file_;
  std::shared_ptr<parquet::FileMetaData> file_metadata_;
  MetadataDb db_;
  BarRangeCache bar_cache_{"mega cache lock poisoned"};
};

// The rows of `symbol_id` with start <= timestamp < end, in the batch's order and schema.
kx_common::Result<BatchPtr> filter_symbol_range(const arrow::RecordBatch& batch,
                                                SymbolId symbol_id, int64_t start, int64_t end);

}  // namespace kx_data
