// Ingests through a real venue connector against the loopback HTTPS server.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/tests/support/loopback_server.h"
#include "kx_connectors/tests/support/test_endpoint.h"
#include "kx_data/arrow_ipc_store.h"
#include "kx_etl/ingest_pipeline.h"
#include "kx_etl/tests/support/ingest_request.h"
#include "kx_etl/tests/support/temp_dir.h"

namespace kx_etl {
namespace {

namespace fs = std::filesystem;
using kx_connectors::binance::BinanceConnector;
using kx_connectors::testing::Route;
using Rows = std::vector<std::vector<std::string>>;

constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kJan1 = 1'735'689'600'000'000'000;  // 2025-01-01T00:00:00Z
// Bars are stored in nanoseconds while the venue's requests and klines use milliseconds, hence the
// division by 1,000,000.
constexpr int64_t kJan1Ms = kJan1 / 1'000'000;

// Klines of `count` one-minute bars from 2025-01-01, in the venue's array form; close = 100 + i.
std::string klines(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    // The int64_t factor keeps the product in 64 bits; at i = 1500 the offset is 90,000,000 ms.
    const int64_t open_ms = kJan1Ms + int64_t{i} * 60'000;
    const std::string close = std::to_string(100 + i);
    if (i > 0) body += ",";
    // For i = 0 the row is [1735689600000,"100","101","99","100","2",1735689659999,"1",3]: prices
    // are quoted strings, times are bare numbers, and the close time is the last millisecond of
    // the minute.
    body += "[" + std::to_string(open_ms) + ",\"" + close + "\",\"" + std::to_string(101 + i) +
            "\",\"" + std::to_string(99 + i) + "\",\"" + close + "\",\"2\"," +
            std::to_string(open_ms + 59'999) + ",\"1\",3]";
  }
  return body + "]";
}

// Gives each test a temporary data directory, a running HTTPS server and a runtime. A test sets
// the routes first, then calls ingest(), then inspects the server's recorded requests, the files
// and the metadata database.
class IngestLoopbackTest : public testing::TempDirTest {
 protected:
  // The base set-up comes first because the data paths depend on it. A fatal failure here keeps
  // the test body from running against a server that is not there.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(server_.running()) << "the loopback server did not start";
  }

  // 2025-01-01T00:00Z to 2025-01-02T01:00Z: 1,500 minutes, two chunks.
  IngestRequest request() const {
    return testing::btcusdt_request(5, "2025-01-02T01:00:00Z", data_root(), metadata_db());
  }

  // The connector is redirected to the loopback origin and its CA file before it is moved into the
  // pipeline, since it can't be reached afterwards. The null last argument means no progress
  // callback.
  kx_common::Result<IngestPaths> ingest() {
    auto connector = std::make_unique<BinanceConnector>();
    kx_connectors::http::TransferLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    // Far below the connect and deadline limits, so a silent server ends in the stall error and
    // not in another timeout. The stall case below expects these 300 ms in its message.
    limits.stall = std::chrono::milliseconds(300);
    limits.deadline = std::chrono::milliseconds(10000);
    kx_connectors::http::HttpClientTestAccess::point_connector_at(*connector, server_.origin(),
                                                                  server_.ca_file(), limits);
    return ingest_with_connector(runtime_, std::move(connector), request(), nullptr);
  }

  // The provider file lies under the lower-case venue name, then the interval, then the ticker.
  fs::path provider_file() const {
    return fs::path(data_root()) / "mega" / "binance" / "1m" / "BTCUSDT.arrow";
  }

