/*
 * Cuts a requested time range into chunks, downloads them concurrently as coroutine tasks and
 * stores the joined bars. The tasks and the calling thread meet in one FetchShared: a task waits
 * for a permit, fetches, trims the answer to its own bounds and queues its index, while the caller
 * pops indexes, joins those handles and fills slots in chunk order. Once no chunk has failed, the
 * batches are joined, sorted and de-duplicated, then written to the store and after that to the
 * provider file.
 */
#include "kx_etl/ingest_pipeline.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "kx_common/cancellation.h"
#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_common/numbers.h"
#include "kx_common/time_range.h"
#include "kx_connectors/async/semaphore.h"
#include "kx_data/sort_dedup.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_etl/argument_parsing.h"
#include "kx_etl/ingest_bars.h"

namespace kx_etl {

namespace async = kx_connectors::async;
using kx_common::DataError;
using kx_common::Result;
using kx_connectors::RecordBatchPtr;

namespace {

constexpr int64_t kBarsPerChunk = 1000;
constexpr auto kReportInterval = std::chrono::milliseconds(150);

using ChunkResult = Result<std::optional<RecordBatchPtr>>;

// What the download tasks share: read-only apart from the counters and the finished queue.
struct FetchShared {
  FetchShared(std::shared_ptr<const kx_connectors::DataConnector> connector, std::string symbol,
              kx_common::BarInterval interval, size_t permits)
      : connector(std::move(connector)),
        symbol(std::move(symbol)),
        interval(interval),
        semaphore(permits) {}

  // One thread waits on the queue, so waking one is enough. The lock is released first, so that
  // the woken thread need not wait for it.
  void finished(size_t index) {
    {
      std::lock_guard lock(mutex);
      done.push_back(index);
    }
    changed.notify_one();
  }
  // Takes one index per call, in finishing order. The predicate covers an index queued before the
  // wait began as well as a spurious wakeup. Calling this more often than tasks were spawned would
  // block for good.
  size_t next_finished() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !done.empty(); });
    const size_t index = done.front();
    done.pop_front();
    return index;
  }

  const std::shared_ptr<const kx_connectors::DataConnector> connector;
  const std::string symbol;
  const kx_common::BarInterval interval;
  async::Semaphore semaphore;
  std::atomic<uint64_t> bars{0};
  std::atomic<uint64_t> chunks_done{0};

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<size_t> done;
};

// Both parameters are taken by value, because the coroutine frame must own them across
// suspensions, even when the caller has already left download() with an error.
async::Task<ChunkResult> fetch_chunk(std::shared_ptr<FetchShared> shared, FetchChunk chunk) {
  async::Semaphore::Waiter waiter(shared->semaphore);
  // Most chunks of a long range queue here, so the cancellation check comes after the wait and
  // sees an interruption that arrived meanwhile.
  async::Semaphore::Permit permit = co_await waiter;
  // An interrupted ingest sends no further request.
  if (kx_common::cancel_requested()) co_return DataError::cancelled();
  auto range = kx_common::TimeRange::make(chunk.start, chunk.end);
  if (!range.ok()) co_return range.error();
  auto fetched = co_await shared->connector->fetch_bars(shared->symbol, *range, shared->interval);
  // Given back as soon as the answer is in, failed or not, so that filtering does not hold up the
  // next request.
  permit.reset();
  if (!fetched.ok()) co_return fetched.error();
  // Counts answered chunks, including those without rows, so the progress fraction still reaches 1
  // when a venue has no bars for part of the range.
  ++shared->chunks_done;
  RecordBatchPtr batch = std::move(fetched).value();
  if (batch == nullptr || batch->num_rows() == 0) co_return std::optional<RecordBatchPtr>();
  // A venue may answer with bars beyond the bounds asked for (an inclusive end, a bar before
  // the start); such a bar belongs to the neighbouring chunk, whose own answer holds it.
  auto own = kx_data::filter_time_range(batch, chunk.start, chunk.end);
  if (!own.ok()) co_return own.error();
  batch = std::move(own).value();
  if (batch->num_rows() == 0) co_return std::optional<RecordBatchPtr>();
  shared->bars += static_cast<uint64_t>(batch->num_rows());
  co_return std::optional<RecordBatchPtr>(std::move(batch));
}

