/*
 * Keeps symbols, symbol mappings and dataset versions in a SQLite database. Queries and writes run
 * as a body passed to with_lock or with_read_lock, which hold the connection's one mutex
 * meanwhile; query results leave through captured variables, and a failed single-row lookup
 * becomes an error after the lock is released. Writes that belong together go through
 * sqlite_write_transaction. An exception in a write that cannot be undone marks the connection
 * poisoned, and later calls are refused. Instants are stored as RFC 3339 text, and structured
 * values as JSON text.
 */
#include "kx_data/metadata.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "kx_common/log.h"
#include "kx_common/out_of_memory.h"
#include "kx_common/rfc3339.h"
#include "kx_common/uuid.h"
#include "kx_data/json_columns.h"
#include "kx_data/schema_json.h"
#include "kx_data/sqlite.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

namespace {

constexpr std::string_view kTarget = "kx_data::metadata";
// How long a connection waits for another connection's lock before reporting it busy.
constexpr int kBusyTimeoutMillis = 5'000;

// Shared start of the symbol queries. The trailing space matters because callers append their
// WHERE or ORDER BY directly, and the column order is the one symbol_from_row receives.
constexpr const char* kSymbolColumns =
    "SELECT id, ticker, asset_class, exchange, base_currency, quote_currency, tick_size, "
    "lot_size, margin_required FROM symbols ";

// Already contains the WHERE clause with the dataset name as ?1, so callers continue with AND or
// ORDER BY and must bind the name first. DatasetVersion::from_row receives the columns in this
// order.
constexpr const char* kVersionColumns =
    "SELECT v.id, d.name, v.created_at, v.schema_hash, v.row_count, v.time_start, v.time_end, "
    "v.symbols_json, v.source_hash, v.metadata "
    "FROM dataset_versions v JOIN datasets d ON v.dataset_id = d.id WHERE d.name = ?1 ";

// Wall-clock time since the Unix epoch, not a monotonic clock, because the value is stored as a
// calendar instant.
int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An absent instant stays absent, so that it is bound as an optional text instead of as a made-up
// date. An instant that cannot be formatted is returned as an error.
Result<std::optional<std::string>> optional_instant_text(std::optional<int64_t> nanos) {
  if (!nanos) return std::optional<std::string>();
  KX_ASSIGN_OR_RETURN(std::string text, kx_common::format_rfc3339_nanos(*nanos));
  return std::optional<std::string>(std::move(text));
}

// Every row of a prepared query, converted with `convert`.
template <typename Record, typename Convert>
Result<std::vector<Record>> collect_rows(SqliteStatement& query, Convert convert) {
  // Stops at the first failing step or conversion and returns that error, so callers get the full
  // list or none of it. A query without rows gives an empty vector.
  std::vector<Record> records;
  while (true) {
    KX_ASSIGN_OR_RETURN(const bool has_row, query.step());
    if (!has_row) return records;
    KX_ASSIGN_OR_RETURN(Record record, convert(query.row()));
    records.push_back(std::move(record));
  }
}

}  // namespace

// The state behind a MetadataDb, held by shared_ptr. The mutex guards both the SQLite handle and
// the poisoned flag, so read or change them with it held.
struct MetadataDb::Connection {
  std::mutex mutex;
  sqlite3* db = nullptr;
  // Set by with_lock when a write was interrupted and could not be rolled back. Nothing here
  // resets it, so the connection stays refused until the database is opened anew.
  bool poisoned = false;

  // Also covers a failed open: SQLite may still have produced a handle that needs closing, and
  // closing a null one does nothing.
  ~Connection() { sqlite3_close_v2(db); }
};

