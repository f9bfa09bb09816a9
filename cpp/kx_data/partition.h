#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "kx_common/result.h"
#include "kx_data/symbol_id.h"

namespace kx_data {

// A UTC calendar date-time of the proleptic Gregorian calendar, without leap seconds.
struct UtcDateTime {
  int32_t year = 1970;
  uint32_t month = 1;          // 1-12
  uint32_t day = 1;            // 1-31
  uint32_t second_of_day = 0;  // 0-86399
  uint32_t nanosecond = 0;     // 0-999999999

  bool operator==(const UtcDateTime&) const = default;
};

// Fails with Data "invalid timestamp nanos: <t>" for a date the type cannot hold (never for an
// int64 timestamp, which always lies between 1677 and 2262).
kx_common::Result<UtcDateTime> timestamp_to_datetime(int64_t timestamp);
// Fails with Data "timestamp overflow" outside the int64 nanosecond range, and with Data
// "invalid date-time: ..." for fields that name no instant (month 13, February 30, ...).
kx_common::Result<int64_t> datetime_to_timestamp(const UtcDateTime& value);

// The tree of bar files below a root: root/sub/symbol_id/YYYY/MM/DD.parquet daily partitions
// (the only form written), and read-only monthly files root/sub/symbol_id/YYYY/MM.arrow and
// MM.parquet that stand for the whole month.
class PartitionLayout {
 public:
  virtual ~PartitionLayout() = default;

  // The daily partition holding `timestamp`. Pure computation.
  virtual std::filesystem::path partition_path(std::string_view sub, SymbolId symbol_id,
                                               int64_t timestamp) const = 0;

  // The existing files that can hold rows with start <= t < end, in chronological order: per
  // month the monthly Arrow file, else the monthly Parquet file, else the existing daily files
  // of the days in the range. Only file status is queried; no directory is listed.
  virtual kx_common::Result<std::vector<std::filesystem::path>> partitions_in_range(
      std::string_view sub, SymbolId symbol_id, int64_t start, int64_t end) const = 0;
};

class DailyPartitionLayout final : public PartitionLayout {
 public:
  explicit DailyPartitionLayout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path partition_path(std::string_view sub, SymbolId symbol_id,
                                       int64_t timestamp) const override;
  kx_common::Result<std::vector<std::filesystem::path>> partitions_in_range(
      std::string_view sub, SymbolId symbol_id, int64_t start, int64_t end) const override;

 private:
  // root/sub/symbol_id; `sub` is appended as text, so even an absolute `sub` stays below root.
  std::filesystem::path symbol_directory(std::string_view sub, SymbolId symbol_id) const;

  std::filesystem::path root_;
};

}  // namespace kx_data
