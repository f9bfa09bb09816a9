/*
 * Exercises MetadataDb on real SQLite files in a scratch directory, including several handles and
 * threads at once. A typical test writes through a handle and then reads the same file through
 * Raw, a separate plain connection, so that stored text, rollbacks and commits are checked
 * independently of the code that wrote them. Raw also damages rows behind the handle's back to
 * provoke conversion errors. MetadataDbTestAccess goes one level lower and throws inside the lock,
 * which separates failures that disable a handle from failures that it survives. A handle has to
 * be opened before Raw, because opening is what creates the directory and the schema.
 */
#include "kx_data/metadata.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "kx_common/log.h"
#include "kx_common/rfc3339.h"
#include "kx_data/json_columns.h"
#include "kx_data/schema.h"
#include "scratch_directory.h"

namespace kx_data {

// Reaches the lock of a handle, to show what an operation that fails half-way leaves behind.
class MetadataDbTestAccess {
 public:
  // The exception leaves with_lock and is swallowed here, so the caller can go on to examine the
  // handle. A std::runtime_error poisons the handle, whereas the std::bad_alloc of the two helpers
  // below comes back as a Status.
  static void throw_while_locked(const MetadataDb& db) {
    try {
      (void)db.with_lock([](sqlite3*) -> kx_common::Status { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }
  // A read whose allocation fails.
  static kx_common::Status read_out_of_memory(const MetadataDb& db) {
    // There is no catch here: with_read_lock itself has to turn the std::bad_alloc into an error
    // Status, or the exception would escape into the test.
    return db.with_read_lock([](sqlite3*) -> kx_common::Status { throw std::bad_alloc(); });
  }
  // A write that has inserted a symbol row in its transaction when an allocation fails.
  static kx_common::Status write_out_of_memory(const MetadataDb& db) {
    // The callback never ends its transaction, so the rollback has to come from with_lock. If it
    // did not, symbol 9 would still show up in later reads on this connection.
    return db.with_lock([](sqlite3* connection) -> kx_common::Status {
      // The explicit transaction matters: in autocommit mode the insert would be permanent as soon
      // as it ran, and nothing would be left to roll back.
      sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      sqlite3_exec(connection,
                   "INSERT INTO symbols (id, ticker, asset_class, exchange, base_currency, "
                   "quote_currency, tick_size, lot_size) VALUES (9, 'X', 'CryptoSpot', 'e', 'X', "
                   "'Y', 1, 1)",
                   nullptr, nullptr, nullptr);
      throw std::bad_alloc();
    });
  }
};

namespace {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::TimeRange;

// EXPECT_TRUE does not stop the function, so the text must be valid JSON: value() is taken even
// after a failed check.
kx_common::json::Value json(std::string_view text) {
  auto value = parse_json_text(text);
  EXPECT_TRUE(value.ok()) << text;
  return std::move(value).value();
}

// Only the id varies. Two calls with different ids therefore give two rows that share ticker and
// exchange, which the tests use to show that rows are keyed by id alone.
SymbolInfo btc_usdt(SymbolId id = 1) {
  return {id,    "BTCUSDT",   AssetClass::CryptoSpot, "binance", "BTC", "USDT", 0.01,
          0.001, std::nullopt};
}

// Builds a version whose fields agree with each other: the range spans 86,400 seconds, one day,
// which at one row per minute gives 1440 rows. The dataset field stays "bars_1m" even when a test
// registers the version under another name; the name passed to register_version decides where it
// is found.
DatasetVersion version(std::string id, int64_t created_at, std::vector<SymbolId> symbols = {1}) {
  DatasetVersion v;
  v.id = std::move(id);
  v.dataset = "bars_1m";
  v.created_at = created_at;
  v.schema_hash = compute_schema_hash(*canonical_bar_schema());
  v.row_count = 1440;
  v.time_range = {1'700'000'000'000'000'000, 1'700'086'400'000'000'000};
  v.symbols = std::move(symbols);
  // Reads v.id because the parameter id was moved from above and no longer holds a dependable
  // value.
  v.source_hash = "source-" + v.id;
  v.metadata = json(R"({"rows":1440,"venue":"binance"})");
  return v;
}

// Gives each test its own scratch directory and therefore its own database file, so tests share no
// rows.
class MetadataDbTest : public ::testing::Test {
 protected:
  // Each call makes a new connection to the same file, unlike copying a handle, which shares one.
  // Tests that need independent writers call this twice.
  MetadataDb open() {
    auto db = MetadataDb::open(path_);
    EXPECT_TRUE(db.ok()) << db.error().display();
    return std::move(db).value();
  }

  // A plain connection of the test's own, for looking at and tampering with the file.
  struct Raw {
    // Foreign keys are left at the connection's default, which a test below shows to be off, so
    // tampering through this connection is not held back by them. The timeout makes a statement
    // wait up to five seconds for a lock held by a handle instead of failing at once.
    explicit Raw(const std::string& path) {
      EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      sqlite3_busy_timeout(db, 5'000);
    }
    ~Raw() { sqlite3_close(db); }
    void exec(const std::string& sql) {
      char* message = nullptr;
      // SQLite allocates the message only on an error, so it may be null here. Freeing it below is
      // harmless either way, as sqlite3_free ignores null.
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
          << (message ? message : "") << " in " << sql;
      sqlite3_free(message);
    }
    // The rows of a query, each as its columns joined by '|', NULL as "NULL".
    std::vector<std::string> rows(const std::string& sql) {
      std::vector<std::string> out;
      sqlite3_stmt* statement = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          if (i > 0) row += '|';
          // SQLite converts the value to text, so an integer 1 is compared as "1". The pointer is
          // null for SQL NULL and is valid only until the next step, which is why the bytes are
          // copied into row straight away.
          const auto* text = sqlite3_column_text(statement, i);
          row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out.push_back(row);
      }
      sqlite3_finalize(statement);
      return out;
    }
    sqlite3* db = nullptr;
  };

  // The order of these three members matters: they are initialised in order of declaration,
  // directory_ refers into scratch_, and path_ is computed from directory_.
  testing_support::ScratchDirectory scratch_{"kx_metadata"};
  const fs::path& directory_ = scratch_.path();
  // The directory of the file does not exist yet.
  const std::string path_ = (directory_ / "metadata" / "metadata.sqlite").string();
};

using Rows = std::vector<std::string>;

TEST_F(MetadataDbTest, OpenCreatesTheDirectoryTablesIndexesAndOneMigrationRow) {
  {
    // The inner scope closes this handle before the file is examined, so what is found below was
    // really written to disk.
    auto db = open();
  }
  ASSERT_TRUE(fs::exists(path_));
  // Listed in the byte order that ORDER BY name yields: "dataset_versions" precedes "datasets"
  // because the underscore sorts before the letter s.
  const Rows tables = {"dataset_versions",  "datasets",        "quality_reports", "runs",
                       "schema_migrations", "symbol_mappings", "symbols"};
  const Rows indexes = {"idx_dataset_versions_active", "idx_dataset_versions_dataset_id",
                        "idx_quality_reports_dataset_version", "idx_symbol_mappings_lookup"};
  const char* const migrations = "SELECT id, applied_at FROM schema_migrations";
  const char* const everything = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  Rows first_migrations, first_schema;
  {
    Raw raw(path_);
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              tables);
    // The name filter leaves out the indexes that SQLite creates by itself for primary keys and
    // UNIQUE constraints, whose names start with sqlite_autoindex.
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                       "'idx_%' ORDER BY name"),
              indexes);
    first_migrations = raw.rows(migrations);
    first_schema = raw.rows(everything);
    ASSERT_EQ(first_migrations.size(), 1u);
    // The prefix is the 12 characters of the migration id plus the separator that rows() puts
    // between columns, so the timestamp starts at offset 13.
    EXPECT_EQ(first_migrations[0].substr(0, 13), "0001_initial|");
    auto applied = kx_common::parse_rfc3339_timestamp(first_migrations[0].substr(13));
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(first_migrations[0].size(), 13u + 30u);       // nine fractional digits and "Z"
    EXPECT_EQ(raw.rows("PRAGMA foreign_keys"), Rows{"0"});  // a setting of each connection
  }
  // Opening again, twice at once, adds nothing.
  auto again = open();
  // Both handles stay open while the file is compared. An unchanged applied_at shows that the
  // migration row was not rewritten either.
  auto third = open();
  Raw raw(path_);
  EXPECT_EQ(raw.rows(migrations), first_migrations);
  EXPECT_EQ(raw.rows(everything), first_schema);
}

TEST_F(MetadataDbTest, OpenLogsThePathAndReportsUnusableFiles) {
  auto sink = std::make_shared<kx_common::log::CaptureSink>();
  kx_common::log::replace_sink(sink);
  {
    auto db = open();
  }
  // The sink is taken out before the first ASSERT, since a failing ASSERT returns from the test
  // and would leave the capture in place for later tests.
  kx_common::log::replace_sink(nullptr);
  ASSERT_FALSE(sink->records().empty());
  EXPECT_EQ(sink->records()[0].target, "kx_data::metadata");
  EXPECT_EQ(sink->records()[0].text, "opening sqlite metadata store path=\"" + path_ + "\"");

  // Each failure names the file or directory it concerns.
  const std::string garbage_path = (directory_ / "garbage.sqlite").string();
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // open() reads them. The content must not be empty, because SQLite accepts an empty file as a
  // new database.
  std::ofstream(garbage_path) << std::string(4096, 'x');
  auto garbage = MetadataDb::open(garbage_path);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().display(),
            "sqlite error: " + garbage_path + ": file is not a database");