// Runs a write body under the mutex. The mutex is not recursive, so a body must not call another
// method of the same MetadataDb, or it would deadlock. Errors returned as a Status pass straight
// through; the handler below deals with exceptions alone.
Status MetadataDb::with_lock(const std::function<Status(sqlite3*)>& body) const {
  std::lock_guard lock(connection_->mutex);
  if (connection_->poisoned) return DataError::data("sqlite connection mutex poisoned");
  sqlite3* db = connection_->db;
  try {
    return body(db);
  } catch (...) {
    // A failed allocation leaves the file as it was once the transaction it interrupted is
    // rolled back (a single statement is atomic by itself).
    std::optional<DataError> failure = kx_common::allocation_failure(std::current_exception());
    // Autocommit is 0 while a transaction is open. The result of the ROLLBACK is ignored because
    // the next line asks SQLite itself whether the transaction has ended.
    if (failure && sqlite3_get_autocommit(db) == 0) (void)sqlite_execute(db, "ROLLBACK");
    // Back in autocommit mode nothing is left half-done, so the failed allocation is returned as
    // an ordinary error and the connection stays usable. If a transaction is still open, or the
    // exception was of another kind, control falls through to the poisoning.
    if (failure && sqlite3_get_autocommit(db) != 0) return std::move(*failure);
    // The operation stopped half-way: later users must not trust the connection's state.
    connection_->poisoned = true;
    // Rethrown after the flag is set, so the caller sees the original exception while later calls
    // find the connection refused.
    throw;
  }
}

// For bodies that change nothing. An interrupted read leaves no half-made change, so this variant
// neither rolls back nor poisons, but it does refuse a connection that an earlier write poisoned.
// Use with_lock for anything that writes.
Status MetadataDb::with_read_lock(const std::function<Status(sqlite3*)>& body) const {
  std::lock_guard lock(connection_->mutex);
  if (connection_->poisoned) return DataError::data("sqlite connection mutex poisoned");
  return kx_common::out_of_memory_as_error({}, [&] { return body(connection_->db); });
}

// Opens or creates the database and brings its schema up to date before handing it out, so a
// returned handle has passed migration. On any failure the connection is closed as its last
// shared_ptr goes away.
Result<MetadataDb> MetadataDb::open(const std::string& path) {
  KX_INFO(kTarget, "opening sqlite metadata store", {"path", path});
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name such as meta.db has an empty parent, which create_directories need not and
  // should not be given.
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return DataError::io(parent.string(), error);
  }
  auto connection = std::make_shared<Connection>();
  // The handle's mutex serialises all use, so SQLite's own connection mutex is left out.
  const int code = sqlite3_open_v2(
      path.c_str(), &connection->db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open usually still leaves a handle that holds the detailed message. It is null when
  // SQLite could not allocate one, and the text then comes from the result code alone.
  if (code != SQLITE_OK) {
    return (connection->db != nullptr ? sqlite_error(connection->db)
                                      : DataError::sqlite(sqlite3_errstr(code)))
        .naming(path);
  }
  // Set before the migration, so that its statements also wait for a lock held by another
  // connection instead of failing at once.
  sqlite3_busy_timeout(connection->db, kBusyTimeoutMillis);
  MetadataDb handle(std::move(connection));
  // SQLite opens the file lazily: a file it cannot open, or one that is no database, fails at
  // the first statement.
  if (auto migrated = handle.migrate(); !migrated.ok()) {
    // Only SQLite errors get the path added; errors of other kinds are returned as they are.
    if (migrated.error().kind() != DataError::Kind::Sqlite) return std::move(migrated).error();
    return migrated.error().naming(path);
  }
  return handle;
}

// Returns the symbol with this id, or a symbol-not-found error. A failing query or row conversion
// is reported as its own error, not as a missing symbol.
Result<SymbolInfo> MetadataDb::symbol_by_id(SymbolId id) const {
  std::optional<SymbolInfo> found;
  KX_TRY(with_read_lock([&](sqlite3* db) -> Status {
    KX_ASSIGN_OR_RETURN(
        auto query, SqliteStatement::prepare(db, std::string(kSymbolColumns) + "WHERE id = ?1"));
    KX_TRY(query.bind_integer(1, id));
    KX_ASSIGN_OR_RETURN(const bool has_row, query.step());
    // No row is a success for the body; `found` stays empty, and the not-found error is built once
    // the mutex is free.
    if (!has_row) return kx_common::ok_status();
    KX_ASSIGN_OR_RETURN(found, symbol_from_row(query.row()));
    return kx_common::ok_status();
  }));
  if (!found) return DataError::symbol_not_found("symbol_id " + std::to_string(id) + " not found");
  return std::move(*found);
}

