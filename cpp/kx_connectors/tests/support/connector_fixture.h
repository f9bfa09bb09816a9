#pragma once

// A venue connector pointed at the loopback server, with readers of the batches it returns.

#include <string>
#include <vector>

#include <arrow/api.h>

#include "kx_connectors/data_connector.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_connectors::testing {

template <class Connector>
class ConnectorFixture : public VenueFixture<Connector> {
 protected:
  void SetUp() override {
    VenueFixture<Connector>::SetUp();
    this->point(connector_);
  }

  // The path and query of every request the server received, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const ReceivedRequest& request : this->server_.requests()) out.push_back(request.target);
    return out;
  }

  Connector connector_;
};

// Column values of a batch, by name.
template <class ArrayType>
auto column_values(const RecordBatchPtr& batch, const std::string& name) {
  auto array = std::static_pointer_cast<ArrayType>(batch->GetColumnByName(name));
  using Value = decltype(array->Value(0));
  std::vector<std::decay_t<Value>> out;
  for (int64_t i = 0; i < array->length(); ++i) out.push_back(array->Value(i));
  return out;
}
inline std::vector<double> doubles(const RecordBatchPtr& batch, const std::string& name) {
  return column_values<arrow::DoubleArray>(batch, name);
}
inline std::vector<int64_t> timestamps(const RecordBatchPtr& batch, const std::string& name) {
  return column_values<arrow::TimestampArray>(batch, name);
}
inline std::vector<std::string> texts(const RecordBatchPtr& batch, const std::string& name) {
  auto array = std::static_pointer_cast<arrow::StringArray>(batch->GetColumnByName(name));
  std::vector<std::string> out;
  for (int64_t i = 0; i < array->length(); ++i) {
    out.push_back(array->IsNull(i) ? "<null>" : std::string(array->GetView(i)));
  }
  return out;
}
inline int64_t null_count(const RecordBatchPtr& batch, const std::string& name) {
  return batch->GetColumnByName(name)->null_count();
}

}  // namespace kx_connectors::testing
