/*
 * Drives the whole ingest with a fake connector in place of a venue: the range is cut into chunks,
 * these are fetched concurrently, trimmed, joined in time order and written to the store and the
 * provider file. The fixture turns a number of minutes into a request, records each progress
 * report and reads back the file that was written. The tests set the fake's behaviour per chunk to
 * force late, stray, failing or empty answers, then check files, metadata rows and reports.
 * Together they pin the order of the steps: arguments are checked first, then the symbol is
 * registered, then bars are fetched, and only then stored.
 */
#include "kx_etl/ingest_pipeline.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <limits>

#include "kx_common/log.h"
#include "kx_data/arrow_ipc_io.h"
#include "kx_etl/tests/support/fake_connector.h"
#include "kx_etl/tests/support/ingest_request.h"
#include "kx_etl/tests/support/temp_dir.h"

namespace kx_etl {
namespace {

namespace fs = std::filesystem;
using testing::FakeConnector;
using Rows = std::vector<std::vector<std::string>>;

constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kJan1 = 1'735'689'600'000'000'000;  // 2025-01-01T00:00:00Z

// Chunks are half-open and touch each other: each starts where the one before it ends, and the
// last is cut short at the range end, so no bar is asked for twice or skipped.
TEST(FetchChunks, ThousandBarChunksEndingAtTheRangeEnd) {
  struct Case {
    int64_t start, end;
    std::vector<FetchChunk> chunks;
  };
  constexpr int64_t kWidth = 1000 * kMinute;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The range from -kWidth to 1 gives a full chunk ending at 0 and a second one of a single
  // nanosecond. In the last case the second chunk starts at kMax - 5, where adding another full
  // width would overflow int64_t, so the end has to be capped without computing that sum.
  const std::vector<Case> cases = {
      {0, kMinute / 2, {{0, kMinute / 2}}},
      {0, kWidth, {{0, kWidth}}},
      {0, kWidth + kMinute, {{0, kWidth}, {kWidth, kWidth + kMinute}}},
      {-kWidth, 1, {{-kWidth, 0}, {0, 1}}},
      {kMax - kWidth - 5, kMax, {{kMax - kWidth - 5, kMax - 5}, {kMax - 5, kMax}}},
  };
  for (const Case& c : cases) {
    const auto chunks = fetch_chunks(c.start, c.end, kMinute);
    ASSERT_EQ(chunks.size(), c.chunks.size()) << c.start << " " << c.end;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].start, c.chunks[i].start);
      EXPECT_EQ(chunks[i].end, c.chunks[i].end);
    }
  }
  EXPECT_EQ(fetch_permits("bitstamp"), 2u);
  EXPECT_EQ(fetch_permits("dydx"), 2u);
  // Provider names are matched by exact case, so this spelling gets the default of 8 permits and
  // not the 2 of the lower-case name.
  EXPECT_EQ(fetch_permits("Dydx"), 8u);
  EXPECT_EQ(fetch_permits("binance"), 8u);
}

struct Report {
  std::string stage;
  uint64_t count;
  double fraction;
  std::string message;
};

class IngestPipelineTest : public testing::TempDirTest {
 protected:
  // Turns a length in minutes from 2025-01-01 into an end timestamp. For 2500 minutes that is 41
  // hours and 40 minutes, giving 2025-01-02T17:40:00Z. The month is fixed, so lengths must stay
  // below 31 days, or 44,640 minutes.
  IngestRequest request(int64_t minutes) const {
    const int64_t hours = minutes / 60, rest = minutes % 60;
    char end[64];
    std::snprintf(end, sizeof end, "2025-01-%02lldT%02lld:%02lld:00Z",
                  static_cast<long long>(1 + hours / 24), static_cast<long long>(hours % 24),
                  static_cast<long long>(rest));
    return testing::btcusdt_request(3, end, data_root(), metadata_db());
  }