Result<std::vector<SymbolInfo>> MetadataDb::list_symbols() const {
  std::vector<SymbolInfo> symbols;
  KX_TRY(with_read_lock([&](sqlite3* db) -> Status {
    KX_ASSIGN_OR_RETURN(auto query,
                        SqliteStatement::prepare(db, std::string(kSymbolColumns) + "ORDER BY id"));
    // The statement is local to the body, so it is destroyed while the mutex is still held, and
    // the rows have been copied into records by then.
    KX_ASSIGN_OR_RETURN(symbols, collect_rows<SymbolInfo>(query, symbol_from_row));
    return kx_common::ok_status();
  }));
  return symbols;
}

// Currencies and exchange match without regard to ASCII case, while the asset class must match
// exactly: "btc" finds a row stored as "BTC", but "Spot" does not find "spot". If several rows
// match, the one with the lowest id is returned, so the answer does not depend on scan order.
Result<SymbolInfo> MetadataDb::find_symbol(std::string_view base_currency,
                                           std::string_view quote_currency,
                                           std::string_view asset_class,
                                           std::string_view exchange) const {
  std::optional<SymbolInfo> found;
  KX_TRY(with_read_lock([&](sqlite3* db) -> Status {
    KX_ASSIGN_OR_RETURN(
        auto query,
        SqliteStatement::prepare(
            db, std::string(kSymbolColumns) +
                    "WHERE base_currency = ?1 COLLATE NOCASE AND quote_currency = ?2 COLLATE "
                    "NOCASE AND asset_class = ?3 AND exchange = ?4 COLLATE NOCASE "
                    "ORDER BY id LIMIT 1"));
    KX_TRY(query.bind_text(1, base_currency));
    KX_TRY(query.bind_text(2, quote_currency));
    KX_TRY(query.bind_text(3, asset_class));
    KX_TRY(query.bind_text(4, exchange));
    KX_ASSIGN_OR_RETURN(const bool has_row, query.step());
    if (!has_row) return kx_common::ok_status();
    KX_ASSIGN_OR_RETURN(found, symbol_from_row(query.row()));
    return kx_common::ok_status();
  }));
  if (!found) {
    return DataError::symbol_not_found("no symbol found for " + std::string(base_currency) + "-" +
                                       std::string(quote_currency) + ":" +
                                       std::string(asset_class) + " on " + std::string(exchange));
  }
  return std::move(*found);
}

