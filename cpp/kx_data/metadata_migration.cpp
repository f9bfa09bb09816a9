// Schema migration "0001_initial" of the metadata database.
#include <chrono>

#include "kx_common/rfc3339.h"
#include "kx_data/metadata.h"
#include "kx_data/sqlite.h"

namespace kx_data {

using kx_common::Status;

namespace {

constexpr const char* kPrelude =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " id TEXT PRIMARY KEY,"
    " applied_at TEXT NOT NULL);";

// The primary key of this migration's row in schema_migrations. A file is recognised as migrated
// by this exact text, so changing it would make existing files count as unmigrated.
constexpr const char* kInitialMigrationId = "0001_initial";

// Each statement has IF NOT EXISTS, so a table that is already there keeps its columns as they
// are: editing a definition here changes new files only. Instants are TEXT columns, and
// symbols.id, being INTEGER PRIMARY KEY, is the rowid itself.
constexpr const char* kInitialMigration = R"sql(
CREATE TABLE IF NOT EXISTS datasets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  schema_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  description TEXT
);
CREATE TABLE IF NOT EXISTS dataset_versions (
  id TEXT PRIMARY KEY,
  dataset_id TEXT NOT NULL REFERENCES datasets(id),
  version_tag TEXT,
  created_at TEXT NOT NULL,
  schema_hash TEXT NOT NULL,
  row_count INTEGER NOT NULL,
  time_start TEXT NOT NULL,
  time_end TEXT NOT NULL,
  symbols_json TEXT NOT NULL,
  source_hash TEXT NOT NULL,
  parquet_root TEXT NOT NULL,
  is_active BOOLEAN NOT NULL DEFAULT FALSE,
  metadata TEXT
);
CREATE TABLE IF NOT EXISTS symbols (
  id INTEGER PRIMARY KEY,
  ticker TEXT NOT NULL,
  asset_class TEXT NOT NULL,
  exchange TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  quote_currency TEXT NOT NULL,
  tick_size REAL NOT NULL,
  lot_size REAL NOT NULL,
  margin_required REAL,
  active_from TEXT,
  active_to TEXT,
  metadata TEXT
);
CREATE TABLE IF NOT EXISTS symbol_mappings (
  provider TEXT NOT NULL,
  raw_symbol TEXT NOT NULL,
  symbol_id INTEGER NOT NULL REFERENCES symbols(id),
  valid_from TEXT NOT NULL,
  valid_to TEXT,
  PRIMARY KEY (provider, raw_symbol, valid_from)
);
CREATE TABLE IF NOT EXISTS runs (
  id TEXT PRIMARY KEY,
  created_at TEXT NOT NULL,
  user_id TEXT,
  strategy_name TEXT NOT NULL,
  strategy_hash TEXT NOT NULL,
  config_json TEXT NOT NULL,
  params_json TEXT NOT NULL,
  data_versions TEXT NOT NULL,
  rng_seed INTEGER NOT NULL,
  engine_version TEXT NOT NULL,
  status TEXT NOT NULL,
  duration_ms INTEGER,
  metrics_json TEXT,
  manifest_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS quality_reports (
  id TEXT PRIMARY KEY,
  dataset_id TEXT NOT NULL REFERENCES datasets(id),
  version_id TEXT NOT NULL REFERENCES dataset_versions(id),
  created_at TEXT NOT NULL,
  symbol_id INTEGER NOT NULL,
  report_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dataset_versions_dataset_id ON dataset_versions(dataset_id);
CREATE INDEX IF NOT EXISTS idx_dataset_versions_active ON dataset_versions(dataset_id, is_active);
CREATE INDEX IF NOT EXISTS idx_symbol_mappings_lookup
  ON symbol_mappings(provider, raw_symbol, valid_to);
CREATE INDEX IF NOT EXISTS idx_quality_reports_dataset_version
  ON quality_reports(dataset_id, version_id);
)sql";

// The answer is whether the query yields a row; the id is a primary key, so there is at most one.
// Needs the table that the prelude creates.
kx_common::Result<bool> migration_recorded(sqlite3* db) {
  KX_ASSIGN_OR_RETURN(
      auto query, SqliteStatement::prepare(db, "SELECT 1 FROM schema_migrations WHERE id = ?1"));
  KX_TRY(query.bind_text(1, kInitialMigrationId));
  return query.step();
}

// Must run inside a write transaction, so that the tables and the row recording them are committed
// together.
Status apply_initial_migration(sqlite3* db) {
  // Another connection may have migrated the file since the first look.
  KX_ASSIGN_OR_RETURN(const bool recorded, migration_recorded(db));
  if (recorded) return kx_common::ok_status();
  KX_TRY(sqlite_execute(db, kInitialMigration));
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The applied_at column holds text, so the nanosecond count is formatted first; a failure
  // returns before the migration is recorded.
  KX_ASSIGN_OR_RETURN(const std::string applied_at, kx_common::format_rfc3339_nanos(now));
  KX_ASSIGN_OR_RETURN(auto insert,
                      SqliteStatement::prepare(
                          db, "INSERT INTO schema_migrations (id, applied_at) VALUES (?1, ?2)"));
  KX_TRY(insert.bind_text(1, kInitialMigrationId));
  KX_TRY(insert.bind_text(2, applied_at));
  return insert.run();
}

}  // namespace

// Runs the prelude, looks for the migration's row and applies the migration when it is absent, all
// under the connection's mutex.
Status MetadataDb::migrate() const {
  return with_lock([](sqlite3* db) -> Status {
    KX_TRY(sqlite_execute(db, kPrelude));
    KX_ASSIGN_OR_RETURN(const bool recorded, migration_recorded(db));
    // A file that is already migrated leaves here without opening the write transaction.
    if (recorded) return kx_common::ok_status();
    // Migrating takes the write lock first, so that handles opening a new file at the same
    // time apply the migration once, whole.
    return sqlite_write_transaction(db, [db] { return apply_initial_migration(db); });
  });
}

}  // namespace kx_data