  // The parent "directory" is a regular file.
  auto blocked = MetadataDb::open(garbage_path + "/metadata.sqlite");
  ASSERT_FALSE(blocked.ok());
  // Creating the parent directory fails before SQLite is involved, hence the Io kind and a message
  // that names the parent instead of the database file.
  EXPECT_EQ(blocked.error().kind(), DataError::Kind::Io);
  EXPECT_EQ(blocked.error().display(), "io error: " + garbage_path + ": Not a directory");

  // A directory where the file should be.
  auto directory = MetadataDb::open(directory_.string());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().display(),
            "sqlite error: " + directory_.string() + ": unable to open database file");
}

TEST_F(MetadataDbTest, SymbolsAreUpsertedByIdAndListedInIdOrder) {
  auto db = open();
  // Id 9 is inserted before id 1, so a listing in insertion order would fail the comparison below.
  SymbolInfo eth{9,    "ETHUSDT", AssetClass::CryptoPerpetual, "bybit", "ETH", "USDT", 0.1,
                 0.01, 0.05};
  ASSERT_TRUE(db.upsert_symbol(eth, 1'700'000'000'000'000'000, std::nullopt, json("{}")).ok());
  // The time -1 is one nanosecond before the Unix epoch and must be stored as
  // 1969-12-31T23:59:59.999999999Z, which checks that negative times borrow correctly from the
  // seconds.
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(), std::nullopt, -1, json(R"({"b": [1, 2]})")).ok());
  // Same id, new ticker: the second upsert has to replace the row, so two symbols are listed and
  // not three.
  auto renamed = btc_usdt();
  renamed.ticker = "XBTUSDT";
  ASSERT_TRUE(db.upsert_symbol(renamed, std::nullopt, -1, json(R"({"b": [1, 2]})")).ok());

  auto listed = db.list_symbols();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<SymbolInfo>{renamed, eth}));
  EXPECT_EQ(*db.symbol_by_id(9), eth);
  EXPECT_EQ(db.symbol_by_id(99).error().display(), "symbol not found: symbol_id 99 not found");

  Raw raw(path_);
  // The JSON is stored in compact form, so the spaces in the input {"b": [1, 2]} are gone. The two
  // optional times land in adjacent columns, and an absent one is stored as NULL.
  EXPECT_EQ(raw.rows("SELECT * FROM symbols ORDER BY id"),
            (Rows{"1|XBTUSDT|CryptoSpot|binance|BTC|USDT|0.01|0.001|NULL|NULL|"
                  "1969-12-31T23:59:59.999999999Z|{\"b\":[1,2]}",
                  "9|ETHUSDT|CryptoPerpetual|bybit|ETH|USDT|0.1|0.01|0.05|"
                  "2023-11-14T22:13:20.000000000Z|NULL|{}"}));
}