  // Runs one ingest and appends its progress to reports_, which is not cleared between calls
  // within a test. The callback is a local passed by address, so it must not be used after
  // ingest_with_connector returns.
  kx_common::Result<IngestPaths> ingest(std::unique_ptr<FakeConnector> connector,
                                        const IngestRequest& request) {
    ProgressCallback callback = [this](std::string_view stage, uint64_t count, double fraction,
                                       std::string_view message) {
      // The views are copied into strings because the text they point to may be gone once the
      // callback returns.
      reports_.push_back({std::string(stage), count, fraction, std::string(message)});
    };
    return ingest_with_connector(runtime_, std::move(connector), request, &callback);
  }

  // Returns the first batch of the file, or null when the file can't be read or holds no batch.
  // Tests use the null both as a guard and as proof that nothing was written.
  std::shared_ptr<arrow::RecordBatch> provider_file(const std::string& exchange = "binance") {
    auto batches = kx_data::read_ipc_batches(
        fs::path(data_root()) / "mega" / exchange / "1m" / "BTCUSDT.arrow", kx_data::kBarFileTexts);
    return batches.ok() && !batches->empty() ? batches->front() : nullptr;
  }

  kx_connectors::async::Runtime runtime_{10};
  std::vector<Report> reports_;
};

TEST_F(IngestPipelineTest, ChunksAreJoinedInOrderKeptToTheRangeAndStored) {
  auto connector = std::make_unique<FakeConnector>();
  connector->inclusive_end = true;
  // The first chunk finishes last.
  connector->behaviour = [](int64_t start) {
    return FakeConnector::Behaviour{std::chrono::milliseconds(start == kJan1 ? 60 : 0)};
  };
  // 2500 minutes make three chunks of 1000, 1000 and 500 bars. As the first one is held back by 60
  // ms, the rows come out in time order only if chunks are joined by position and not by
  // completion.
  auto paths = ingest(std::move(connector), request(2500));
  ASSERT_TRUE(paths.ok()) << paths.error().display();
  EXPECT_EQ(paths->ingest_root, (fs::path(data_root()) / "mega").string());

  auto bars = provider_file();
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->num_rows(), 2500);
  auto stamps = std::static_pointer_cast<arrow::TimestampArray>(bars->GetColumnByName("timestamp"));
  for (int64_t row = 0; row < bars->num_rows(); ++row) {
    ASSERT_EQ(stamps->Value(row), kJan1 + row * kMinute) << row;
  }
  EXPECT_EQ(std::static_pointer_cast<arrow::UInt32Array>(bars->GetColumnByName("symbol_id"))->Value(7),
            3u);
  // The source hash names the exact range in nanoseconds, from the start to the excluded end, so
  // ingests of different ranges can be told apart.
  EXPECT_EQ(query("SELECT v.row_count, v.source_hash, d.name FROM dataset_versions v JOIN "
                  "datasets d ON d.id = v.dataset_id"),
            (Rows{{"2500",
                   "binance:BTCUSDT:klines:1m:" + std::to_string(kJan1) + ":" +
                       std::to_string(kJan1 + 2500 * kMinute),
                   "bars_1m"}}));
  EXPECT_EQ(query("SELECT exchange, active_from FROM symbols"),
            (Rows{{"binance", "2025-01-01T00:00:00.000000000Z"}}));

  // A quick download reports "fetch" once at its end (the slow chunk may add one more).
  ASSERT_GE(reports_.size(), 3u);
  // Reports are counted from the back since the number of fetch reports varies. The size check
  // above must stay fatal: with fewer than three reports the unsigned subtraction would wrap
  // round.
  const Report& fetched = reports_[reports_.size() - 3];
  EXPECT_EQ(fetched.stage, "fetch");
  EXPECT_EQ(fetched.fraction, 1.0);
  EXPECT_EQ(fetched.message, std::to_string(fetched.count) + " bars");
  EXPECT_EQ(reports_[reports_.size() - 2].stage, "store");
  EXPECT_EQ(reports_[reports_.size() - 2].count, 2500u);
  EXPECT_EQ(reports_[reports_.size() - 2].message, "writing to store...");
  EXPECT_EQ(reports_.back().stage, "done");
  EXPECT_EQ(reports_.back().count, 2500u);
  EXPECT_EQ(reports_.back().message, "complete");
  for (const Report& report : reports_) EXPECT_LE(report.fraction, 1.0);
}

