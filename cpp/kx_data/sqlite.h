#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kx_common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kx_data {

// The current error of a connection as DataError::Sqlite with the database's message.
kx_common::DataError sqlite_error(sqlite3* db);

// Runs a batch of statements without parameters.
kx_common::Status sqlite_execute(sqlite3* db, const char* sql);

// Runs `body` inside a transaction that takes the write lock at once ("BEGIN IMMEDIATE"), so
// that two connections never both hold a read lock and wait for each other to upgrade. Commits
// on success; on any failure after BEGIN rolls back (a failed rollback is ignored) and returns
// the first error.
kx_common::Status sqlite_write_transaction(sqlite3* db,
                                           const std::function<kx_common::Status()>& body);

// One result row of a stepped statement. Reads are strict: a NULL or a value of another storage
// class is an error naming the column, as is an integer outside the requested range.
class SqliteRow {
 public:
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}

  kx_common::Result<std::string> text(int index) const;
  kx_common::Result<int64_t> integer(int index) const;
  kx_common::Result<uint32_t> unsigned32(int index) const;
  kx_common::Result<uint64_t> unsigned64(int index) const;
  // REAL, or INTEGER widened.
  kx_common::Result<double> real(int index) const;
  kx_common::Result<std::optional<double>> optional_real(int index) const;

 private:
  kx_common::DataError type_error(int index) const;

  sqlite3_stmt* statement_;
};

// A prepared statement with positional parameters (1-based), finalized on destruction.
class SqliteStatement {
 public:
  static kx_common::Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql);

  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  kx_common::Status bind_text(int index, std::string_view value);
  kx_common::Status bind_optional_text(int index, const std::optional<std::string>& value);
  kx_common::Status bind_integer(int index, int64_t value);
  kx_common::Status bind_real(int index, double value);
  kx_common::Status bind_optional_real(int index, std::optional<double> value);

  // Advances to the next row: true when a row is available, false when the statement is done.
  kx_common::Result<bool> step();
  // Steps a statement that returns no rows to its end.
  kx_common::Status run();

  SqliteRow row() const { return SqliteRow(statement_); }

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  kx_common::Status check_bind(int code);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace kx_data