TEST_F(MetadataDbTest, FindSymbolIgnoresAsciiCaseExceptInTheAssetClass) {
  auto db = open();
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(), std::nullopt, std::nullopt, json("{}")).ok());
  SymbolInfo accented{2, "ÉTHEUR", AssetClass::Forex, "kraken", "ÉTH", "EUR", 1, 1, std::nullopt};
  ASSERT_TRUE(db.upsert_symbol(accented, std::nullopt, std::nullopt, json("{}")).ok());

  auto found = db.find_symbol("btc", "usdt", "CryptoSpot", "BINANCE");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->id, 1u);
  // The message repeats the arguments as the caller spelled them, here with the lower-case asset
  // class that prevented the match.
  EXPECT_EQ(db.find_symbol("BTC", "USDT", "cryptospot", "binance").error().display(),
            "symbol not found: no symbol found for BTC-USDT:cryptospot on binance");
  EXPECT_EQ(db.find_symbol("BTC", "USDT", "CryptoPerpetual", "binance").error().kind(),
            DataError::Kind::SymbolNotFound);
  // The letters of "eur" and "Kraken" fold, while the accented letter matches only because its
  // bytes are identical.
  EXPECT_TRUE(db.find_symbol("ÉTH", "eur", "Forex", "Kraken").ok());
  // Only ASCII letters fold.
  EXPECT_FALSE(db.find_symbol("éTH", "EUR", "Forex", "kraken").ok());
}

