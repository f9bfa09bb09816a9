#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_data/bar_range_cache.h"
#include "kx_data/metadata.h"
#include "kx_data/partition.h"
#include "kx_data/store.h"

namespace kx_data {

// The store over a data directory of daily Parquet partitions (root/dataset/N/YYYY/MM/DD.parquet,
// with read-only monthly files), feature sets (root/features/NAME/...) and monthly exogenous
// series (root/exo/NAME/YEAR/MONTH.parquet), with dataset versions in the metadata database.
// Loaded bar ranges are cached; a write drops the written symbol's entries.
class ParquetDataStore final : public StoreBackend {
 public:
  // Creates data_root when missing. `metadata_db` is used as given (relative to the working
  // directory, not to the root); `dataset` names the bars sub-directory and the dataset whose
  // versions load_bars checks.
  static kx_common::Result<std::shared_ptr<ParquetDataStore>> open(
      const std::filesystem::path& data_root, const std::string& metadata_db,
      const std::string& dataset);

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

  const std::filesystem::path& root() const { return root_; }
  const std::string& dataset() const { return dataset_; }
  size_t cached_entries() const { return bar_cache_.size(); }

 private:
  ParquetDataStore(std::filesystem::path root, std::string dataset, MetadataDb metadata);

  kx_common::Result<BatchPtr> read_bars(SymbolId symbol_id, int64_t start, int64_t end) const;
  // Writes one day's partition (merging with the stored day under overwrite) atomically.
  kx_common::Status write_partition(const std::filesystem::path& path, const BatchPtr& rows,
                                    bool overwrite_existing) const;

  std::filesystem::path root_;
  std::string dataset_;
  std::shared_ptr<const PartitionLayout> layout_;
  MetadataDb metadata_;
  BarRangeCache bar_cache_{"bar cache lock poisoned"};
};

// The batches of one bar partition: a monthly Arrow IPC file or a Parquet file. The first and
// last of `count` partitions (all when count < 3) are cut to [start, end); interior ones lie
// inside the range and are taken whole. Io when the file cannot be opened, Arrow or Parquet
// when it cannot be read as its format.
kx_common::Result<std::vector<BatchPtr>> read_bar_partition(const std::filesystem::path& path,
                                                            size_t index, size_t count,
                                                            int64_t start, int64_t end);

}  // namespace kx_data
