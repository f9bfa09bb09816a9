/*
 * Writes small CSV files into a directory of the test's own and checks what import_csv makes of
 * them. The content decides the dialect: a standard file with a header and six columns, or a
 * MetaTrader 4 or 5 export, whose date and time fields become UTC milliseconds. Results come as a
 * list of record batches with the timestamp in column 0, prices in columns 1 to 4 and volume in
 * column 5. Some tests call detect_format or parse_metatrader directly, which skips the file and,
 * for the latter, the detection.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_connectors/csv_import/import_csv.h"
#include "kx_connectors/csv_import/metatrader.h"

namespace kx_connectors::csv_import {
namespace {

namespace fs = std::filesystem;
using Batches = std::vector<std::shared_ptr<arrow::RecordBatch>>;

// 2024-01-05 13:45 UTC in milliseconds since the epoch. Most date spellings below must arrive at
// this one value.
constexpr int64_t kJan5At1345 = 1'704'462'300'000;

class CsvImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests apart when several run at once; otherwise they would
    // overwrite each other's bars.csv.
    dir_ = fs::temp_directory_path() /
           ("csv_import_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    kx_common::log::replace_sink(capture_);
  }
  void TearDown() override {
    // The sink is taken out before the fixture goes away, so later log output does not land in
    // this test's capture.
    kx_common::log::replace_sink(nullptr);
    fs::remove_all(dir_);
  }

  // Calls without a name reuse bars.csv and replace its content, so a path returned earlier then
  // refers to the new text.
  std::string write(const std::string& content, const std::string& name = "bars.csv") {
    const fs::path path = dir_ / name;
    // Binary mode keeps line endings and byte-order marks exactly as given. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before the importer
    // opens the file.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) out.push_back(record.text);
    return out;
  }

  fs::path dir_;
  // Captures from Info upwards, which is enough for the detection and row count messages checked
  // below.
  std::shared_ptr<kx_common::log::CaptureSink> capture_ =
      std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Info);
};

// Reads from the first batch alone. The cast is unchecked: column 0 must really be Int64, and the
// row must exist.
int64_t timestamp_at(const Batches& batches, int64_t row) {
  return std::static_pointer_cast<arrow::Int64Array>(batches.at(0)->column(0))->Value(row);
}
// Valid for columns 1 to 5, which hold doubles; column 0 would be cast to the wrong type.
double value_at(const Batches& batches, int column, int64_t row) {
  return std::static_pointer_cast<arrow::DoubleArray>(batches.at(0)->column(column))->Value(row);
}

// The header is skipped as a row and its names are not matched, which is why "Zeit,a,b,c,d,e"
// works as well as the English names. Its number of fields still counts, as the refusal cases
// show.
TEST_F(CsvImportTest, StandardFileReadsColumnsByPositionWhateverTheHeaderSays) {
  // Blank lines before the header are no records: the header is still the row skipped.
  // A spreadsheet's "CSV UTF-8" export starts with a byte-order mark; a quoted name may hold
  // the delimiter.
  for (const std::string header :
       {"timestamp,open,high,low,close,volume", "Zeit,a,b,c,d,e", "\n\r\nZeit,a,b,c,d,e",
        "\xEF\xBB\xBFtimestamp,open,high,low,close,volume", "\xEF\xBB\xBF\nZeit,a,b,c,d,e",
        "time,\"open, first\",high,low,close,volume"}) {
    const auto path = write(header + "\n1704462300000,1.1,1.2,1.0,1.15,250\n");
    auto batches = import_csv(path);
    ASSERT_TRUE(batches.ok()) << batches.error().display();
    ASSERT_EQ(batches->size(), 1u);
    EXPECT_EQ((*batches)[0]->schema()->ToString(), csv_schema()->ToString());
    // The timestamp column must be declared as never null, so an empty cell cannot pass as a
    // missing time.
    EXPECT_FALSE((*batches)[0]->schema()->field(0)->nullable());
    EXPECT_EQ(timestamp_at(*batches, 0), kJan5At1345);
    EXPECT_DOUBLE_EQ(value_at(*batches, 4, 0), 1.15);
    EXPECT_DOUBLE_EQ(value_at(*batches, 5, 0), 250.0);
  }
}

TEST_F(CsvImportTest, StandardFileComesInBatchesOf1024RowsInFileOrder) {
  std::string content = "timestamp,open,high,low,close,volume\n";
  // The volume holds the row number, which lets a row be recognised after batching. The timestamps
  // drop below zero from row 167 on (10'000'000 - 167 * 60'000 = -20'000), so negative times must
  // be accepted too.
  for (int row = 0; row < 2500; ++row) {
    // Descending timestamps: nothing may sort them.
    content += std::to_string(10'000'000 - row * 60'000) + ",1,2,0.5,1.5," +
               std::to_string(row) + "\n";
  }
  auto batches = import_csv(write(content));
  ASSERT_TRUE(batches.ok()) << batches.error().display();
  // 2500 rows split into 1024 + 1024 + 452. The last value sits at index 451 of the third batch,
  // which is row 2048 + 451 = 2499.
  ASSERT_EQ(batches->size(), 3u);
  EXPECT_EQ((*batches)[0]->num_rows(), 1024);
  EXPECT_EQ((*batches)[1]->num_rows(), 1024);
  EXPECT_EQ((*batches)[2]->num_rows(), 452);
  auto last = std::static_pointer_cast<arrow::DoubleArray>((*batches)[2]->column(5));
  EXPECT_DOUBLE_EQ(last->Value(451), 2499.0);
  auto logged = texts();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "parsed CSV rows=2500"), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "detected CSV format format=Standard csv=\"" + dir_.string() +
                          "/bars.csv\""),
            logged.end());
}

TEST_F(CsvImportTest, RefusedFilesNameTheirFault) {
  struct Case {
    std::string name;
    std::string content;
    // Compared as a prefix, so entries ending in "{path}: " leave the wording of the CSV parser
    // open.
    std::string message_start;  // after the path is substituted for {path}
  };
  const std::string header = "timestamp,open,high,low,close,volume\n";
  const std::vector<Case> cases = {
      {"empty", "", "data error: CSV file is empty"},
      {"blank and tag lines", "\n  \n<DATE>\t<TIME>\n\r\n", "data error: CSV file is empty"},
      {"header only", header, "data error: CSV file {path} contains no data rows"},
      {"empty cell", header + "1704462300000,1.1,,1.0,1.15,250\n", "data error: parsing CSV {path}: "},
      {"NaN spelled as a null", header + "1704462300000,1.1,NA,1.0,1.15,250\n",
       "data error: parsing CSV {path}: "},
      {"seven fields", header + "1704462300000,1.1,1.2,1.0,1.15,250,9\n",
       "data error: parsing CSV {path}: "},
      {"five-field header", "timestamp,open,high,low,close\n1704462300000,1.1,1.2,1.0,1.15,250\n",
       "data error: parsing CSV {path}: header row has 5 fields, expected 6"},
      {"seven-field header",
       "\xEF\xBB\xBFtimestamp,open,high,low,close,volume,trades\n1704462300000,1,1,1,1,1\n",
       "data error: parsing CSV {path}: header row has 7 fields, expected 6"},
      {"fractional timestamp", header + "1704462300000.5,1.1,1.2,1.0,1.15,250\n",
       "data error: parsing CSV {path}: "},
      {"MT4 file with a textual header",
       "Date,Time,Open,High,Low,Close,Volume\n2024.01.05,13:45,1.1,1.2,1.0,1.15,250\n",
       "data error: parsing CSV {path}: "},
      {"six MetaTrader fields", "\n<x>\n2024.01.05,13:45,1.1,1.2,1.0,1.15\n",
       "data error: line 3: expected at least 7 fields, got 6"},
      {"two-part date", "2024.01,13:45,1.1,1.2,1.0,1.15,250\n",
       "data error: line 1: invalid date '2024-01', expected YYYY.MM.DD"},
      {"year", "20x4.01.05,13:45,1.1,1.2,1.0,1.15,250\n", "data error: line 1: invalid year '20x4'"},
      {"month 13", "2024.13.05,13:45,1.1,1.2,1.0,1.15,250\n", "data error: line 1: invalid month '13'"},
      {"month 0", "2024.00.05,13:45,1.1,1.2,1.0,1.15,250\n", "data error: line 1: invalid month '00'"},
      {"31 February", "2024.02.30,13:45,1.1,1.2,1.0,1.15,250\n", "data error: line 1: invalid day '30'"},
      {"29 February of a common year", "2023.02.29,00:00,1,1,1,1,1\n",
       "data error: line 1: invalid day '29'"},
      {"hour 25", "2024.01.31,25:00,1.1,1.2,1.0,1.15,250\n", "data error: line 1: invalid hour '25'"},
      {"minute 60", "2024.01.31,23:60,1.1,1.2,1.0,1.15,250\n",
       "data error: line 1: invalid minute '60'"},
      {"second 60", "2024.01.31,23:59:60,1.1,1.2,1.0,1.15,250\n",
       "data error: line 1: invalid second '60'"},
      {"time without minutes", "2024.01.05,1345,1.1,1.2,1.0,1.15,250\n",
       "data error: line 1: invalid time '1345', expected HH:MM[:SS]"},
      {"price", "2024.01.05,13:45, abc ,1.2,1.0,1.15,250\n",
       "data error: line 1: invalid open 'abc': invalid float literal"},
      {"price in a form the number syntax lacks", "2024.01.05,13:45,nan(1),1.2,1.0,1.15,250\n",
       "data error: line 1: invalid open 'nan(1)': invalid float literal"},
      {"empty price", "2024.01.05,13:45,1.1,,1.0,1.15,250\n",
       "data error: line 1: invalid high '': cannot parse float from empty string"},
      {"MT5 real volume n/a", "2024.01.05\t13:45\t1.1\t1.2\t1.0\t1.15\t120\tn/a\n",
       "data error: line 1: invalid volume 'n/a': invalid float literal"},
      {"not UTF-8", std::string("\xff\xfe,1\n"), "data error: reading {path}: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.content);
    auto batches = import_csv(path);
    ASSERT_FALSE(batches.ok());
    std::string expected = c.message_start;
    // The path is known only once the file is written, so the placeholder is filled in here. Just
    // its first occurrence is replaced, and 6 is the length of "{path}".
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(batches.error().display().substr(0, expected.size()), expected)
        << batches.error().display();
  }
  // A file that cannot be read at all gives the operating system's reason after the path. Opening
  // a directory must count as such a failure and not as an empty file.
  auto missing = import_csv((dir_ / "absent.csv").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "data error: reading " + (dir_ / "absent.csv").string() +
                ": No such file or directory");
  auto directory = import_csv(dir_.string());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().display(), "data error: reading " + dir_.string() + ": Is a directory");
}

// The parser is called directly with a comma and the MetaTrader 4 rules. Dates may use dots,
// slashes or dashes, need no leading zeros and may have spaces around them. Times are taken as
// UTC, with no shift for a local zone.
TEST_F(CsvImportTest, MetaTraderDatesAndTimesGiveUtcMilliseconds) {
  struct Case {
    std::string line;
    int64_t timestamp;
  };
  // Seconds are optional and a fraction of a second is cut off: 13:45:30.750 counts as 13:45:30.
  // One minute before the epoch gives -60'000, so dates before 1970 must not be clamped or
  // refused.
  const std::vector<Case> cases = {
      {"2024.01.05,13:45,1.1,1.2,1.0,1.15,250", kJan5At1345},
      {"2024/01/05,13:45,1.1,1.2,1.0,1.15,250", kJan5At1345},
      {"2024-01-05,13:45,1.1,1.2,1.0,1.15,250", kJan5At1345},
      {"2024.1.5,13:45,1.1,1.2,1.0,1.15,250", kJan5At1345},
      {" 2024.01.05 , 13:45 , 1.1 ,1.2,1.0,1.15,250", kJan5At1345},
      {"2024.01.05,13:45:30,1.1,1.2,1.0,1.15,250", kJan5At1345 + 30'000},
      {"2024.01.05,13:45:30.750,1.1,1.2,1.0,1.15,250", kJan5At1345 + 30'000},
      {"1969.12.31,23:59,1,1,1,1,1", -60'000},
      {"2024.02.29,00:00,1,1,1,1,1", 1'709'164'800'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto batches = parse_metatrader(c.line + "\n", ',', false);
    ASSERT_TRUE(batches.ok()) << batches.error().display();
    ASSERT_EQ(batches->size(), 1u);
    EXPECT_EQ(timestamp_at(*batches, 0), c.timestamp);
  }
  // This text has no final newline, so a last line that is not terminated still has to be read as
  // a row. The spaces around the price are trimmed.
  auto batches = parse_metatrader(" 2024.01.05,13:45, 1.1 ,1.2,1.0,1.15,250", ',', false);
  ASSERT_TRUE(batches.ok());
  EXPECT_DOUBLE_EQ(value_at(*batches, 1, 0), 1.1);
}

// A MetaTrader 5 row has the tick volume in its seventh field and may have the real volume in its
// eighth. The real volume wins only when it is above zero; 0, -4 or a missing field fall back to
// the 120 ticks. A MetaTrader 4 row uses its seventh field, and further ones are not even parsed,
// as the trailing "x" shows.
TEST_F(CsvImportTest, MetaTraderVolumeChoice) {
  struct Case {
    std::string line;
    char delimiter;
    bool mt5;
    double volume;
  };
  const std::vector<Case> cases = {
      {"2024.01.05\t13:45\t1\t1\t1\t1\t120\t0", '\t', true, 120.0},
      {"2024.01.05\t13:45\t1\t1\t1\t1\t120\t3500\t2", '\t', true, 3500.0},
      {"2024.01.05\t13:45\t1\t1\t1\t1\t120\t-4", '\t', true, 120.0},
      {"2024.01.05\t13:45\t1\t1\t1\t1\t120", '\t', true, 120.0},
      {"2024.01.05,13:45,1,1,1,1,250,999,x", ',', false, 250.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto batches = parse_metatrader(c.line, c.delimiter, c.mt5);
    ASSERT_TRUE(batches.ok()) << batches.error().display();
    EXPECT_DOUBLE_EQ(value_at(*batches, 5, 0), c.volume);
  }
}

TEST_F(CsvImportTest, DialectDetectionAndMetaTraderFilesEndToEnd) {
  // Blank and tag lines are passed over, and the first line left decides. A leading space is
  // enough to turn the same words from Standard into a MetaTrader dialect, and then a tab means
  // version 5 and a comma version 4.
  EXPECT_EQ(*detect_format("\n<TICKER>\ntimestamp,o\n"), CsvFormat::Standard);
  EXPECT_EQ(*detect_format(" timestamp,o\n"), CsvFormat::MetaTrader4);
  EXPECT_EQ(*detect_format(" x\ty\n"), CsvFormat::MetaTrader5);
  EXPECT_EQ(*detect_format("2024.01.05,13:45\n"), CsvFormat::MetaTrader4);

  // A '<' header line, a tag line mid-file and CRLF endings: skipped, but counted in messages.
  const std::string mt5 =
      "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\r\n"
      "2024.01.05\t13:45:00\t1.1\t1.2\t1.0\t1.15\t120\t0\r\n"
      "<MID>\r\n"
      "2024.01.05\t13:46:00\t1.15\t1.3\t1.1\t1.2\t80\t3500\r\n";
  // The volumes show that the choice is made row by row: the first row has real volume 0 and keeps
  // its 120 ticks, the second takes 3500.
  auto batches = import_csv(write(mt5));
  ASSERT_TRUE(batches.ok()) << batches.error().display();
  ASSERT_EQ(batches->size(), 1u);
  ASSERT_EQ((*batches)[0]->num_rows(), 2);
  EXPECT_EQ(timestamp_at(*batches, 1), kJan5At1345 + 60'000);
  EXPECT_DOUBLE_EQ(value_at(*batches, 5, 0), 120.0);
  EXPECT_DOUBLE_EQ(value_at(*batches, 5, 1), 3500.0);
  auto logged = texts();
  // Detection is logged before anything else, so the chosen dialect is on record even when parsing
  // fails later.
  EXPECT_EQ(logged.front().find("detected CSV format format=MetaTrader5"), 0u);

  // The mark of a spreadsheet's export is no part of the first line.
  auto marked = import_csv(write("\xEF\xBB\xBF" "2024.01.05,13:45,1.1,1.2,1.0,1.15,250\n"));
  // The literal above is split after the mark because a hex escape takes in all hex digits that
  // follow; joined, \xBF would swallow the 2024.
  ASSERT_TRUE(marked.ok()) << marked.error().display();
  EXPECT_EQ(timestamp_at(*marked, 0), kJan5At1345);

  auto faulty = import_csv(write(mt5 + "2024.01.05\t13:47\tabc\t1\t1\t1\t1\t1\n"));
  ASSERT_FALSE(faulty.ok());
  EXPECT_EQ(faulty.error().display(),
            "data error: line 5: invalid open 'abc': invalid float literal");
}

}  // namespace
}  // namespace kx_connectors::csv_import