TEST_F(MetadataDbTest, RowsThatCannotBeConvertedFailTheQuery) {
  auto db = open();
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(), std::nullopt, std::nullopt, json("{}")).ok());
  Raw raw(path_);
  raw.exec(
      "INSERT INTO symbols VALUES (2, 'X', 'Spot', 'e', 'B', 'Q', 1, 1, NULL, NULL, NULL, "
      "NULL)");
  // One row that cannot be converted fails the whole listing instead of being skipped, but a
  // lookup by id still succeeds for the intact row.
  EXPECT_EQ(db.list_symbols().error().display(),
            "data error: unknown asset class in metadata: 'Spot'");
  EXPECT_TRUE(db.symbol_by_id(1).ok());
  // The asset class is repaired in the same statement so that the tick size is the first thing to
  // fail. Column indexes in these messages count from zero: id is 0 and tick_size is 6.
  raw.exec("UPDATE symbols SET asset_class = 'Equity', tick_size = 'wide' WHERE id = 2");
  EXPECT_EQ(db.symbol_by_id(2).error().display(),
            "sqlite error: Invalid column type Text at index: 6, name: tick_size");
  // 4294967296 is 2^32, one more than an unsigned 32-bit id can hold, so the read must report it
  // and not wrap it to 0.
  raw.exec("UPDATE symbols SET tick_size = 1, id = 4294967296 WHERE id = 2");
  EXPECT_EQ(db.list_symbols().error().display(),
            "sqlite error: Integer 4294967296 out of range at index 0");
}

TEST_F(MetadataDbTest, SymbolMappingsAreUpsertedByProviderRawSymbolAndStart) {
  auto db = open();
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(1), std::nullopt, std::nullopt, json("{}")).ok());
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(2), std::nullopt, std::nullopt, json("{}")).ok());
  ASSERT_TRUE(db.upsert_symbol_mapping({"binance", "BTCUSDT", 1, 0, std::nullopt}).ok());
  // Provider, raw symbol and start equal those of the first mapping, so this replaces its symbol
  // and end. The next call starts one nanosecond later and becomes a second row, although the two
  // periods overlap: overlap is not rejected.
  ASSERT_TRUE(db.upsert_symbol_mapping({"binance", "BTCUSDT", 2, 0, 86'400'000'000'000}).ok());
  ASSERT_TRUE(db.upsert_symbol_mapping({"binance", "BTCUSDT", 1, 1, std::nullopt}).ok());
  Raw raw(path_);
  EXPECT_EQ(raw.rows("SELECT * FROM symbol_mappings ORDER BY valid_from"),
            (Rows{"binance|BTCUSDT|2|1970-01-01T00:00:00.000000000Z|1970-01-02T00:00:00.000000000Z",
                  "binance|BTCUSDT|1|1970-01-01T00:00:00.000000001Z|NULL"}));
  // Foreign keys are enforced on the handle's connection.
  EXPECT_EQ(db.upsert_symbol_mapping({"bybit", "BTCUSDT", 77, 0, std::nullopt}).error().display(),
            "sqlite error: FOREIGN KEY constraint failed");
}

