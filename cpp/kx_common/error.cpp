/*
 * Turns Arrow statuses into errors and renders errors as text. display() puts a fixed prefix for
 * the kind before the detail, while debug() writes the kind's name and the quoted payload. Neither
 * text shows the out-of-memory flag, so code that must react to a failed allocation has to ask
 * is_out_of_memory().
 */
#include "kx_common/error.h"

#include <arrow/status.h>

#include "kx_common/text.h"

namespace kx_common {

DataError DataError::arrow(const arrow::Status& status) {
  DataError error{Kind::Arrow, status.ToString()};
  // The kind stays Arrow for a failed allocation as well; the flag is what sets it apart.
  error.out_of_memory_ = status.IsOutOfMemory();
  return error;
}

DataError DataError::parquet(const arrow::Status& status) {
  DataError error{Kind::Parquet, status.ToString()};
  error.out_of_memory_ = status.IsOutOfMemory();
  return error;
}

DataError DataError::out_of_memory(std::string_view context) {
  std::string detail = "out of memory";
  if (!context.empty()) {
    detail += ": ";
    detail += context;
  }
  // The kind is Data, since failed allocations have no kind of their own.
  return data(std::move(detail)).as_out_of_memory();
}

DataError DataError::naming(std::string_view path) const {
  // Working on a copy keeps the kind, the got text and the flag. Naming twice puts the later path
  // in front: "b" and then "a" give "a: b: detail".
  DataError named = *this;
  named.detail_ = std::string(path) + ": " + detail_;
  return named;
}

std::string_view kind_name(DataError::Kind kind) {
  switch (kind) {
    case DataError::Kind::Data: return "Data";
    case DataError::Kind::SchemaMismatch: return "SchemaMismatch";
    case DataError::Kind::SymbolNotFound: return "SymbolNotFound";
    case DataError::Kind::TimeRange: return "TimeRange";
    case DataError::Kind::Expression: return "Expression";
    case DataError::Kind::Strategy: return "Strategy";
    case DataError::Kind::Unsupported: return "Unsupported";
    case DataError::Kind::Io: return "Io";
    case DataError::Kind::Arrow: return "Arrow";
    case DataError::Kind::Parquet: return "Parquet";
    case DataError::Kind::Sqlite: return "Sqlite";
    case DataError::Kind::Json: return "Json";
    case DataError::Kind::Cancelled: return "Cancelled";
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // when a new kind has no case here.
  return "Unknown";
}

namespace {

std::string_view prefix(DataError::Kind kind) {
  switch (kind) {
    case DataError::Kind::Data: return "data error: ";
    // Ends in "expected " because the detail holds the expected text; display() adds the other
    // half.
    case DataError::Kind::SchemaMismatch: return "schema mismatch: expected ";
    case DataError::Kind::SymbolNotFound: return "symbol not found: ";
    case DataError::Kind::TimeRange: return "time range error: ";
    case DataError::Kind::Expression: return "expression error: ";
    case DataError::Kind::Strategy: return "strategy error: ";
    case DataError::Kind::Unsupported: return "unsupported operation: ";
    case DataError::Kind::Io: return "io error: ";
    case DataError::Kind::Arrow: return "arrow error: ";
    case DataError::Kind::Parquet: return "parquet error: ";
    case DataError::Kind::Sqlite: return "sqlite error: ";
    case DataError::Kind::Json: return "json error: ";
    case DataError::Kind::Cancelled: return "cancelled: ";
  }
  return "";
}

}  // namespace

std::string DataError::display() const {
  std::string text(prefix(kind_));
  text += detail_;
  // Expected "Float64" and got "Utf8" read "schema mismatch: expected Float64, got Utf8".
  if (kind_ == Kind::SchemaMismatch) {
    text += ", got ";
    text += got_;
  }
  return text;
}

std::string DataError::debug() const {
  std::string text(kind_name(kind_));
  // The one kind with two payload texts labels them; the others put their single text in
  // parentheses.
  if (kind_ == Kind::SchemaMismatch) {
    text += " { expected: ";
    text += debug_quote(detail_);
    text += ", got: ";
    text += debug_quote(got_);
    text += " }";
  } else {
    text += '(';
    text += debug_quote(detail_);
    text += ')';
  }
  return text;
}

}  // namespace kx_common
