/*
 * Exercises the storage half of an ingest against real files and a metadata database in a
 * temporary directory. Names and path lengths are checked first, then the store is opened, the
 * symbol registered, and bars written both as a dataset version and as a merged file per provider.
 * The tests call these steps one at a time, then read the result back through the store or by SQL.
 * Refused input is expected to leave no new version behind.
 */
#include "kx_etl/ingest_store.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <climits>

#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_etl/ingest_bars.h"
#include "kx_etl/tests/support/temp_dir.h"

namespace kx_etl {
namespace {

using kx_core::testing::BarSpec;
using kx_core::testing::make_bars;
using Rows = std::vector<std::vector<std::string>>;
constexpr int64_t kMinute = 60'000'000'000;

// A separator wins over a known quote suffix, and a slash over a dash: "BTC-USD/X" splits at the
// slash into "BTC-USD" and "X". Without a separator the ticker must end in a known quote with
// something before it, so "USDT" alone stays UNKNOWN, while "/USD" is split into an empty base and
// "USD". Suffixes are matched by case, so "btcusd" is not split.
TEST(SplitTicker, FirstMatchingRuleDecides) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"BTC/USDT", "BTC", "USDT"}, {"BTC-PERP", "BTC", "PERP"},   {"BTC-USD/X", "BTC-USD", "X"},
      {"/USD", "", "USD"},         {"USDT", "UNKNOWN", "UNKNOWN"}, {"XUSD", "X", "USD"},
      {"ETHUSDC", "ETH", "USDC"},  {"ETHBTC", "ETH", "BTC"},       {"btcusd", "UNKNOWN", "UNKNOWN"},
      {"ESH5", "UNKNOWN", "UNKNOWN"}, {"EURUSD", "EUR", "USD"},
  };
  for (const auto& [ticker, base, quote] : cases) {
    EXPECT_EQ(split_ticker(ticker), std::make_pair(base, quote)) << ticker;
  }
}

class IngestStoreTest : public testing::TempDirTest {};

TEST_F(IngestStoreTest, RegistrationWritesTheSymbolAndItsMappingAndOverwritesById) {
  auto target = open_ingest_store(data_root(), metadata_db());
  ASSERT_TRUE(target.ok()) << target.error().display();
  EXPECT_EQ(target->root, std::filesystem::path(data_root()) / "mega");
  ASSERT_TRUE(register_symbol(*target->store, 7, "BTCUSDT", "Binance",
                              kx_data::AssetClass::CryptoSpot, 1'735'689'600'000'000'000)
                  .ok());
  // The same id is registered again with another ticker, exchange and asset class, to show that
  // the symbol row is replaced and not added to.
  ASSERT_TRUE(register_symbol(*target->store, 7, "ETH/EUR", "Kraken", kx_data::AssetClass::Forex,
                              1'735'689'600'000'000'000)
                  .ok());
  EXPECT_EQ(query("SELECT id, ticker, asset_class, exchange, base_currency, quote_currency, "
                  "tick_size, lot_size, margin_required, active_from, active_to, metadata "
                  "FROM symbols"),
            (Rows{{"7", "ETH/EUR", "Forex", "Kraken", "ETH", "EUR", "0.0", "0.0", "NULL",
                   "2025-01-01T00:00:00.000000000Z", "NULL", "{\"source\":\"velmora\"}"}}));
  // Unlike the symbol row, the mapping of the first registration survives: there is one row per
  // provider, both pointing to id 7. The provider is stored in lower case, while the symbols table
  // keeps the exchange as it was given.
  EXPECT_EQ(query("SELECT provider, raw_symbol, symbol_id, valid_from, valid_to FROM "
                  "symbol_mappings ORDER BY provider"),
            (Rows{{"binance", "BTCUSDT", "7", "2025-01-01T00:00:00.000000000Z", "NULL"},
                  {"kraken", "ETH/EUR", "7", "2025-01-01T00:00:00.000000000Z", "NULL"}}));
}