TEST_F(MetadataDbTest, RegisteringCreatesTheDatasetAndReadsBackEveryField) {
  auto db = open();
  // Symbols 1 and 2 were never inserted. A version keeps its symbols as JSON text, so registration
  // does not require matching rows in symbols.
  DatasetVersion first = version("8d3e4f0a-1b2c-4d5e-8f60-718293a4b5c6", 1, {1, 2});
  ASSERT_TRUE(db.register_version("bars_1m", first, "/data/root", true).ok());

  auto versions = db.list_versions("bars_1m");
  ASSERT_TRUE(versions.ok()) << versions.error().display();
  ASSERT_EQ(versions->size(), 1u);
  const DatasetVersion& read = versions->front();
  EXPECT_EQ(read.id, first.id);
  EXPECT_EQ(read.dataset, "bars_1m");
  EXPECT_EQ(read.created_at, 1);
  // The fixture computes this hash with the same functions, so comparing against it would hide a
  // change. The literal makes a change to the canonical schema or to its hashing visible; the
  // stored schema length of 957 below does the same.
  EXPECT_EQ(read.schema_hash, "04efff263cf9223e961aeaef686d43232e817a0f508b2b36ec5db14a2c5d519e");
  EXPECT_EQ(read.row_count, 1440u);
  EXPECT_EQ(read.time_range, first.time_range);
  EXPECT_EQ(read.symbols, (std::vector<SymbolId>{1, 2}));
  EXPECT_EQ(read.source_hash, first.source_hash);
  EXPECT_EQ(compact_json_text(read.metadata), R"({"rows":1440,"venue":"binance"})");

  Raw raw(path_);
  // The join has no condition, which is fine while there is one dataset and one version. The last
  // column tests the link between them and must be 1.
  const Rows stored = raw.rows(
      "SELECT d.name, d.description, length(d.schema_json), length(d.id), v.version_tag, "
      "v.created_at, v.time_start, v.time_end, v.symbols_json, v.parquet_root, v.is_active, "
      "v.metadata, v.dataset_id = d.id FROM dataset_versions v JOIN datasets d");
  EXPECT_EQ(stored, Rows{"bars_1m|Canonical bars dataset|957|36|NULL|"
                         "1970-01-01T00:00:00.000000001Z|2023-11-14T22:13:20.000000000Z|"
                         "2023-11-15T22:13:20.000000000Z|[1,2]|/data/root|1|"
                         "{\"rows\":1440,\"venue\":\"binance\"}|1"});
  // The dataset id is generated, so only its form can be checked: 36 characters, with the UUID
  // version digit at position 15, after 8 + 1 + 4 + 1 characters.
  EXPECT_EQ(raw.rows("SELECT substr(id, 15, 1) FROM datasets"), Rows{"4"});
}

TEST_F(MetadataDbTest, ActivationMovesOnlyWithSetActive) {
  auto db = open();
  // Registering b as active must deactivate a. Then c arrives inactive and must leave b alone
  // although c is newer, and h belongs to another dataset, so it must not affect b either.
  ASSERT_TRUE(db.register_version("bars_1m", version("a", 100), "/r", true).ok());
  ASSERT_TRUE(db.register_version("bars_1m", version("b", 200), "/r", true).ok());
  ASSERT_TRUE(db.register_version("bars_1m", version("c", 300), "/r", false).ok());
  ASSERT_TRUE(db.register_version("bars_1h", version("h", 50), "/r", true).ok());

  EXPECT_EQ(db.active_version("bars_1m")->id, "b");
  EXPECT_EQ(db.active_version("bars_1h")->id, "h");
  std::vector<std::string> ids;
  // Kept in a variable because looping directly over a dereferenced temporary result would leave
  // the loop reading a destroyed vector.
  const auto listed = db.list_versions("bars_1m");
  for (const auto& v : *listed) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));
  Raw raw(path_);
  EXPECT_EQ(raw.rows("SELECT id, is_active FROM dataset_versions ORDER BY id"),
            (Rows{"a|0", "b|1", "c|0", "h|1"}));
  EXPECT_EQ(raw.rows("SELECT count(*) FROM datasets"), Rows{"2"});

  // A version that exists under another dataset, or a dataset that is unknown, gives a successful
  // false and not an error. Listing an unknown dataset likewise gives an empty list, and only
  // active_version fails.
  EXPECT_EQ(*db.check_version("bars_1m", "a"), true);
  EXPECT_EQ(*db.check_version("bars_1m", "h"), false);
  EXPECT_EQ(*db.check_version("bars_1h", "h"), true);
  EXPECT_EQ(*db.check_version("never", "a"), false);
  EXPECT_TRUE(db.list_versions("never")->empty());
  EXPECT_EQ(db.active_version("never").error().display(),
            "data error: no active version found for dataset 'never'");

  // Several active versions written by other means: the newest wins.
  raw.exec("UPDATE dataset_versions SET is_active = TRUE WHERE id IN ('a', 'c')");
  // Now a, b and c are all active with creation times 100, 200 and 300, so c is returned.
  EXPECT_EQ(db.active_version("bars_1m")->id, "c");
}