TEST_F(IngestPipelineTest, EachChunkKeepsToItsOwnRange) {
  // Every chunk also sends a contradicting bar for the last minute of the chunk before it.
  auto connector = std::make_unique<FakeConnector>();
  // The stray bar of the second chunk falls at minute 999, inside the whole range. Trimming to the
  // request alone would let it through, so each chunk has to be trimmed to its own bounds before
  // joining.
  connector->stray_bar_before_start = true;
  auto paths = ingest(std::move(connector), request(2500));
  ASSERT_TRUE(paths.ok()) << paths.error().display();
  auto bars = provider_file();
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->num_rows(), 2500);
  auto stamps = std::static_pointer_cast<arrow::TimestampArray>(bars->GetColumnByName("timestamp"));
  auto closes = std::static_pointer_cast<arrow::DoubleArray>(bars->GetColumnByName("close"));
  for (int64_t row = 0; row < bars->num_rows(); ++row) {
    ASSERT_EQ(stamps->Value(row), kJan1 + row * kMinute) << row;
    // The expected close is the bar's time in whole minutes, 28,928,160 for the first row. A stray
    // bar that replaced the real one would keep the timestamp right and show up only here.
    ASSERT_EQ(closes->Value(row), static_cast<double>(stamps->Value(row) / kMinute)) << row;
  }
}

TEST_F(IngestPipelineTest, AdjacentIngestsKeepBothRangesInTheProviderFile) {
  auto first = request(1500);
  // The request spells the exchange with a capital while provider_file() looks under the
  // lower-case name, so the test also relies on the folder name being lower-cased.
  first.exchange = "Binance";
  ASSERT_TRUE(ingest(std::make_unique<FakeConnector>(), first).ok());
  auto second = request(3000);
  // The second range begins at the first one's excluded end, so each adds 1500 bars and none
  // overlap; a write that replaced the file would leave 1500 in place of 3000.
  second.start = first.end;
  second.exchange = "Binance";
  ASSERT_TRUE(ingest(std::make_unique<FakeConnector>(), second).ok());
  auto bars = provider_file();
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->num_rows(), 3000);
  // Bars of the first range are loaded back through the store's provider lookup.
  auto store = kx_data::ArrowIpcDataStore::open((fs::path(data_root()) / "mega").string(),
                                                metadata_db());
  ASSERT_TRUE(store.ok());
  auto loaded = (*store)->load_bars(3, {kJan1, kJan1 + 1500 * kMinute}, std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ((*loaded)->num_rows(), 1500);
}

