/*
 * Runs whole CSV imports in a temporary directory and checks what they leave behind: rows in the
 * metadata database, read by SQL, and the provider file, read back through Arrow. The fixture
 * writes the file and fills a request, and a test then changes the fields it is about. Successful
 * imports cover both timestamp layouts, a second interval and a large file; refused ones must
 * leave neither a data root nor a database.
 */
#include "kx_etl/csv_store_import.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <fstream>

#include "kx_data/arrow_ipc_io.h"
#include "kx_etl/tests/support/temp_dir.h"

namespace kx_etl {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class CsvStoreImportTest : public testing::TempDirTest {
 protected:
  // Reuses one path, so a later call in the same test replaces the earlier content. The dataset
  // version's source text contains this path, so the first test builds its expected value from it.
  CsvImportRequest request(const std::string& content) {
    const fs::path path = dir_ / "EURUSD_1m.csv";
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // import opens the file.
    std::ofstream(path) << content;
    CsvImportRequest request;
    request.csv_path = path.string();
    request.symbol = "EURUSD";
    request.symbol_id = 1;
    request.data_root = data_root();
    request.metadata_db = metadata_db();
    return request;
  }
};

TEST_F(CsvStoreImportTest, ImportsBarsInFileOrderWithTheProviderFileAndRegistration) {
  // The first row is not the earliest bar: the registration starts at the first row anyway.
  auto req = request(
      "timestamp,open,high,low,close,volume\n"
      "1735689660000,1,4,1,2,10\n"
      "1735689600000,2,3,1,2.5,20\n");
  auto paths = import_csv_to_store(req);
  ASSERT_TRUE(paths.ok()) << paths.error().display();
  EXPECT_EQ(paths->data_root, data_root());
  EXPECT_EQ(paths->metadata_db, metadata_db());
  EXPECT_EQ(paths->ingest_root, (fs::path(data_root()) / "mega").string());

  // 1735689660000 ms is 00:01:00, the first line's time, though the second line is a minute
  // earlier. EURUSD has no separator, so the currencies come from its USD suffix.
  EXPECT_EQ(query("SELECT exchange, active_from, base_currency, quote_currency FROM symbols"),
            (Rows{{"CSV", "2025-01-01T00:01:00.000000000Z", "EUR", "USD"}}));
  // The symbol row above keeps CSV in capitals; the mapping and the directory read below use the
  // lower-cased form.
  EXPECT_EQ(query("SELECT provider FROM symbol_mappings"), (Rows{{"csv"}}));
  EXPECT_EQ(query("SELECT d.name, v.source_hash FROM dataset_versions v JOIN datasets d ON "
                  "d.id = v.dataset_id"),
            (Rows{{"bars_1m", "csv:EURUSD:" + req.csv_path}}));

  auto file = kx_data::read_ipc_batches(fs::path(paths->ingest_root) / "csv" / "1m" / "EURUSD.arrow",
                                        kx_data::kBarFileTexts);
  ASSERT_TRUE(file.ok()) << file.error().display();
  ASSERT_EQ(file->size(), 1u);
  const auto& bars = file->front();
  ASSERT_EQ(bars->num_rows(), 2);
  auto stamps = std::static_pointer_cast<arrow::TimestampArray>(bars->GetColumnByName("timestamp"));
  auto vwap = std::static_pointer_cast<arrow::DoubleArray>(bars->GetColumnByName("vwap"));
  // The provider file is kept in time order.
  EXPECT_EQ(stamps->Value(0), 1'735'689'600'000'000'000);
  // The file's first line ends up second, so the vwap checked at index 1 belongs to the bar
  // stamped 1735689660000.
  EXPECT_EQ(stamps->Value(1), 1'735'689'660'000'000'000);
  EXPECT_DOUBLE_EQ(vwap->Value(1), 2.0);
  // A count of 2 covers both rows: the column exists although the CSV has no such values.
  EXPECT_EQ(bars->GetColumnByName("bid")->null_count(), 2);
  EXPECT_EQ(bars->GetColumnByName("buy_volume")->null_count(), 2);
  EXPECT_EQ(std::static_pointer_cast<arrow::UInt32Array>(bars->GetColumnByName("symbol_id"))->Value(0),
            1u);
}

TEST_F(CsvStoreImportTest, OtherIntervalsOnlyNameTheProviderDirectory) {
  // The other layout: no header, with date and time in separate fields before the prices and
  // volume.
  auto req = request("2024.01.05,13:45,1.1,1.2,1.0,1.15,250\n");
  req.interval = "5m";
  req.exchange = "Dukascopy";
  auto paths = import_csv_to_store(req);
  ASSERT_TRUE(paths.ok()) << paths.error().display();
  EXPECT_TRUE(fs::exists(fs::path(paths->ingest_root) / "dukascopy" / "5m" / "EURUSD.arrow"));
  // Five-minute bars must not reach the one-minute directory, so it is never created.
  EXPECT_FALSE(fs::exists(fs::path(paths->ingest_root) / "bars_1m"));
}

TEST_F(CsvStoreImportTest, RefusalsLeaveNothingOnDisk) {
  // The message holds only the beginning of the expected error, so a case can leave out details
  // that follow it.
  struct Case {
    std::string name;
    std::string content;
    std::string symbol;
    std::string asset_class;
    std::string interval;
    std::string message;
  };
  // February 2024 ends on the 29th, so the 30th is refused although the year is a leap year.
  // 9300000000000000 ms would be 9.3e21 ns, beyond the 9.22e18 that a signed 64-bit count can
  // hold. EUR/USD would add a directory level to the file name.
  const std::vector<Case> cases = {
      {"bad header", "Date,Time,Open\n2024.01.05,13:45,1\n", "EURUSD", "forex", "1m",
       "data error: parsing CSV "},
      {"bad date", "2024.02.30,13:45,1,1,1,1,1\n", "EURUSD", "forex", "1m",
       "data error: line 1: invalid day '30'"},
      {"hour past the day", "2024.01.31,25:00,1,1,1,1,1\n", "EURUSD", "forex", "1m",
       "data error: line 1: invalid hour '25'"},
      {"non-numeric", "2024.01.31,12:00,1,x,1,1,1\n", "EURUSD", "forex", "1m",
       "data error: line 1: invalid high 'x': invalid float literal"},
      {"empty file", "", "EURUSD", "forex", "1m", "data error: CSV file is empty"},
      {"out of the nanosecond range", "timestamp,o,h,l,c,v\n9300000000000000,1,1,1,1,1\n",
       "EURUSD", "forex", "1m", "data error: CSV timestamp 9300000000000000 ms is outside"},
      {"ticker with a separator", "2024.01.31,12:00,1,1,1,1,1\n", "EUR/USD", "forex", "1m",
       "data error: invalid ticker \"EUR/USD\""},
      {"asset class", "2024.01.31,12:00,1,1,1,1,1\n", "EURUSD", "Forex", "1m",
       "data error: unknown asset class 'Forex'"},
      {"interval", "2024.01.31,12:00,1,1,1,1,1\n", "EURUSD", "forex", "1M",
       "data error: unsupported interval '1M'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = request(c.content);
    req.symbol = c.symbol;
    req.asset_class = c.asset_class;
    req.interval = c.interval;
    auto paths = import_csv_to_store(req);
    ASSERT_FALSE(paths.ok());
    EXPECT_EQ(paths.error().display().substr(0, c.message.size()), c.message)
        << paths.error().display();
    // Checked after each case because the cases share one temporary directory: a leftover is then
    // blamed on the case that made it.
    EXPECT_FALSE(fs::exists(data_root()));
    EXPECT_FALSE(fs::exists(metadata_db()));
  }
}

TEST_F(CsvStoreImportTest, AMillionRowFileIsOneBatchInTheStore) {
  std::string content = "timestamp,open,high,low,close,volume\n";
  // Each row takes 33 bytes, 13 of them the timestamp, so about 33 million are needed and the
  // string does not regrow while it is filled.
  content.reserve(40'000'000);
  const int64_t start = 1'704'067'200'000;
  for (int64_t row = 0; row < 1'000'000; ++row) {
    // Rows are one minute apart and no timestamp repeats, so de-duplication cannot lower the count
    // expected below.
    content += std::to_string(start + row * 60'000);
    content += ",1.5,2.5,1.25,2,100\n";
  }
  auto paths = import_csv_to_store(request(content));
  ASSERT_TRUE(paths.ok()) << paths.error().display();
  // The query has no filter, so an import split into several versions would return more rows and
  // fail, even if their counts added up to a million.
  EXPECT_EQ(query("SELECT row_count FROM dataset_versions"), (Rows{{"1000000"}}));
}

}  // namespace
}  // namespace kx_etl