TEST_F(MetadataDbTest, AFailedRegistrationLeavesNothingBehind) {
  auto db = open();
  ASSERT_TRUE(db.register_version("bars_1m", version("a", 100), "/r", true).ok());
  // The same version id again: the insert fails after the new dataset was created.
  auto failed = db.register_version("bars_5m", version("a", 200), "/r", true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(),
            "sqlite error: UNIQUE constraint failed: dataset_versions.id");
  // And after the old versions of an existing dataset were deactivated.
  EXPECT_FALSE(db.register_version("bars_1m", version("a", 300), "/r", true).ok());

  Raw raw(path_);
  // The absence of bars_5m shows that the dataset insert was undone together with the failed
  // version insert. In the next check, a still being active shows the same for the deactivation
  // step.
  EXPECT_EQ(raw.rows("SELECT name FROM datasets"), Rows{"bars_1m"});
  EXPECT_EQ(raw.rows("SELECT id, is_active FROM dataset_versions"), Rows{"a|1"});
  EXPECT_EQ(db.active_version("bars_1m")->id, "a");
  // The handle is still usable.
  EXPECT_TRUE(db.register_version("bars_5m", version("b", 200), "/r", false).ok());
}

TEST_F(MetadataDbTest, StoredVersionsThatCannotBeConvertedFailTheQuery) {
  auto db = open();
  ASSERT_TRUE(db.register_version("bars_1m", version("a", 100), "/r", true).ok());
  Raw raw(path_);
  struct Case {
    const char* tamper;
    const char* display;
  };
  // Each case damages one column of the single stored row. The expected indexes are zero-based
  // positions in the handle's own query, not in the table.
  const Case cases[] = {
      {"UPDATE dataset_versions SET created_at = 'yesterday'",
       "data error: invalid RFC3339 timestamp 'yesterday': input contains invalid characters"},
      {"UPDATE dataset_versions SET metadata = NULL",
       "sqlite error: Invalid column type Null at index: 9, name: metadata"},
      {"UPDATE dataset_versions SET row_count = -1",
       "sqlite error: Integer -1 out of range at index 4"},
  };
  for (const Case& c : cases) {
    // Outside a transaction a SAVEPOINT opens one, and releasing the outermost savepoint commits
    // it, so the handle's connection sees the damage at once.
    raw.exec("SAVEPOINT tamper");
    raw.exec(c.tamper);
    raw.exec("RELEASE tamper");
    EXPECT_EQ(db.list_versions("bars_1m").error().display(), c.display) << c.tamper;
    EXPECT_EQ(db.active_version("bars_1m").error().display(), c.display) << c.tamper;
    // Restore the row for the next case.
    raw.exec("DELETE FROM dataset_versions");
    // Id "a" can be registered again because the row was just deleted. The dataset row was not
    // deleted and is reused.
    ASSERT_TRUE(db.register_version("bars_1m", version("a", 100), "/r", true).ok());
  }
  // In turn: below zero, 2^32 and so too large for an id, not an integer, not an array, and cut
  // off. Each update overwrites the previous text, so no restoring is needed between them.
  for (const char* symbols : {"[-1]", "[4294967296]", "[1.5]", "{}", "[1,"}) {
    raw.exec(std::string("UPDATE dataset_versions SET symbols_json = '") + symbols + "'");
    auto listed = db.list_versions("bars_1m");
    ASSERT_FALSE(listed.ok()) << symbols;
    EXPECT_EQ(listed.error().kind(), DataError::Kind::Json) << symbols;
  }
  // The symbols are made valid again so that the truncated metadata is what fails this time.
  raw.exec("UPDATE dataset_versions SET symbols_json = '[]', metadata = '{\"a\":'");
  EXPECT_EQ(db.list_versions("bars_1m").error().kind(), DataError::Kind::Json);
}

