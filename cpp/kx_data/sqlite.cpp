/*
 * Wraps the SQLite C interface so that failures come back as results and statements are released
 * by their owner. A statement is prepared, its parameters are bound, and step() is called until it
 * gives false; row() reads the current row in between. A SqliteRow only borrows the statement, so
 * its values must be read before the next step and while the statement lives. Parameters count
 * from 1, but result columns count from 0.
 */
#include "kx_data/sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

// SQLite keeps only the latest error of a connection, so this must be called before another call
// on `db` replaces it.
DataError sqlite_error(sqlite3* db) {
  DataError error = DataError::sqlite(sqlite3_errmsg(db));
  if (sqlite3_errcode(db) == SQLITE_NOMEM) return std::move(error).as_out_of_memory();
  return error;
}

Status sqlite_execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return kx_common::ok_status();
  // sqlite3_exec allocates `message`, so its text is read before it is freed. It can stay null, in
  // which case the connection's own message is used and the free does nothing.
  DataError error = DataError::sqlite(message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return error;
}

// Must not be called with a transaction already open on `db`: SQLite refuses a nested BEGIN, and
// that error returns before `body` runs or a rollback is tried, leaving the outer transaction
// alone.
Status sqlite_write_transaction(sqlite3* db, const std::function<Status()>& body) {
  KX_TRY(sqlite_execute(db, "BEGIN IMMEDIATE"));
  Status status = body();
  // `status` keeps the error of `body` or of COMMIT, while the rollback's result is dropped.
  // Autocommit is tested because SQLite ends the transaction by itself on some errors, and then
  // nothing is left to roll back.
  if (status.ok()) status = sqlite_execute(db, "COMMIT");
  // A failed COMMIT (a busy file, say) can leave the transaction open.
  if (!status.ok() && sqlite3_get_autocommit(db) == 0) (void)sqlite_execute(db, "ROLLBACK");
  return status;
}

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

DataError SqliteRow::type_error(int index) const {
  const char* name = sqlite3_column_name(statement_, index);
  return DataError::sqlite(std::string("Invalid column type ") +
                           storage_class_name(sqlite3_column_type(statement_, index)) +
                           " at index: " + std::to_string(index) +
                           ", name: " + (name != nullptr ? name : ""));
}

Result<std::string> SqliteRow::text(int index) const {
  // The type is asked for before the text is fetched, because fetching may convert the value and
  // make a later type query meaningless.
  if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) return type_error(index);
  const auto* bytes = sqlite3_column_text(statement_, index);
  // Fetched after the text, so it counts the UTF-8 bytes just returned. Using this length also
  // keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(statement_, index);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

Result<int64_t> SqliteRow::integer(int index) const {
  if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) return type_error(index);
  return static_cast<int64_t>(sqlite3_column_int64(statement_, index));
}

Result<uint32_t> SqliteRow::unsigned32(int index) const {
  KX_ASSIGN_OR_RETURN(const int64_t value, integer(index));
  // Compared as a 64-bit value before narrowing: 4294967295 passes, whereas 4294967296 is refused
  // instead of wrapping to 0.
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    return DataError::sqlite("Integer " + std::to_string(value) + " out of range at index " +
                             std::to_string(index));
  }
  return static_cast<uint32_t>(value);
}

Result<uint64_t> SqliteRow::unsigned64(int index) const {
  KX_ASSIGN_OR_RETURN(const int64_t value, integer(index));
  // Only the lower bound needs a test, since each non-negative int64 fits into uint64.
  if (value < 0) {
    return DataError::sqlite("Integer " + std::to_string(value) + " out of range at index " +
                             std::to_string(index));
  }
  return static_cast<uint64_t>(value);
}

Result<double> SqliteRow::real(int index) const {
  const int type = sqlite3_column_type(statement_, index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return type_error(index);
  // Integers beyond 2^53 in magnitude may be rounded by this widening.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(statement_, index));
  return sqlite3_column_double(statement_, index);
}

Result<std::optional<double>> SqliteRow::optional_real(int index) const {
  // Only NULL becomes an empty optional; text or a blob still reaches real() and fails there.
  if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::optional<double>();
  KX_ASSIGN_OR_RETURN(const double value, real(index));
  return std::optional<double>(value);
}

Result<SqliteStatement> SqliteStatement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed explicitly, so `sql` need not end in a zero byte. The null tail argument
  // means that only the first statement in the text is compiled and the rest is not reported.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return sqlite_error(db);
  }
  return SqliteStatement(db, statement);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(other.statement_) {
  // Leaves one owner: the moved-from object's destructor then finalizes a null pointer, which
  // SQLite ignores.
  other.statement_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this test, self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = other.statement_;
    other.statement_ = nullptr;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

Status SqliteStatement::check_bind(int code) {
  if (code == SQLITE_OK) return kx_common::ok_status();
  return sqlite_error(db_);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `value` may go away once this
// returns.
Status SqliteStatement::bind_text(int index, std::string_view value) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  return check_bind(sqlite3_bind_text64(statement_, index, value.empty() ? "" : value.data(),
                                        value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& value) {
  if (!value) return check_bind(sqlite3_bind_null(statement_, index));
  return bind_text(index, *value);
}

Status SqliteStatement::bind_integer(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(statement_, index, value));
}

Status SqliteStatement::bind_real(int index, double value) {
  return check_bind(sqlite3_bind_double(statement_, index, value));
}

Status SqliteStatement::bind_optional_real(int index, std::optional<double> value) {
  if (!value) return check_bind(sqlite3_bind_null(statement_, index));
  return bind_real(index, *value);
}

Result<bool> SqliteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Every code other than row or done ends up here, a busy database included; no retry is made at
  // this level.
  return sqlite_error(db_);
}

Status SqliteStatement::run() {
  while (true) {
    // Rows that do appear are stepped over unread, so the statement still runs to completion.
    KX_ASSIGN_OR_RETURN(const bool has_row, step());
    if (!has_row) return kx_common::ok_status();
  }
}

}  // namespace kx_data