namespace {

// The texts of one symbol row's instants and metadata, made before the connection is locked.
struct SymbolRowTexts {
  // Empty when the symbol has no such bound; the column then becomes NULL.
  std::optional<std::string> active_from;
  std::optional<std::string> active_to;
  std::string metadata;
};

// Does the steps that can fail on bad input up front, so an instant that cannot be formatted is
// reported before the mutex is taken or a row is touched.
Result<SymbolRowTexts> symbol_row_texts(std::optional<int64_t> active_from,
                                        std::optional<int64_t> active_to,
                                        const kx_common::json::Value& metadata) {
  SymbolRowTexts texts;
  KX_ASSIGN_OR_RETURN(texts.active_from, optional_instant_text(active_from));
  KX_ASSIGN_OR_RETURN(texts.active_to, optional_instant_text(active_to));
  texts.metadata = compact_json_text(metadata);
  return texts;
}

// Inserts the row or, if the id exists, overwrites its other columns in place. Absent optional
// values overwrite too: saving a symbol without active_to clears a stored one. A new column has to
// be added to the column list, the placeholders, the update list and the bindings alike.
Status insert_symbol_row(sqlite3* db, const SymbolInfo& symbol, const SymbolRowTexts& texts) {
  KX_ASSIGN_OR_RETURN(
      auto insert,
      SqliteStatement::prepare(
          db,
          "INSERT INTO symbols (id, ticker, asset_class, exchange, base_currency, "
          "quote_currency, tick_size, lot_size, margin_required, active_from, active_to, "
          "metadata) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
          "ON CONFLICT(id) DO UPDATE SET ticker = excluded.ticker, "
          "asset_class = excluded.asset_class, exchange = excluded.exchange, "
          "base_currency = excluded.base_currency, quote_currency = excluded.quote_currency, "
          "tick_size = excluded.tick_size, lot_size = excluded.lot_size, "
          "margin_required = excluded.margin_required, active_from = excluded.active_from, "
          "active_to = excluded.active_to, metadata = excluded.metadata"));
  KX_TRY(insert.bind_integer(1, symbol.id));
  KX_TRY(insert.bind_text(2, symbol.ticker));
  KX_TRY(insert.bind_text(3, asset_class_name(symbol.asset_class)));
  KX_TRY(insert.bind_text(4, symbol.exchange));
  KX_TRY(insert.bind_text(5, symbol.base_currency));
  KX_TRY(insert.bind_text(6, symbol.quote_currency));
  KX_TRY(insert.bind_real(7, symbol.tick_size));
  KX_TRY(insert.bind_real(8, symbol.lot_size));
  KX_TRY(insert.bind_optional_real(9, symbol.margin_required));
  KX_TRY(insert.bind_optional_text(10, texts.active_from));
  KX_TRY(insert.bind_optional_text(11, texts.active_to));
  KX_TRY(insert.bind_text(12, texts.metadata));
  return insert.run();
}

// The mapping's valid_from and valid_to texts.
using MappingTexts = std::pair<std::string, std::optional<std::string>>;

Result<MappingTexts> mapping_texts(const SymbolMapping& mapping) {
  KX_ASSIGN_OR_RETURN(std::string valid_from, kx_common::format_rfc3339_nanos(mapping.valid_from));
  KX_ASSIGN_OR_RETURN(auto valid_to, optional_instant_text(mapping.valid_to));
  return MappingTexts{std::move(valid_from), std::move(valid_to)};
}

// A mapping is identified by provider, raw symbol and valid_from. Saving the same three again
// changes its symbol_id and valid_to, while the same raw symbol with a later valid_from becomes a
// second row, which keeps the history of a reused name. It does not shorten the earlier row's
// valid_to.
Status insert_mapping_row(sqlite3* db, const SymbolMapping& mapping, const MappingTexts& texts) {
  KX_ASSIGN_OR_RETURN(
      auto insert,
      SqliteStatement::prepare(
          db,
          "INSERT INTO symbol_mappings (provider, raw_symbol, symbol_id, valid_from, valid_to) "
          "VALUES (?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(provider, raw_symbol, valid_from) DO UPDATE SET "
          "symbol_id = excluded.symbol_id, valid_to = excluded.valid_to"));
  KX_TRY(insert.bind_text(1, mapping.provider));
  KX_TRY(insert.bind_text(2, mapping.raw_symbol));
  KX_TRY(insert.bind_integer(3, mapping.symbol_id));
  KX_TRY(insert.bind_text(4, texts.first));
  KX_TRY(insert.bind_optional_text(5, texts.second));
  return insert.run();
}

}  // namespace

// One statement is atomic by itself, so no explicit transaction is opened here, nor in
// upsert_symbol_mapping.
Status MetadataDb::upsert_symbol(const SymbolInfo& symbol, std::optional<int64_t> active_from,
                                 std::optional<int64_t> active_to,
                                 const kx_common::json::Value& metadata) const {
  KX_ASSIGN_OR_RETURN(const auto texts, symbol_row_texts(active_from, active_to, metadata));
  return with_lock([&](sqlite3* db) { return insert_symbol_row(db, symbol, texts); });
}

Status MetadataDb::upsert_symbol_mapping(const SymbolMapping& mapping) const {
  KX_ASSIGN_OR_RETURN(const auto texts, mapping_texts(mapping));
  return with_lock([&](sqlite3* db) { return insert_mapping_row(db, mapping, texts); });
}

// Stores both rows in one transaction, so a reader does not see the symbol without its mapping.
// mapping.symbol_id is written as the caller gave it and is not taken from `symbol`.
Status MetadataDb::upsert_symbol_with_mapping(const SymbolInfo& symbol,
                                              std::optional<int64_t> active_from,
                                              std::optional<int64_t> active_to,
                                              const kx_common::json::Value& metadata,
                                              const SymbolMapping& mapping) const {
  KX_ASSIGN_OR_RETURN(const auto symbol_texts, symbol_row_texts(active_from, active_to, metadata));
  // Both sets of texts are ready before the lock, so a bad instant in the mapping also stops the
  // symbol from being written.
  KX_ASSIGN_OR_RETURN(const auto texts, mapping_texts(mapping));
  return with_lock([&](sqlite3* db) {
    return sqlite_write_transaction(db, [&]() -> Status {
      // The symbol goes first, so its row exists by the time a mapping that names it is added. An
      // error here returns before the mapping is tried.
      KX_TRY(insert_symbol_row(db, symbol, symbol_texts));
      return insert_mapping_row(db, mapping, texts);
    });
  });
}