  kx_connectors::testing::LoopbackServer server_;
  kx_connectors::async::Runtime runtime_{4};
};

TEST_F(IngestLoopbackTest, DownloadedBarsLoadBackThroughTheStore) {
  // Every chunk is answered with the whole range plus the bar at the excluded end, as a venue
  // with an inclusive end bound may send: the store keeps each bar of the range once.
  server_.set_routes({{"/api/v3/klines", Route{200, klines(1501)}}});
  auto paths = ingest();
  ASSERT_TRUE(paths.ok()) << paths.error().display();

  std::vector<std::string> targets;
  for (const auto& received : server_.requests()) targets.push_back(received.target);
  // The two chunks may be requested in either order, so the targets are sorted before comparing.
  // Their start times have the same number of digits, so text order is also time order.
  std::sort(targets.begin(), targets.end());
  // The first chunk covers 1000 minutes, or 60,000,000 ms. Its endTime is one millisecond less,
  // because the next chunk starts exactly at this bound and must not share a bar with it.
  const std::string chunk_end_ms = std::to_string(kJan1Ms + 1000 * 60'000);
  const std::vector<std::string> expected = {
      "/api/v3/klines?symbol=BTCUSDT&interval=1m&startTime=" + std::to_string(kJan1Ms) +
          "&endTime=" + std::to_string(kJan1Ms + 1000 * 60'000 - 1) + "&limit=1000",
      "/api/v3/klines?symbol=BTCUSDT&interval=1m&startTime=" + chunk_end_ms +
          "&endTime=" + std::to_string(kJan1Ms + 1500 * 60'000 - 1) + "&limit=1000"};
  EXPECT_EQ(targets, expected);

  // The store is opened anew from the returned paths, so the bars are read from what the ingest
  // left on disk.
  auto store = kx_data::ArrowIpcDataStore::open(paths->ingest_root, paths->metadata_db);
  ASSERT_TRUE(store.ok()) << store.error().display();
  auto loaded = (*store)->load_bars(5, {kJan1, kJan1 + 1500 * kMinute}, std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  const auto& bars = **loaded;
  ASSERT_EQ(bars.num_rows(), 1500);
  auto stamps = std::static_pointer_cast<arrow::TimestampArray>(bars.GetColumnByName("timestamp"));
  auto close = std::static_pointer_cast<arrow::DoubleArray>(bars.GetColumnByName("close"));
  // Checking each row's time and price catches a bar that is missing, doubled or out of order,
  // which the row count alone could miss when two such errors cancel out.
  for (int64_t row = 0; row < bars.num_rows(); ++row) {
    ASSERT_EQ(stamps->Value(row), kJan1 + row * kMinute) << row;
    ASSERT_EQ(close->Value(row), 100.0 + static_cast<double>(row)) << row;
  }
  EXPECT_TRUE(fs::is_regular_file(provider_file()));
  // The row count recorded at write time is 1500 and not 1501, which shows that the bar at the
  // excluded end was dropped before storing and not just filtered on loading. The single result
  // row also shows that one version covers both chunks.
  EXPECT_EQ(query("SELECT v.row_count, d.name FROM dataset_versions v JOIN datasets d "
                  "ON d.id = v.dataset_id"),
            (Rows{{"1500", "bars_1m"}}));
}

TEST_F(IngestLoopbackTest, AFaultyServerEndsInItsErrorWithNothingWritten) {
  struct Case {
    std::string name;
    Route route;
    std::string message;  // the start of the error's display text
  };
  const std::vector<Case> cases = {
      {"5xx", Route{502, "upstream down"},
       "data error: binance request returned 502 Bad Gateway: upstream down"},
      {"reset", Route{200, "", "reset_before_head"},
       "data error: binance request failed: error sending request for url ("},
      {"stall", Route{200, "", "stall_before_head"},
       "data error: binance request failed: error sending request: stall timeout of 300 ms "
       "exceeded (no data received)"},
      {"garbage", Route{200, "<html>maintenance</html>"}, "data error: binance json decode failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory; otherwise the symbol row or folders of one case
    // would show up in the checks of the next.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_.set_routes({{"/api/v3/klines", c.route}});
    auto paths = ingest();
    ASSERT_FALSE(paths.ok());
    // Only the start is compared, because the rest can vary between runs, such as the URL in the
    // reset case.
    EXPECT_EQ(paths.error().display().substr(0, c.message.size()), c.message)
        << paths.error().display();
    // The symbol was registered before the download and stays; no bars, file or version.
    EXPECT_EQ(query("SELECT ticker, exchange FROM symbols"), (Rows{{"BTCUSDT", "binance"}}));
    EXPECT_EQ(query("SELECT id FROM dataset_versions"), Rows{});
    // Bars can land in two places, the provider's folder and the store's own bars_1m folder, so
    // both are checked.
    EXPECT_FALSE(fs::exists(fs::path(data_root()) / "mega" / "binance"));
    EXPECT_FALSE(fs::exists(fs::path(data_root()) / "mega" / "bars_1m"));
  }
}

}  // namespace
}  // namespace kx_etl