TEST_F(IngestPipelineTest, ConcurrentRequestsStayWithinTheProvidersPermits) {
  for (const auto& [provider, limit] :
       std::vector<std::pair<std::string, int>>{{"bitstamp", 2}, {"binance", 8}}) {
    auto connector = std::make_unique<FakeConnector>(provider);
    connector->behaviour = [](int64_t) {
      return FakeConnector::Behaviour{std::chrono::milliseconds(20)};
    };
    // The counter is shared with the connector and must be fetched before the connector is moved
    // away; the same goes for the request counter further down.
    auto max_in_flight = connector->max_in_flight;
    // 12,000 minutes make twelve chunks, more than the higher limit of 8, and the 20 ms delay
    // makes them overlap. Without both, the limit would never be put to the test.
    auto req = request(12'000);
    req.provider = provider;
    ASSERT_TRUE(ingest(std::move(connector), req).ok()) << provider;
    EXPECT_LE(max_in_flight->load(), limit) << provider;
    // The lower bound shows that requests really ran side by side. It is not the full limit
    // because how many overlap depends on scheduling.
    EXPECT_GE(max_in_flight->load(), 2) << provider;
  }
}

TEST_F(IngestPipelineTest, AFailedChunkWritesNoBarsButKeepsTheRegistration) {
  auto connector = std::make_unique<FakeConnector>();
  connector->behaviour = [](int64_t start) {
    FakeConnector::Behaviour behaviour;
    // This is the third of five chunks, so others can succeed around it; their bars must still not
    // be written.
    if (start == kJan1 + 2000 * kMinute) {
      behaviour.failure = kx_common::DataError::data("binance request returned 502 Bad Gateway: x");
    }
    return behaviour;
  };
  auto paths = ingest(std::move(connector), request(5000));
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().display(), "data error: binance request returned 502 Bad Gateway: x");
  EXPECT_EQ(query("SELECT ticker FROM symbols"), (Rows{{"BTCUSDT"}}));
  EXPECT_EQ(query("SELECT id FROM dataset_versions"), Rows{});
  EXPECT_EQ(provider_file(), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(data_root()) / "mega" / "bars_1m"));
  // Neither "store" nor "done" may be reported after a failure. How many fetch reports came before
  // it is left open.
  for (const Report& report : reports_) EXPECT_EQ(report.stage, "fetch");
}

TEST_F(IngestPipelineTest, NoRowsAtAllIsAnErrorAfterRegistration) {
  auto connector = std::make_unique<FakeConnector>();
  // No delay and no failure: each chunk succeeds with no bars, so the error has to come from the
  // joined result and not from a single request.
  connector->behaviour = [](int64_t) { return FakeConnector::Behaviour{{}, {}, true}; };
  auto paths = ingest(std::move(connector), request(2500));
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().display(), "data error: no bars returned for BTCUSDT");
  EXPECT_EQ(query("SELECT ticker FROM symbols"), (Rows{{"BTCUSDT"}}));
}

// Each case spoils one field of a valid ten-minute request. The zero request count and the absent
// data directory show that the checks run before the store is opened, and so before the symbol
// would be registered.
TEST_F(IngestPipelineTest, ArgumentFaultsStopBeforeAnyFileOrRequest) {
  struct Case {
    std::string name;
    std::function<void(IngestRequest&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty range", [](IngestRequest& r) { r.end = r.start; },
       "time range error: invalid range: start 1735689600000000000 must be < end "
       "1735689600000000000"},
      {"start", [](IngestRequest& r) { r.start = "yesterday"; },
       "data error: invalid timestamp 'yesterday': "},
      {"interval", [](IngestRequest& r) { r.interval = "1w"; },
       "data error: unsupported interval '1w'"},
      {"asset class", [](IngestRequest& r) { r.asset_class = "Crypto"; },
       "data error: unknown asset class 'Crypto'"},
      {"symbol with a separator", [](IngestRequest& r) { r.symbol = "BTC/USDT"; },
       "data error: invalid ticker \"BTC/USDT\""},
      {"exchange dot-dot", [](IngestRequest& r) { r.exchange = ".."; },
       "data error: invalid exchange \"..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connector = std::make_unique<FakeConnector>();
    auto requests = connector->requests;
    auto req = request(10);
    c.change(req);
    auto paths = ingest(std::move(connector), req);
    ASSERT_FALSE(paths.ok());
    // Comparing the start is enough, since the timestamp message goes on with a reason that is not
    // pinned here.
    EXPECT_EQ(paths.error().display().substr(0, c.message.size()), c.message)
        << paths.error().display();
    EXPECT_EQ(requests->load(), 0);
    EXPECT_FALSE(fs::exists(data_root()));
  }
}

}  // namespace
}  // namespace kx_etl