// One chunk's download; reports its index as finished just before it completes.
async::Task<ChunkResult> ingest_fetch_task(std::shared_ptr<FetchShared> shared, FetchChunk chunk,
                                           size_t index) {
  ChunkResult result = co_await fetch_chunk(shared, chunk);
  // Errors are queued like successes: the caller waits for one index per chunk and would hang if a
  // failed chunk stayed silent.
  shared->finished(index);
  co_return result;
}

// A null pointer and an empty function both mean no reporting; calling an empty std::function
// would throw.
void report(const ProgressCallback* progress, std::string_view stage, uint64_t count,
            double fraction, std::string_view message) {
  if (progress != nullptr && *progress) (*progress)(stage, count, fraction, message);
}

std::string bars_message(uint64_t bars) { return std::to_string(bars) + " bars"; }

// Every chunk's batch in chunk order, or the first error in finishing order. Dropping the
// handles on the way out abandons the tasks still running.
Result<std::vector<RecordBatchPtr>> download(async::Runtime& runtime,
                                             const std::shared_ptr<FetchShared>& shared,
                                             const std::vector<FetchChunk>& chunks,
                                             const ProgressCallback* progress) {
  std::vector<async::JoinHandle<ChunkResult>> handles;
  handles.reserve(chunks.size());
  for (size_t index = 0; index < chunks.size(); ++index) {
    // All tasks are spawned at once, and the semaphore limits the requests in flight. The same
    // index names the chunk, its handle and its result slot.
    handles.push_back(runtime.spawn(ingest_fetch_task(shared, chunks[index], index)));
  }
  auto last_report = std::chrono::steady_clock::now();
  // One slot per chunk, filled as chunks finish, so the batches come out in chunk order.
  std::vector<RecordBatchPtr> batches(chunks.size());
  for (size_t remaining = chunks.size(); remaining > 0; --remaining) {
    const size_t index = shared->next_finished();
    // The task has already queued its index, so this waits at most for its last step. Joining in
    // finishing order lets a failure surface without waiting for slower chunks before it.
    ChunkResult result = handles[index].join();
    // The requests an interruption dropped fail as transfers; the interruption is the cause.
    KX_TRY(kx_common::check_cancelled());
    if (!result.ok()) return result.error();
    if (result.value()) batches[index] = std::move(*result.value());
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= kReportInterval) {
      const uint64_t bars = shared->bars.load();
      // The counters belong to the tasks and may run ahead of the chunks joined here: with 5 of 20
      // answers in, the fraction is 0.25.
      const double fraction = std::min(
          1.0, static_cast<double>(shared->chunks_done.load()) / static_cast<double>(chunks.size()));
      report(progress, "fetch", bars, fraction, bars_message(bars));
      last_report = now;
    }
  }
  // Sent regardless of the interval, so even a download shorter than 150 ms makes one fetch
  // report.
  report(progress, "fetch", shared->bars.load(), 1.0, bars_message(shared->bars.load()));
  // A chunk without rows leaves its slot empty.
  std::erase(batches, nullptr);
  return batches;
}

}  // namespace

// One-minute bars give a width of 60'000'000'000'000 ns, so 2,500 of them become chunks of 1,000,
// 1,000 and 500 bars. The interval must be positive, since a width of zero would never advance t.
// A start at or past the end gives no chunks.
std::vector<FetchChunk> fetch_chunks(int64_t start, int64_t end, int64_t interval_ns) {
  const int64_t width =
      kx_common::checked_mul(interval_ns, kBarsPerChunk).value_or(std::numeric_limits<int64_t>::max());
  std::vector<FetchChunk> chunks;
  for (int64_t t = start; t < end;) {
    // A sum that overflows lies past any end, so the end takes its place and this chunk is the
    // last.
    const int64_t next = std::min(kx_common::checked_add(t, width).value_or(end), end);
    chunks.push_back({t, next});
    t = next;
  }
  return chunks;
}

