#pragma once

#include <arrow/api.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_connectors/data_connector.h"

namespace kx_etl::testing {

// A venue without a network: one bar per interval step of each requested range, tunable per
// request (by the range's start) with a delay, a failure or an empty answer. Counts the requests
// in flight at once.
class FakeConnector final : public kx_connectors::DataConnector {
 public:
  struct Behaviour {
    std::chrono::milliseconds delay{0};
    std::optional<kx_common::DataError> failure;
    bool empty = false;
  };

  explicit FakeConnector(std::string name = "binance") : name_(std::move(name)) {}

  // Also answers with a bar at the excluded end, as a venue with an inclusive end bound does.
  bool inclusive_end = false;
  // Also answers with a bar one step before the range's start whose close is -1: one that
  // contradicts the bar the neighbouring request returns for that time.
  bool stray_bar_before_start = false;
  std::function<Behaviour(int64_t start)> behaviour = [](int64_t) { return Behaviour{}; };

  std::shared_ptr<std::atomic<int>> in_flight = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> max_in_flight = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);

  std::string_view name() const override { return name_; }
  std::span<const kx_data::AssetClass> supported_asset_classes() const override { return {}; }
  kx_connectors::async::Task<kx_common::Result<kx_connectors::RecordBatchPtr>> fetch_trades(
      std::string_view, kx_common::TimeRange) const override {
    co_return kx_common::DataError::unsupported("no trades");
  }
  kx_connectors::async::Task<kx_common::Result<kx_connectors::RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const override {
    const int now = ++*in_flight;
    for (int seen = max_in_flight->load(); now > seen && !max_in_flight->compare_exchange_weak(seen, now);) {
    }
    ++*requests;
    const Behaviour chosen = behaviour(range.start);
    // Blocks a worker, which is enough to hold the request open for the concurrency checks.
    std::this_thread::sleep_for(chosen.delay);
    --*in_flight;
    if (chosen.failure) co_return *chosen.failure;
    kx_core::testing::BarSpec spec;
    spec.symbol_id = 0;
    if (!chosen.empty) {
      const int64_t step = interval.nanoseconds();
      if (stray_bar_before_start) {
        spec.timestamp.push_back(range.start - step);
        spec.close.push_back(-1.0);
      }
      for (int64_t t = range.start; t < range.end || (inclusive_end && t == range.end); t += step) {
        spec.timestamp.push_back(t);
        spec.close.push_back(static_cast<double>(t / step));
      }
    }
    co_return kx_core::testing::make_bars(spec);
  }
  kx_connectors::async::Task<kx_common::Result<std::optional<kx_connectors::RecordBatchPtr>>>
  fetch_funding_rates(std::string_view, kx_common::TimeRange) const override {
    co_return std::optional<kx_connectors::RecordBatchPtr>();
  }
  kx_connectors::async::Task<kx_common::Result<std::vector<kx_connectors::VenueSymbol>>>
  list_symbols() const override {
    co_return std::vector<kx_connectors::VenueSymbol>{};
  }
  kx_connectors::RateLimits rate_limits() const override { return {}; }

 private:
  std::string name_;
};

}  // namespace kx_etl::testing
