#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx_common/log.h"
#include "kx_connectors/async/runtime.h"
#include "kx_connectors/http/http_client.h"
#include "kx_connectors/tests/support/loopback_server.h"
#include "kx_connectors/tests/support/test_endpoint.h"

namespace kx_connectors::testing {

// A loopback server, a client pointed at it, a runtime and a capture of every log record.
class HelperFixture : public ::testing::Test {
 protected:
  // Connect and stall limits of `quiet`, the whole exchange ten times that.
  static http::TransferLimits limits_of(std::chrono::milliseconds quiet) {
    http::TransferLimits limits;
    limits.connect = quiet;
    limits.stall = quiet;
    limits.deadline = 10 * quiet;
    return limits;
  }
  static http::TransferLimits short_limits() { return limits_of(std::chrono::seconds(2)); }
  // For tests of many requests at once that must all get their answers: on a busy machine a
  // loopback handshake among many can take longer than the short limits.
  static http::TransferLimits patient_limits() { return limits_of(std::chrono::seconds(60)); }

  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "the loopback server did not start";
    point_at(server_.origin(), short_limits());
    kx_common::log::replace_sink(capture_);
  }
  void TearDown() override { kx_common::log::replace_sink(nullptr); }

  void point_at(const std::string& origin, http::TransferLimits limits) {
    http::HttpClientTestAccess::point_at(client_, origin, server_.ca_file(), limits);
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }

  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) out.push_back(record.text);
    return out;
  }

  LoopbackServer server_;
  std::shared_ptr<kx_common::log::CaptureSink> capture_ =
      std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Trace);
  http::HttpClient client_;
  async::Runtime runtime_{2};
};

}  // namespace kx_connectors::testing