TEST_F(MetadataDbTest, TwoHandlesWriteAtTheSameTime) {
  auto first = open();
  auto second = open();
  constexpr int kPerHandle = 40;
  std::atomic<int> failures{0};
  // Each thread uses its own connection. The prefix keeps version ids apart, as "a0" and "b0"
  // would otherwise collide on the unique id, while both threads compete for the same dataset and
  // its active flag.
  auto writer = [&](const MetadataDb& db, const std::string& prefix, SymbolId symbol) {
    for (int i = 0; i < kPerHandle; ++i) {
      if (!db.upsert_symbol(btc_usdt(symbol), std::nullopt, std::nullopt, json("{}")).ok()) {
        ++failures;
      }
      auto status =
          db.register_version("bars_1m", version(prefix + std::to_string(i), i), "/r", true);
      if (!status.ok()) {
        ADD_FAILURE() << status.error().display();
        ++failures;
      }
    }
  };
  // std::thread copies its arguments, so the handles are passed by reference wrapper. They outlive
  // the threads because both are joined before the test ends.
  std::thread a(writer, std::cref(first), "a", 1);
  std::thread b(writer, std::cref(second), "b", 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first.list_versions("bars_1m")->size(), 2u * kPerHandle);
  Raw raw(path_);
  // All 80 registrations ask to be active. Exactly one active row is left only if deactivating the
  // old version and inserting the new one happen as a single step across connections.
  EXPECT_EQ(raw.rows("SELECT count(*) FROM dataset_versions WHERE is_active"), Rows{"1"});
  EXPECT_EQ(raw.rows("SELECT count(*) FROM datasets"), Rows{"1"});
  EXPECT_EQ(second.list_symbols()->size(), 2u);
}

TEST_F(MetadataDbTest, HandlesOpeningANewFileTogetherMigrateItOnce) {
  std::vector<std::thread> openers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop variable changes while the threads run. The
    // thread vector and the counter are captured by reference and live until the joins.
    openers.emplace_back([&, i] {
      auto db = MetadataDb::open(path_);
      if (!db.ok()) {
        ADD_FAILURE() << db.error().display();
        ++failures;
        return;
      }
      auto status =
          db->register_version("bars_1m", version("v" + std::to_string(i), i), "/r", false);
      if (!status.ok()) {
        ADD_FAILURE() << status.error().display();
        ++failures;
      }
    });
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(failures.load(), 0);
  Raw raw(path_);
  // Eight openers may all find the file without a schema, yet only one may record the migration;
  // the others have to notice that it is done.
  EXPECT_EQ(raw.rows("SELECT count(*) FROM schema_migrations"), Rows{"1"});
  EXPECT_EQ(raw.rows("SELECT count(*) FROM datasets"), Rows{"1"});
  EXPECT_EQ(raw.rows("SELECT count(*) FROM dataset_versions"), Rows{"8"});
}

// A writer that holds the file's write lock for a while delays a registration instead of
// failing it.
TEST_F(MetadataDbTest, WaitsForAnotherConnectionsWriteLock) {
  auto db = open();
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    Raw raw(path_);
    raw.exec("BEGIN IMMEDIATE");
    raw.exec("INSERT INTO schema_migrations VALUES ('held', 'x')");
    // Set only after BEGIN IMMEDIATE has taken the write lock, so the main thread cannot start
    // registering before the lock is held.
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raw.exec("COMMIT");
  });
  while (!locked) std::this_thread::yield();
  auto status = db.register_version("bars_1m", version("a", 1), "/r", true);
  holder.join();
  EXPECT_TRUE(status.ok()) << status.error().display();
  EXPECT_EQ(db.active_version("bars_1m")->id, "a");
}

