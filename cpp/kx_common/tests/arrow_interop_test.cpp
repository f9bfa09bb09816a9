/*
 * Writes one expected batch to an Arrow IPC file and to a zstd Parquet file, reads each back and
 * compares schema and values with the original. Both files live in one temporary directory.
 */
#include <gtest/gtest.h>

#include <arrow/api.h>

#include <filesystem>

#include "interop_files.h"

namespace kx_common {
namespace {

TEST(ArrowInterop, IpcAndZstdParquetRoundTrip) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("kx_interop_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto batch = interop::expected_batch();
  // NaN is unequal to itself by default, so without this option a NaN in the batch would fail the
  // comparison.
  const auto equal_nans = arrow::EqualOptions::Defaults().nans_equal(true);

  const std::string ipc = (dir / "a.arrow").string();
  ASSERT_TRUE(interop::write_ipc_file(ipc, batch).ok());
  auto from_ipc = interop::read_ipc_file(ipc);
  ASSERT_TRUE(from_ipc.ok()) << from_ipc.error().display();
  EXPECT_TRUE(from_ipc.value()->schema()->Equals(*batch->schema()));
  // The false argument leaves schema metadata out of the comparison.
  EXPECT_TRUE(from_ipc.value()->Equals(*batch, false, equal_nans));

  const std::string parquet = (dir / "a.parquet").string();
  ASSERT_TRUE(interop::write_parquet_zstd(parquet, batch).ok());
  auto codec = interop::parquet_codec(parquet);
  ASSERT_TRUE(codec.ok());
  EXPECT_EQ(codec.value(), "zstd");
  auto from_parquet = interop::read_parquet_file(parquet);
  ASSERT_TRUE(from_parquet.ok()) << from_parquet.error().display();
  EXPECT_TRUE(from_parquet.value()->schema()->Equals(*batch->schema(), false))
      << from_parquet.value()->schema()->ToString();
  EXPECT_TRUE(from_parquet.value()->Equals(*batch, false, equal_nans));

  auto missing = interop::read_ipc_file((dir / "missing.arrow").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), DataError::Kind::Arrow);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx_common
