#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace arrow {
class Status;
}

namespace kx_common {

// The one error type of the engine. Text-carrying kinds hold their detail; the library kinds
// (Io, Arrow, Parquet, Sqlite, Json) hold the library's own display text unchanged.
class DataError {
 public:
  enum class Kind {
    Data,
    SchemaMismatch,
    SymbolNotFound,
    TimeRange,
    Expression,
    Strategy,
    Unsupported,
    Io,
    Arrow,
    Parquet,
    Sqlite,
    Json,
    Cancelled,
  };

  static DataError data(std::string detail) { return {Kind::Data, std::move(detail)}; }
  static DataError schema_mismatch(std::string expected, std::string got) {
    DataError error{Kind::SchemaMismatch, std::move(expected)};
    error.got_ = std::move(got);
    return error;
  }
  static DataError symbol_not_found(std::string detail) {
    return {Kind::SymbolNotFound, std::move(detail)};
  }
  static DataError time_range(std::string detail) { return {Kind::TimeRange, std::move(detail)}; }
  static DataError expression(std::string detail) { return {Kind::Expression, std::move(detail)}; }
  static DataError strategy(std::string detail) { return {Kind::Strategy, std::move(detail)}; }
  static DataError unsupported(std::string detail) {
    return {Kind::Unsupported, std::move(detail)};
  }
  static DataError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static DataError io(const std::error_code& code) { return {Kind::Io, code.message()}; }
  // The failure of a file-system step on `path`: "{path}: {reason}".
  static DataError io(std::string_view path, const std::error_code& code) {
    return io(code).naming(path);
  }
  static DataError arrow(std::string detail) { return {Kind::Arrow, std::move(detail)}; }
  static DataError arrow(const arrow::Status& status);
  static DataError parquet(std::string detail) { return {Kind::Parquet, std::move(detail)}; }
  static DataError parquet(const arrow::Status& status);
  static DataError sqlite(std::string detail) { return {Kind::Sqlite, std::move(detail)}; }
  static DataError json(std::string detail) { return {Kind::Json, std::move(detail)}; }
  // An allocation that could not be had: "data error: out of memory", with `context` (what
  // was being done) after a colon when given.
  static DataError out_of_memory(std::string_view context = {});
  // The same error, marked as caused by an allocation that failed; Python raises MemoryError
  // for it.
  DataError as_out_of_memory() && {
    out_of_memory_ = true;
    return std::move(*this);
  }
  // The work stopped early because its caller was interrupted.
  static DataError cancelled() { return {Kind::Cancelled, "interrupted"}; }

  Kind kind() const { return kind_; }
  // The payload text; for SchemaMismatch the expected text.
  const std::string& detail() const { return detail_; }
  const std::string& expected() const { return detail_; }
  const std::string& got() const { return got_; }
  // Whether an allocation failure caused it (Arrow's OutOfMemory status among them).
  bool is_out_of_memory() const { return out_of_memory_; }

  // What users read: the kind's prefix followed by the detail, nothing appended.
  std::string display() const;
  // Variant name and payload, for internal-failure reports only.
  std::string debug() const;

  // The same error about the file or directory `path`, named before the detail: "{path}:
  // {detail}". For the library kinds, whose own texts do not say which file they read.
  DataError naming(std::string_view path) const;

  bool operator==(const DataError& other) const = default;

 private:
  DataError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::string got_;
  bool out_of_memory_ = false;
};

std::string_view kind_name(DataError::Kind kind);

}  // namespace kx_common