TEST_F(MetadataDbTest, AnOperationThatThrowsPoisonsTheHandleAndItsCopies) {
  auto db = open();
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(), std::nullopt, std::nullopt, json("{}")).ok());
  // The copy shares the lock and connection of db, so the failure caused through db must show up
  // here too.
  const MetadataDb copy = db;
  MetadataDbTestAccess::throw_while_locked(db);
  const std::string poisoned = "data error: sqlite connection mutex poisoned";
  EXPECT_EQ(copy.symbol_by_id(1).error().display(), poisoned);
  EXPECT_EQ(db.list_symbols().error().display(), poisoned);
  EXPECT_EQ(db.find_symbol("BTC", "USDT", "CryptoSpot", "binance").error().display(), poisoned);
  EXPECT_EQ(db.upsert_symbol(btc_usdt(3), std::nullopt, std::nullopt, json("{}")).error().display(),
            poisoned);
  EXPECT_EQ(db.upsert_symbol_mapping({"p", "r", 1, 0, std::nullopt}).error().display(), poisoned);
  EXPECT_EQ(db.list_versions("bars_1m").error().display(), poisoned);
  EXPECT_EQ(db.active_version("bars_1m").error().display(), poisoned);
  EXPECT_EQ(db.check_version("bars_1m", "a").error().display(), poisoned);
  EXPECT_EQ(db.register_version("bars_1m", version("a", 1), "/r", true).error().display(),
            poisoned);
  // Nothing reached the file, and another handle on it is unaffected.
  auto other = open();
  // The one symbol is the row written before the failure; symbol 3, the mapping and the version
  // were refused.
  EXPECT_EQ(other.list_symbols()->size(), 1u);
  EXPECT_TRUE(other.list_versions("bars_1m")->empty());
}

TEST_F(MetadataDbTest, AnAllocationThatFailsPoisonsNothing) {
  auto db = open();
  ASSERT_TRUE(db.upsert_symbol(btc_usdt(), std::nullopt, std::nullopt, json("{}")).ok());
  // The list is built in order before the loop body runs, so the write already follows the failed
  // read on the same connection, and both results are checked afterwards.
  for (const kx_common::Status& failed : {MetadataDbTestAccess::read_out_of_memory(db),
                                          MetadataDbTestAccess::write_out_of_memory(db)}) {
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is_out_of_memory());
    EXPECT_EQ(failed.error().display(), "data error: out of memory");
  }
  // The interrupted write was rolled back, and the connection serves reads and writes.
  ASSERT_TRUE(db.list_symbols().ok());
  // Symbol 9 was visible inside the interrupted transaction, so a count of one shows that it was
  // undone.
  EXPECT_EQ(db.list_symbols()->size(), 1u);
  EXPECT_TRUE(db.upsert_symbol(btc_usdt(3), std::nullopt, std::nullopt, json("{}")).ok());
  // Counted through a new connection: were the old transaction still open, symbol 3 would be
  // visible to db alone and the count here would be 1.
  EXPECT_EQ(open().list_symbols()->size(), 2u);
}

TEST_F(MetadataDbTest, CopiesShareTheConnection) {
  std::optional<MetadataDb> copy;
  {
    auto db = open();
    // Once this scope ends the copy is the only owner left, and it has to keep the connection
    // open.
    copy = db;
  }
  ASSERT_TRUE(copy->upsert_symbol(btc_usdt(), std::nullopt, std::nullopt, json("{}")).ok());
  EXPECT_EQ(copy->symbol_by_id(1)->ticker, "BTCUSDT");
}

TEST_F(MetadataDbTest, RegistrationLogsTheDatasetAndFirstSymbol) {
  // Opened before the sink is installed, so the message about opening the store is not among the
  // captured records.
  auto db = open();
  auto sink = std::make_shared<kx_common::log::CaptureSink>();
  kx_common::log::replace_sink(sink);
  ASSERT_TRUE(db.register_version("bars_1m", version("a", 1, {5, 6}), "/r", true).ok());
  // With no symbols there is no first one to log, and the message says symbol_id=0 instead.
  ASSERT_TRUE(db.register_version("bars_1m", version("b", 2, {}), "/r", true).ok());
  kx_common::log::replace_sink(nullptr);
  std::vector<std::string> texts;
  for (const auto& record : sink->records()) {
    if (record.target == "kx_data::metadata") texts.push_back(record.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "registered dataset version dataset=\"bars_1m\" symbol_id=5",
                       "registered dataset version dataset=\"bars_1m\" symbol_id=0"}));
}

}  // namespace
}  // namespace kx_data