// An unknown dataset is not an error: the join finds no rows and the list is empty.
Result<std::vector<DatasetVersion>> MetadataDb::list_versions(std::string_view dataset) const {
  std::vector<DatasetVersion> versions;
  KX_TRY(with_read_lock([&](sqlite3* db) -> Status {
    // Versions created in the same nanosecond come newest-registered first.
    KX_ASSIGN_OR_RETURN(
        auto query, SqliteStatement::prepare(db, std::string(kVersionColumns) +
                                                     "ORDER BY v.created_at DESC, v.rowid DESC"));
    KX_TRY(query.bind_text(1, dataset));
    KX_ASSIGN_OR_RETURN(versions, collect_rows<DatasetVersion>(query, DatasetVersion::from_row));
    return kx_common::ok_status();
  }));
  return versions;
}

// Picks the newest version flagged active, with the later-inserted row winning a tie on
// created_at, the same order as list_versions. Inactive versions are not used as a fallback, so a
// dataset that has only those gives an error, as an unknown one does.
Result<DatasetVersion> MetadataDb::active_version(std::string_view dataset) const {
  std::optional<DatasetVersion> found;
  KX_TRY(with_read_lock([&](sqlite3* db) -> Status {
    KX_ASSIGN_OR_RETURN(
        auto query, SqliteStatement::prepare(db, std::string(kVersionColumns) +
                                                     "AND v.is_active ORDER BY v.created_at DESC, "
                                                     "v.rowid DESC LIMIT 1"));
    KX_TRY(query.bind_text(1, dataset));
    KX_ASSIGN_OR_RETURN(const bool has_row, query.step());
    if (!has_row) return kx_common::ok_status();
    KX_ASSIGN_OR_RETURN(found, DatasetVersion::from_row(query.row()));
    return kx_common::ok_status();
  }));
  if (!found) {
    return DataError::data("no active version found for dataset '" + std::string(dataset) + "'");
  }
  return std::move(*found);
}

// Tells whether the version belongs to this dataset. An id that exists under another dataset gives
// false, because both conditions apply to the joined row. A query failure is an error, not false.
Result<bool> MetadataDb::check_version(std::string_view dataset,
                                       std::string_view version_id) const {
  bool exists = false;
  KX_TRY(with_read_lock([&](sqlite3* db) -> Status {
    KX_ASSIGN_OR_RETURN(
        auto query,
        SqliteStatement::prepare(db,
                                 "SELECT 1 FROM dataset_versions v JOIN datasets d ON "
                                 "v.dataset_id = d.id WHERE d.name = ?1 AND v.id = ?2 LIMIT 1"));
    KX_TRY(query.bind_text(1, dataset));
    KX_TRY(query.bind_text(2, version_id));
    // The query selects a constant, so whether there was a row is the whole answer.
    KX_ASSIGN_OR_RETURN(exists, query.step());
    return kx_common::ok_status();
  }));
  return exists;
}

namespace {

// The id of the named dataset, created when it does not exist yet.
Result<std::string> dataset_id_for(sqlite3* db, std::string_view dataset) {
  // Called inside register_version's transaction, so the lookup and the insert belong together,
  // and a new dataset row shares the fate of the version that caused it.
  KX_ASSIGN_OR_RETURN(auto lookup,
                      SqliteStatement::prepare(db, "SELECT id FROM datasets WHERE name = ?1"));
  KX_TRY(lookup.bind_text(1, dataset));
  KX_ASSIGN_OR_RETURN(const bool exists, lookup.step());
  // An existing dataset keeps its stored schema, creation time and description; the values below
  // apply to new ones.
  if (exists) return lookup.row().text(0);

  KX_ASSIGN_OR_RETURN(std::string id, kx_common::uuid_v4());
  KX_ASSIGN_OR_RETURN(const std::string created_at, kx_common::format_rfc3339_nanos(now_nanos()));
  const std::string schema_json = canonical_schema_json_text();
  KX_ASSIGN_OR_RETURN(auto insert,
                      SqliteStatement::prepare(db,
                                               "INSERT INTO datasets (id, name, schema_json, "
                                               "created_at, description) VALUES (?1, ?2, ?3, ?4, "
                                               "?5)"));
  KX_TRY(insert.bind_text(1, id));
  KX_TRY(insert.bind_text(2, dataset));
  KX_TRY(insert.bind_text(3, schema_json));
  KX_TRY(insert.bind_text(4, created_at));
  KX_TRY(insert.bind_text(5, "Canonical bars dataset"));
  KX_TRY(insert.run());
  return id;
}

}  // namespace