TEST_F(IngestStoreTest, WriteOptionsKeepOnlyMinuteBarsInTheStoreFile) {
  auto minute = ingest_write_options("src", kMinute);
  EXPECT_EQ(minute.dataset, "bars_1m");
  EXPECT_EQ(minute.source_hash, "src");
  EXPECT_TRUE(minute.set_active);
  EXPECT_TRUE(minute.overwrite_existing);
  EXPECT_FALSE(minute.skip_legacy_write);
  // Anything other than exactly one minute skips that file, whether longer, as with five minutes,
  // or shorter, as with the one second here. Otherwise bars of different widths would mix in a
  // file meant for minute bars.
  EXPECT_TRUE(ingest_write_options("src", 5 * kMinute).skip_legacy_write);
  EXPECT_TRUE(ingest_write_options("src", kMinute / 60).skip_legacy_write);
}

TEST_F(IngestStoreTest, NamesThatAreNotOnePathComponentAreRefusedBeforeAnyWrite) {
  // The explicit length of 5 keeps the NUL byte and the X after it in the string; built from the
  // literal alone, it would end at "BTC" and be a valid name.
  for (const auto& [exchange, symbol] : std::vector<std::pair<std::string, std::string>>{
           {"binance", "BTC/USDT"}, {"binance", ".."}, {"", "BTCUSDT"}, {"a/b", "BTCUSDT"},
           {"binance", std::string("BTC\0X", 5)}, {"binance", ""}}) {
    EXPECT_FALSE(check_provider_file_names("data", 1, exchange, "1m", symbol).ok())
        << exchange << symbol;
  }
  // Capitals and dashes are allowed, so the check refuses only what can't be a single path
  // component.
  EXPECT_TRUE(check_provider_file_names("data", 1, "Binance", "1m", "BTC-USDT").ok());
}

TEST_F(IngestStoreTest, NamesTooLongForTheFileSystemAreRefusedBeforeAnyWrite) {
  const std::string deep = "data/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  // Long but valid: each component stays under the usual 255-byte name limit and the whole path
  // well below PATH_MAX. The loop then adds components of 200 characters until fewer than 21 are
  // left, too few for the 30 that "/mega/binance/1m/BTCUSDT.arrow" needs.
  std::string root_too_long = deep;
  while (root_too_long.size() < PATH_MAX - 20) root_too_long += "/" + std::string(200, 'r');
  const std::string fitting(200, 'S');
  // 240 characters and ".arrow" fit a name; the temporary file written beside it does not.
  const std::string beside_too_long(240, 'S');
  EXPECT_TRUE(check_provider_file_names(deep, 1, "binance", "1m", fitting).ok());
  struct Case {
    std::string root, exchange, symbol, path;
  };
  const Case cases[] = {
      {"data", "binance", beside_too_long, "data/mega/binance/1m/" + beside_too_long + ".arrow"},
      {"data", std::string(256, 'x'), "BTCUSDT",
       "data/mega/" + std::string(256, 'x') + "/1m/BTCUSDT.arrow"},
      {root_too_long, "binance", "BTCUSDT", root_too_long + "/mega/binance/1m/BTCUSDT.arrow"},
      // The symbol's bar file is longer than its provider file here.
      {root_too_long.substr(0, PATH_MAX - 1 - 37 - 26), "b", "B",
       root_too_long.substr(0, PATH_MAX - 1 - 37 - 26) + "/mega/bars_1m/4294967295.arrow"},
  };
  for (const Case& c : cases) {
    // The largest 32-bit id has ten digits, so in the last case the bar file adds 30 characters to
    // the root and the provider file only 18. That bar path is itself 34 characters short of
    // PATH_MAX, so the check has to leave room beyond the final name.
    auto checked = check_provider_file_names(c.root, 4294967295u, c.exchange, "1m", c.symbol);
    ASSERT_FALSE(checked.ok()) << c.path.size();
    EXPECT_EQ(checked.error().display(), "io error: " + c.path + ": File name too long");
  }
}

// Builds count bars a minute apart starting at minute first, with closes rising by 1 from close. A
// count of 0 gives a batch without rows, which the empty-input case below uses.
BarSpec minutes(int64_t first, int count, double close) {
  BarSpec spec;
  for (int i = 0; i < count; ++i) {
    spec.timestamp.push_back((first + i) * kMinute);
    spec.close.push_back(close + i);
  }
  return spec;
}

