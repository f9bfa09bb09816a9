/*
 * Gives connector tests their shared tools: pointing a connector at the loopback server, filtering
 * captured log records, changing the environment for one scope and reading columns out of record
 * batches. The log filters build on each other, with debug_texts picking records by level and two
 * others narrowing its result by prefix. The column readers cast without checking, so the named
 * column must exist and have the type that the reader expects.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "kx_common/log.h"
#include "kx_connectors/tests/support/helper_fixture.h"

namespace kx_connectors::testing {

// A loopback fixture whose connector is pointed at the server.
template <class Connector>
class VenueFixture : public HelperFixture {
 protected:
  // The origin contains the port, so the server must be running before this is called.
  void point(Connector& connector) {
    http::HttpClientTestAccess::point_connector_at(connector, server_.origin(), server_.ca_file(),
                                                   short_limits());
  }

  // The debug records in order, without the trace records of entering and leaving spans.
  std::vector<std::string> debug_texts() const {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) {
      // An exact match: records above Debug are left out as well as those below it.
      if (record.level == kx_common::log::Level::Debug) out.push_back(record.text);
    }
    return out;
  }
  // The records opening an operation's span ("fetch_bars; ...", "list_symbols; ...").
  std::vector<std::string> operation_span_texts() const {
    std::vector<std::string> out;
    for (const std::string& text : debug_texts()) {
      // The underscore matters: "fetch_bars; ..." passes, while the closing event "fetched bars
      // rows=3" does not.
      if (text.starts_with("fetch_") || text.starts_with("list_symbols")) out.push_back(text);
    }
    return out;
  }
  // The closing events of the operations ("fetched bars rows=3" and their like), in order.
  std::vector<std::string> closing_events() const {
    std::vector<std::string> out;
    for (const std::string& text : debug_texts()) {
      if (text.starts_with("fetched ")) out.push_back(text);
    }
    return out;
  }
  bool any_record_contains(std::string_view text) const {
    for (const auto& record : capture_->records()) {
      if (record.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Takes the first request; at() throws std::out_of_range if none arrived.
  std::string only_target() const { return server_.requests().at(0).target; }
};

// Sets (or, given none, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string, because the setenv or unsetenv below may invalidate the pointer from
    // getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was set but empty is restored as empty; one that did not exist is removed
    // again.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Column values of a batch, by name.
template <class ArrowType>
std::vector<typename ArrowType::c_type> values(const arrow::RecordBatch& batch,
                                               const std::string& name) {
  const auto& column =
      static_cast<const arrow::NumericArray<ArrowType>&>(*batch.GetColumnByName(name));
  // Copies the raw buffer without looking at the null bitmap, so a null slot yields whatever value
  // is stored there. Use nullable_doubles where nulls matter.
  return {column.raw_values(), column.raw_values() + column.length()};
}
inline std::vector<std::optional<std::string>> texts(const arrow::RecordBatch& batch,
                                                     const std::string& name) {
  const auto& column = static_cast<const arrow::StringArray&>(*batch.GetColumnByName(name));
  std::vector<std::optional<std::string>> out;
  for (int64_t i = 0; i < column.length(); ++i) {
    if (column.IsNull(i)) {
      // An empty optional marks a null and keeps it apart from an empty string.
      out.emplace_back();
    } else {
      out.emplace_back(std::string(column.GetView(i)));
    }
  }
  return out;
}
inline std::vector<std::optional<double>> nullable_doubles(const arrow::RecordBatch& batch,
                                                           const std::string& name) {
  const auto& column = static_cast<const arrow::DoubleArray&>(*batch.GetColumnByName(name));
  std::vector<std::optional<double>> out;
  for (int64_t i = 0; i < column.length(); ++i) {
    out.push_back(column.IsNull(i) ? std::nullopt : std::optional<double>(column.Value(i)));
  }
  return out;
}

}  // namespace kx_connectors::testing