size_t fetch_permits(std::string_view provider) {
  return provider == "dydx" || provider == "bitstamp" ? 2 : 8;
}

Result<IngestPaths> ingest_with_connector(
    async::Runtime& runtime, std::unique_ptr<const kx_connectors::DataConnector> connector,
    const IngestRequest& request, const ProgressCallback* progress) {
  // Arguments and file names are checked before the store is opened, so a bad one leaves no
  // directory, database or symbol behind.
  KX_ASSIGN_OR_RETURN(const int64_t start, parse_timestamp_ns(request.start));
  KX_ASSIGN_OR_RETURN(const int64_t end, parse_timestamp_ns(request.end));
  KX_ASSIGN_OR_RETURN(const auto range, kx_common::TimeRange::make(start, end));
  KX_ASSIGN_OR_RETURN(const auto interval, parse_interval(request.interval));
  const int64_t interval_ns = interval.nanoseconds();
  KX_ASSIGN_OR_RETURN(const auto asset_class, parse_asset_class(request.asset_class));
  const std::string exchange = request.exchange.value_or(request.provider);
  KX_TRY(check_provider_file_names(request.data_root, request.symbol_id, exchange,
                                   request.interval, request.symbol));

  KX_ASSIGN_OR_RETURN(IngestStore target, open_ingest_store(request.data_root, request.metadata_db));
  KX_TRY(register_symbol(*target.store, request.symbol_id, request.symbol, exchange, asset_class,
                         range.start));

  // Copied out before the connector moves into the shared state, as the source text and the log
  // line need it later.
  const std::string provider_name(connector->name());
  const auto chunks = fetch_chunks(range.start, range.end, interval_ns);
  auto shared = std::make_shared<FetchShared>(std::move(connector), request.symbol, interval,
                                              fetch_permits(request.provider));
  KX_ASSIGN_OR_RETURN(auto batches, download(runtime, shared, chunks, progress));
  if (batches.empty()) return DataError::data("no bars returned for " + request.symbol);

  KX_ASSIGN_OR_RETURN(RecordBatchPtr joined,
                      kx_common::concat_batches(batches.front()->schema(), batches));
  // The chunks cover the range exactly and each kept to its own part of it.
  KX_ASSIGN_OR_RETURN(RecordBatchPtr bars, kx_data::sort_dedup_by_timestamp(joined));
  if (bars->num_rows() == 0) return DataError::data("no bars returned for " + request.symbol);

  // Ties the stored version to its request. With a connector named binance, one hour of BTCUSDT
  // reads binance:BTCUSDT:klines:1m:1735689600000000000:1735693200000000000.
  const std::string source = provider_name + ":" + request.symbol + ":klines:" +
                             request.interval + ":" + std::to_string(range.start) + ":" +
                             std::to_string(range.end);
  // The last point to stop: past it the store and the provider file are written whole.
  KX_TRY(kx_common::check_cancelled());
  // The count is taken after de-duplication, so it can be lower than the last fetch count.
  report(progress, "store", static_cast<uint64_t>(bars->num_rows()), 1.0, "writing to store...");
  KX_ASSIGN_OR_RETURN(IngestOutcome outcome,
                      ingest_bars_to_store(target.store, bars, request.symbol_id,
                                           ingest_write_options(source, interval_ns)));
  const auto written_rows = static_cast<uint64_t>(outcome.written->num_rows());
  report(progress, "done", written_rows, 1.0, "complete");
  // Uses the batch the store received, so the provider file carries the same stamped symbol ids.
  KX_ASSIGN_OR_RETURN(auto path, write_provider_file(target.root, exchange, request.interval,
                                                     request.symbol, outcome.written));
  KX_INFO("kx_python::ingest", "ingest complete", {"provider", provider_name},
          {"symbol", request.symbol}, {"bars", written_rows}, {"version", outcome.version.id},
          {"new_path", path.string()});
  return ingest_paths(request.data_root, request.metadata_db, target.root);
}

}  // namespace kx_etl