// Adds one version row, creating its dataset if needed and optionally making the version the
// active one. All of it runs in a single transaction, so the switch from the old active version to
// the new one is not visible half-way.
Status MetadataDb::register_version(std::string_view dataset, const DatasetVersion& version,
                                    std::string_view parquet_root, bool set_active) const {
  KX_TRY(with_lock([&](sqlite3* db) -> Status {
    return sqlite_write_transaction(db, [&]() -> Status {
      KX_ASSIGN_OR_RETURN(const std::string dataset_id, dataset_id_for(db, dataset));
      // Must come before the insert, as it clears the flag on all of the dataset's versions and
      // would otherwise clear the new one as well. With set_active false the current active
      // version stays in place and the new row is stored inactive.
      if (set_active) {
        KX_ASSIGN_OR_RETURN(
            auto deactivate,
            SqliteStatement::prepare(
                db, "UPDATE dataset_versions SET is_active = FALSE WHERE dataset_id = ?1"));
        KX_TRY(deactivate.bind_text(1, dataset_id));
        KX_TRY(deactivate.run());
      }
      KX_ASSIGN_OR_RETURN(const std::string created_at,
                          kx_common::format_rfc3339_nanos(version.created_at));
      KX_ASSIGN_OR_RETURN(const std::string time_start,
                          kx_common::format_rfc3339_nanos(version.time_range.start));
      KX_ASSIGN_OR_RETURN(const std::string time_end,
                          kx_common::format_rfc3339_nanos(version.time_range.end));
      const std::string metadata = compact_json_text(version.metadata);
      // SQLite integers are signed 64-bit, so the largest count that fits is
      // 9,223,372,036,854,775,807. One more would turn negative in the cast below, so it is
      // refused here.
      if (version.row_count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return DataError::sqlite("row_count " + std::to_string(version.row_count) +
                                 " does not fit an INTEGER column");
      }
      // Unlike the symbol upserts, this insert has no conflict clause, so registering a version
      // does not update an existing row. version_tag is written as NULL, which is why the
      // placeholders run to ?12 for 13 columns.
      KX_ASSIGN_OR_RETURN(
          auto insert,
          SqliteStatement::prepare(
              db,
              "INSERT INTO dataset_versions (id, dataset_id, version_tag, created_at, "
              "schema_hash, row_count, time_start, time_end, symbols_json, source_hash, "
              "parquet_root, is_active, metadata) "
              "VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
      KX_TRY(insert.bind_text(1, version.id));
      KX_TRY(insert.bind_text(2, dataset_id));
      KX_TRY(insert.bind_text(3, created_at));
      KX_TRY(insert.bind_text(4, version.schema_hash));
      KX_TRY(insert.bind_integer(5, static_cast<int64_t>(version.row_count)));
      KX_TRY(insert.bind_text(6, time_start));
      KX_TRY(insert.bind_text(7, time_end));
      KX_TRY(insert.bind_text(8, symbols_json_text(version.symbols)));
      KX_TRY(insert.bind_text(9, version.source_hash));
      KX_TRY(insert.bind_text(10, parquet_root));
      KX_TRY(insert.bind_integer(11, set_active ? 1 : 0));
      KX_TRY(insert.bind_text(12, metadata));
      return insert.run();
    });
  }));
  // For the log line only, which names the first symbol, or 0 for a version without symbols. It is
  // reached only if the transaction succeeded.
  const SymbolId first_symbol = version.symbols.empty() ? 0 : version.symbols.front();
  KX_INFO(kTarget, "registered dataset version", {"dataset", dataset}, {"symbol_id", first_symbol});
  return kx_common::ok_status();
}

}  // namespace kx_data