TEST_F(IngestStoreTest, ProviderFileMergesEveryRangeAndTheStoreReadsItBack) {
  auto target = open_ingest_store(data_root(), metadata_db());
  ASSERT_TRUE(target.ok());
  // Two adjacent ingests overlapping in one bar: the second one's row wins it.
  auto first = write_provider_file(target->root, "Binance", "5m", "BTCUSDT",
                                   make_bars(minutes(0, 3, 100.0)));
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(*first, target->root / "binance" / "5m" / "BTCUSDT.arrow");
  // The first write holds minutes 0 to 2 with closes 100, 101 and 102, the second minutes 2 to 4
  // with 200, 201 and 202. Minute 2 is in both and 200 replaces 102, leaving five rows. Keeping
  // both rows would give six, and replacing the file would give three.
  ASSERT_TRUE(write_provider_file(target->root, "Binance", "5m", "BTCUSDT",
                                  make_bars(minutes(2, 3, 200.0)))
                  .ok());
  auto loaded = target->store->load_provider_bars("binance", "BTCUSDT", "5m",
                                                  {0, 10 * kMinute});
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  ASSERT_EQ((*loaded)->num_rows(), 5);
  auto close = std::static_pointer_cast<arrow::DoubleArray>(
      (*loaded)->GetColumnByName("close"));
  EXPECT_EQ((std::vector<double>{close->Value(0), close->Value(1), close->Value(2),
                                 close->Value(3), close->Value(4)}),
            (std::vector<double>{100, 101, 200, 201, 202}));
  // The end of a range is excluded: minute 2 lies exactly on it, so only minutes 0 and 1 come
  // back.
  auto first_range = target->store->load_provider_bars("binance", "BTCUSDT", "5m",
                                                       {0, 2 * kMinute});
  ASSERT_TRUE(first_range.ok());
  EXPECT_EQ((*first_range)->num_rows(), 2);
}

TEST_F(IngestStoreTest, IngestStampsTheIdAndRegistersABarsVersion) {
  auto target = open_ingest_store(data_root(), metadata_db());
  ASSERT_TRUE(target.ok());
  BarSpec spec = minutes(0, 3, 1.0);
  spec.symbol_id = 99;  // stamped over
  auto outcome = ingest_bars_to_store(target->store, make_bars(spec), 4,
                                      ingest_write_options("test", kMinute));
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  // The outcome carries the batch as written, so the new id can be checked without reading the
  // file. The gap report must show it too, which means stamping happens before the gap check.
  auto ids = std::static_pointer_cast<arrow::UInt32Array>(
      outcome->written->GetColumnByName("symbol_id"));
  EXPECT_EQ(ids->Value(0), 4u);
  EXPECT_EQ(ids->Value(2), 4u);
  ASSERT_EQ(outcome->gap_reports.size(), 1u);
  EXPECT_EQ(outcome->gap_reports[0].symbol_id, 4u);
  EXPECT_EQ(query("SELECT id FROM dataset_versions"), (Rows{{outcome->version.id}}));
  auto loaded = target->store->load_bars(4, {0, 10 * kMinute}, std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ((*loaded)->num_rows(), 3);

  // A version records the time span of its bars, and an empty batch has none, so the ingest fails
  // here and does not register a version without a range.
  auto empty = ingest_bars_to_store(target->store, make_bars(minutes(0, 0, 1.0)), 5,
                                    ingest_write_options("test", kMinute));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(),
            "data error: cannot compute dataset version time range from empty batch");

  // Stamping needs a UInt32 symbol_id column; a batch without one never reaches the store.
  auto bars = make_bars(minutes(0, 3, 1.0));
  const int id_position = bars->schema()->GetFieldIndex("symbol_id");
  auto missing = ingest_bars_to_store(target->store, *bars->RemoveColumn(id_position), 6,
                                      ingest_write_options("test", kMinute));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: missing symbol_id column");
  // An Int64 id column is refused and not cast, even though its values would fit. Only the error's
  // kind is checked, since the wording comes from Arrow.
  arrow::Int64Builder wide_ids;
  ASSERT_TRUE(wide_ids.AppendValues({1, 2, 3}).ok());
  auto mistyped = *bars->SetColumn(id_position, arrow::field("symbol_id", arrow::int64(), false),
                                   *wide_ids.Finish());
  auto refused = ingest_bars_to_store(target->store, mistyped, 6,
                                      ingest_write_options("test", kMinute));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), kx_common::DataError::Kind::Arrow)
      << refused.error().display();
  // Still only the version from the first ingest: none of the three refused batches left a row
  // behind.
  EXPECT_EQ(query("SELECT id FROM dataset_versions"), (Rows{{outcome->version.id}}));
}

}  // namespace
}  // namespace kx_etl
